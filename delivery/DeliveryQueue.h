#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// The station's queue of documents for the centre's system: one file per PUT in the station
// directory's Export/, named by a sequence number (the order of sending), the test's id and the
// revision ("0000000012-3f2b...-r3.json"), holding exactly the body that is sent. A file is made
// whole and synced before the hand-over returns, as the outbox's are; it leaves when the centre's
// system has taken it, or goes to Export/rejected/ with a NAME.reason beside it when the system
// refused it for good.
class DeliveryQueue {
public:
    struct Entry {
        QString file;
        QString id;
        int revision = 0;
    };

    explicit DeliveryQueue(QString dir);
    const QString& dir() const { return dir_; }
    QString rejectedDir() const;

    // The next file for this document; its path, or an empty text with the reason in why.
    QString put(const QString& id, int revision, const QByteArray& body, QString* why);
    // The waiting files in the order they were put here; a file whose name is no entry's is
    // named in problems and left where it is.
    std::vector<Entry> load(QStringList* problems) const;
    // The system took it: the file goes.
    bool remove(const Entry& e, QString* why) const;
    // The system refused it for good: kept aside with the reason, never sent again.
    bool reject(const Entry& e, const QString& reason, QString* why) const;

    static std::optional<Entry> entryOf(const QString& path);

private:
    QString dir_;
    quint64 next_ = 0; // 0 until the directory was looked at
};
