#pragma once

#include "DatabaseConfig.h"
#include "Outbox.h"
#include "FinishedTest.h"
#include "TestWriter.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

class QThread;
class StationKey;

// Storing finished tests, off the window's thread. The hand-over puts a test into the outbox
// and returns; a storage thread with a database connection of its own takes the waiting tests
// in order, one transaction each, and lets a test leave the outbox only when the database has
// committed it or refused it as a second copy. Any failure (locked, read-only, disk full,
// server down, connection lost) is tried again after a pause that doubles up to a few seconds,
// each time on a fresh connection. The window asks how things stand (status) whenever it
// likes: that never waits for the database.
class TestStorage : public QObject, public FinishedTestSink {
    Q_OBJECT
public:
    struct Status {
        int waiting = 0;              // tests not yet stored
        qint64 oldestWaitingMs = 0;   // how long the first of them has waited
        bool failing = false;         // the last attempt failed, or the one under way hangs
        QString reason;               // why, in the engine's words
        int32_t orderNumber = 0;      // of the first waiting test
        // Of the waiting tests, those the outbox could not take: only in memory, lost when the
        // program ends before the database has them.
        int unsaved = 0;
        int32_t unsavedOrderNumber = 0; // the first of them
        QString unsavedReason;          // why the outbox could not take it
    };

    struct Timing {
        int callLimitMs = 10000;  // one statement's wait for a PostgreSQL server
        int firstRetryMs = 250;   // the first pause after a failure; it doubles...
        int maxRetryMs = 4000;    // ...up to this
        int hangingMs = 5000;     // a call running this long counts as a failure for status
    };

    explicit TestStorage(QString outboxDir, QObject* parent = nullptr);
    ~TestStorage() override;

    // What an earlier run left: its waiting tests are queued first, in order; damaged files
    // are put aside and reported on the error output. Returns the number queued.
    int loadOutbox();
    std::optional<FinishedTest> takeEarlierRunsNewest() override;

    // Starts storing into the database (nothing is stored before). Whether or not the database
    // can be reached now: the thread connects until it can, also with no test waiting, and says
    // so (databaseReachable) each time a connection opens.
    void start(const DatabaseConfig& config, Timing timing);
    void start(const DatabaseConfig& config) { start(config, Timing()); }
    // The settings name no usable database (why): tests are still taken into the outbox, where
    // they wait for a start with settings that do, and every attempt fails with that reason.
    void startWithoutDatabase(const QString& why, Timing timing);
    void startWithoutDatabase(const QString& why) { startWithoutDatabase(why, Timing()); }
    // Stops the storage thread; a call waiting for the server is cut short. Waiting tests stay
    // in the outbox for the next run.
    void stop();
    bool isRunning() const override;
    // The key stored tests are signed with (none: unsigned); set before start.
    void setStationKey(std::shared_ptr<const StationKey> key) { key_ = std::move(key); }

    // The hand-over: the test is made durable in the outbox and queued; returns at once
    // after the synced write. Memory (with the reason in why) when the outbox could not take it.
    Taken put(const FinishedTest& entry, QString* why) override;
    // Tries again to write the tests kept only in memory into the outbox (the disk may have room
    // again); called now and then from the thread that puts tests. Returns how many are still
    // only in memory.
    int retryUnsaved();

    Status status() const;
    const Outbox& outbox() const { return outbox_; }

signals:
    // A waiting test has left the outbox: stored, or refused as a second copy. Queued to the
    // receivers' threads.
    void stored(TestWriter::StoreResult result, int orderNumber);
    // A test refused as a second copy had been handed over with a document id other than the
    // stored test's: its document was sent on its own and must be withdrawn.
    void secondCopyDocument(const FinishedTest& test);
    // A connection to the database has opened (the first, or the first after a failure).
    void databaseReachable();

private:
    struct Item {
        QString file; // empty: in memory only
        FinishedTest entry;
        QElapsedTimer since;
        quint64 serial = 0;
        QString unsavedReason; // why the outbox did not take it
    };
    void run();
    // Waits for the next attempt (a waiting test, or a connection to try); false when stopping.
    bool nextTurn(Database& db, std::optional<Item>* item);
    // The database has the test (stored, or refused as a second copy): it leaves the outbox.
    void done(TestWriter::StoreResult result, const Item& item);
    // Connects when there is no connection; true when one is open.
    bool connect(Database& db, QString* why);
    // An attempt failed (item: the test it was for; none when only the connection was tried).
    void failed(Database& db, QString why, const Item* item);
    void reportOnce(const QString& line);

    Outbox outbox_;
    std::shared_ptr<const StationKey> key_;
    std::optional<FinishedTest> earlierNewest_;
    DatabaseConfig config_;
    QString noDatabase_; // why there is no database to store into (empty: config_ names one)
    quint64 nextSerial_ = 1;
    QElapsedTimer unsavedRetry_; // since the last retry of the tests only in memory
    Timing timing_;
    QThread* thread_ = nullptr;

    mutable std::mutex m_;
    std::condition_variable cv_;
    std::deque<Item> queue_;
    bool stop_ = false;
    Database* db_ = nullptr;       // the storage thread's connection, while it runs
    QElapsedTimer busy_;           // valid while a database call is under way
    QString reason_;               // of the last failure
    int attempts_ = 0;             // failed attempts in a row: the storage is failing while any
    QElapsedTimer retryIn_;        // since the last failure
    int retryMs_ = 0;
    QElapsedTimer outage_;         // since the first failure of an outage
    int storedInOutage_ = 0;
    QString lastReported_;
};
