#pragma once

#include "TestWriter.h"

#include <QObject>
#include <QString>
#include <QTimer>

class StationCore;
class TfrMain;

// An unattended run of the station: a picture of the board while the stand measures, and,
// once the next finished test is stored, a picture of the database page with that test
// selected; then the program ends (exit code 0, or 1 when no test was stored in time).
class DemoRecorder : public QObject {
    Q_OBJECT
public:
    // Listens to the station's core; takes its pictures of the window.
    DemoRecorder(TfrMain& window, StationCore& core, QString directory, int timeoutMs);

    QString boardShot() const;
    QString databaseShot() const;

private:
    void watch();
    void stored(TestWriter::StoreResult result);
    void finish(int exitCode, const QString& why);

    TfrMain& w_;
    StationCore& core_;
    const QString dir_;
    QTimer watch_;
    QTimer timeout_;
    qint64 measuringSince_ = -1;
    QString protocolFile_; // of the last test handed over
    bool boardSaved_ = false;
    bool done_ = false;
};
