#include "RecordingRow.h"

#include <QSqlError>
#include <QSqlQuery>

StoredRecording readRecording(const QSqlDatabase& db, int testId) {
    StoredRecording s;
    // A database of an earlier release that no station of this one changed has no such table:
    // its tests have no recording, which is no failure.
    if (!db.tables().contains(QStringLiteral("recordings"), Qt::CaseInsensitive))
        return s;
    QSqlQuery q(db);
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("SELECT Format, SampleCount, Data FROM Recordings WHERE TestID = ?"));
    q.addBindValue(testId);
    if (!q.exec()) {
        s.state = StoredRecording::Unreadable;
        s.why = q.lastError().text();
        return s;
    }
    if (!q.next())
        return s;
    const std::optional<Recording> r = Recording::unpack(q.value(2).toByteArray(), q.value(0).toInt(), &s.why);
    if (!r || r->sampleCount() != q.value(1).toInt()) {
        s.state = StoredRecording::Unreadable;
        if (s.why.isEmpty())
            s.why = QStringLiteral("its number of replies does not match what is stored");
        return s;
    }
    s.state = StoredRecording::Present;
    s.recording = *r;
    return s;
}
