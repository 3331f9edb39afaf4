#pragma once

#include "FinishedTest.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// The station's outbox: a directory holding one file per finished test that the database has
// not yet committed. A test is put here before anything else happens to it and leaves only
// once the database has taken it (or refused it as a second copy).
//
// One file per test rather than a small database: a file is made whole or not at all by a
// synced write to a temporary name and a rename (the same code that writes protocol files), so
// the window's thread adding a test and the storage thread removing one never wait for each
// other's lock, and a service engineer can see, copy or move the waiting tests with any tool.
// Files are named by a sequence number, which gives the order of storing, and the order
// number of the test ("0000000012-20260001.test"). The last test that left the outbox stays
// as "stored.last", so that a station started again knows the last test it took over.
class Outbox {
public:
    struct Waiting {
        QString file;
        FinishedTest entry;
    };

    explicit Outbox(QString dir);
    const QString& dir() const { return dir_; }

    // The bytes of a file: a line-based text that says what every number is, with a checksum
    // over all of it at the end.
    static QByteArray encode(const FinishedTest& entry);
    static std::optional<FinishedTest> decode(const QByteArray& bytes, QString* why);

    // Writes the entry as the next file and makes it durable (file and directory synced).
    // The file's path, or an empty text with the reason in why.
    QString put(const FinishedTest& entry, QString* why);
    // The waiting tests in the order they were put here. A file that cannot be read or is
    // damaged is renamed to NAME.damaged (never deleted) and named in problems.
    std::vector<Waiting> load(QStringList* problems);
    // The newest test put here by anyone: the last waiting one, else the last stored one.
    std::optional<FinishedTest> newest() const;
    // The database has the test: its file leaves the waiting ones and becomes "stored.last".
    bool retire(const QString& file, QString* why);

private:
    bool makeDir(QString* why);
    QStringList waitingFiles() const;

    QString dir_;
    quint64 next_ = 0; // sequence number of the next file; 0 until the directory was looked at
};
