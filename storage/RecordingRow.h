#pragma once

#include "Recording.h"

#include <QSqlDatabase>
#include <QString>

// A stored test's recording, read back from the Recordings table.
struct StoredRecording {
    enum State {
        Present,    // read and unpacked (it may hold no reply)
        Absent,     // the test was stored without one (an earlier release), or there is no such table
        Unreadable, // the row is there but cannot be read or unpacked (why)
    };
    State state = Absent;
    Recording recording;
    QString why;
};

StoredRecording readRecording(const QSqlDatabase& db, int testId);
