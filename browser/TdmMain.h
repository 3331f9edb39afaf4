#pragma once

#include "Database.h"
#include "DatabaseConfig.h"
#include "SqlRowsModel.h"
#include "TestsListSql.h"
#include "TestsModel.h"
#include "Verdict.h"

#include <QDateTime>
#include <QObject>
#include <QSqlDatabase>
#include <QString>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

class PageReader;

// The database page's data module: the test list of a range of days with the operator's edits
// and deletion, and the axles of the list's current test. A finished test is stored by the
// storage's TestWriter, on a connection of its own.
//
// The list and the axles are read on a reader thread with a connection of its own (PageReader),
// a block of rows at a time, so that neither a large range nor a slow or stalled database holds
// up the window's thread: a read is asked for here and its result comes in later on the window's
// thread (readDone; testsDataChanged once the record view's test is read). The operator's edits
// and deletion are written at once on the module's own connection, as is the list of a test named
// from outside (an export).
class TdmMain : public QObject {
    Q_OBJECT
public:
    explicit TdmMain(QObject* parent = nullptr);
    ~TdmMain() override;

    // Opens the database file. Never creates it: a missing file is a failed connection.
    bool DatabaseConnect(const QString& FileName);
    // Opens the configured database: the station's file or a shared PostgreSQL database.
    bool DatabaseConnect(const DatabaseConfig& config);
    bool isConnected() const;
    void close();

    // How long one statement may wait for a PostgreSQL server; see Database::setCallLimit.
    void setCallLimit(int ms);

    // The module's own connection (edits, deletion).
    QSqlDatabase database() const;
    // The module's connection, for reading a test back whole (StoredDocuments).
    Database& db() { return db_; }

    // Which tests the list holds: only those stored with this stand serial (KalvexSerial), or,
    // without one, every stand's. Applies from the next TableTestsSelect.
    void setStand(const std::optional<QString>& serial) { stand_ = serial; }
    const std::optional<QString>& stand() const { return stand_; }

    // Reopens the test list with the tests of DTBegin's date 00:00:00 to DTEnd's date
    // 23:59:59, oldest first, deleted tests left out; the current test stays current when it
    // is still listed, else the first row is. Does nothing without a connection. An error
    // leaves the list empty. The list shows what it had until the new one comes.
    void TableTestsSelect(const QDateTime& DTBegin, const QDateTime& DTEnd);
    // Marks the test as deleted; false when the engine refused it.
    bool TableTestsDelete(int ID);
    // Reads the axles of this test by ascending number into the axle query; an error leaves it
    // empty. Then testsDataChanged.
    void TableAxlesSelect(int TestID);
    // Reopens the test list with the tests (not deleted) of this order number, oldest first,
    // or with the one test of this id: a protocol named from outside the window, read at once
    // with its axles. False when the statement failed (the list is then empty).
    bool TableTestsSelectOrder(int32_t OrderNumber);
    bool TableTestsSelectId(int ID);

    // A find in the list: the first test from the current one onwards (after it, or from it
    // when inclusive) in the direction whose field matches; wrap goes on from the other end
    // of the list up to the current test. done gets the row found (its rows read), -1 when no
    // test matches, -2 when the find failed or the list was reopened meanwhile; only the
    // latest find is done, an earlier one still waiting is dropped (its done never called).
    struct Find {
        TestsListSql::Match match;
        TestsListSql::Direction direction = TestsListSql::Direction::Down;
        bool wrap = true;
        bool inclusive = false;
    };
    void findTest(const Find& find, std::function<void(int row)> done);

    // Whether a read for the page is under way (asked for and its result not in yet).
    bool reading() const { return outstanding_ > 0; }
    // Runs the event loop until no read is under way, at most ms; false when one still is.
    bool waitForReads(int ms = 30000);

    // The engine's text for the last failed statement of this module.
    QString lastError() const;
    // Whether the last read of the axle query came back (false: the view has nothing to show).
    bool axlesReadOk() const { return axlesReadOk_; }
    // Whether the axle query holds the current test's axles (false while they are read).
    bool axlesCurrent() const;

    // How many rows a find of a registration number or VIN looks at in the list's order before
    // it asks the text index (where the database has one): a text many tests hold is met among
    // them at once, one that few hold is looked up.
    static constexpr int FindNearRows = 2048;
    void setFindNearRows(int rows) { findNearRows_ = rows; }

    // The station judges its tests (it has the centre's limits): the current test's verdict is
    // read with its axles.
    void setVerdictsShown(bool shown) { verdictsShown_ = shown; }
    // The centre's limits a test is judged by again when the operator chooses its category
    // (null: none; they outlive the module).
    void setLimits(const Limits* limits) {
        limits_ = limits;
        qrTests.setCategoryEditable(limits && limits->present);
    }
    // Judges the stored test again from its stored rows against the limit set of this name and
    // stores the verdict in place of the one it had (or as its first); the centre's system is
    // then sent the test's next revision. False when the database would not, or the station has
    // no limits.
    bool TableVerdictsSetCategory(int TestID, const QString& category);
    // The current test's verdict, when it has one and verdicts are shown.
    const std::optional<Verdict>& currentVerdict() const { return verdict_; }
    // Reads the verdict of this test (none when the database has no verdicts or the test none).
    void TableVerdictsSelect(int TestID);

    // The current row of the list changed or the list was reopened: the axle query follows
    // the current test (0 when the list is empty), then testsDataChanged is signalled.
    void dsTestsDataChange();

    TestsModel qrTests;
    SqlRowsModel qrAxles;

signals:
    // The list and the axle query show a new current test: the record view refreshes.
    void testsDataChanged();
    // The list was reopened or its current row moved; its axles are being read.
    void currentMoved();
    // A read for the database page (the list or the axles of its current test) has ended:
    // ok, or failed with the reason (the database did not answer, the connection is gone).
    void readDone(bool ok, const QString& why);
    // A read is under way, or none is any more.
    void readingChanged(bool reading);
    // The operator changed a test (its registration number, VIN or category) or deleted it:
    // the centre's system is sent its next revision.
    void testEdited(int testId);

private:
    struct ListRead;
    bool TableTestsSetText(int id, const QString& column, const QString& text);
    void editDone(int id);
    // The test list's statement with this condition on one bound value.
    bool TableTestsSelectWhere(const QString& condition, const QVariant& value);
    bool wanted() const { return db_.hasConfig() || isConnected(); }
    // Posts a read; its delivery runs on this thread.
    void post(const QString& slot, bool later, std::function<std::function<void()>(Database&, bool, const QString&)> work);
    void readBlock(int block);
    void started();
    void finished(int n = 1);
    std::optional<TestsListSql::Key> keyOf(int row) const;

    Database db_;
    std::unique_ptr<PageReader> reader_;
    std::optional<DatabaseConfig> config_;
    std::optional<QString> stand_;
    TestsListSql::Shape shape_; // of the list shown
    int generation_ = 0;        // of the list shown or being read
    int outstanding_ = 0;
    int axlesFor_ = 0;        // the test whose axles the axle query holds
    int axlesWanted_ = -1;    // the test whose axles are being read, -1 none
    std::deque<int> blocksQueued_;
    bool axlesReadOk_ = true;
    QString readError_;
    bool verdictsShown_ = false;
    int findNearRows_ = FindNearRows;
    const Limits* limits_ = nullptr;
    std::optional<Verdict> verdict_;
};
