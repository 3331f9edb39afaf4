/*
 * Tests of the station's data module on its database. Records built by `testAt` are stored through
 * `TestWriter`. A second connection, `OtherConnection`, checks the stored columns, locks tables or
 * adds triggers the way another program would. `TdmMain` lists, selects, edits and deletes tests;
 * its reads end only after `waitForReads`, so every check on `qrTests` or `qrAxles` comes after
 * that call. The `DataModule` cases run once per engine, SQLite and PostgreSQL; the cases outside
 * it cover file creation, a module with no connection, and rows read back with the sqlite3 shell.
 */
#include "ResultsSupport.h"
#include "TestsModel.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QThread>

#include <memory>

namespace {

// The day most tests are stored on; some cases use the days before and after it as well.
const QDate Day(2026, 12, 9);

// Seconds default to 0; the writer keeps only the minute anyway.
QDateTime at(const QDate& d, int h, int m, int s = 0) {
    return QDateTime(d, QTime(h, m, s));
}

// Header words 3 to 5 are the verification day, month and year, and word 22 the axle count. Axle a
// gets every measured value 100·a and every derived value a, so axle 2 reads back 200 in
// `StaticWeightL` and 2 in `BrakeStopN`.
TestRecord testAt(int32_t order, const QDateTime& time, int axles = 0) {
    TestRecord r;
    r.header[3] = 15; // verified 15.06.2025
    r.header[4] = 6;
    r.header[5] = 2025;
    // The order number is split over words 8 (low) and 9 (high): order 65536 gives words 0 and 1.
    r.header[8] = static_cast<uint16_t>(order & 0xFFFF);
    r.header[9] = static_cast<uint16_t>(uint32_t(order) >> 16);
    r.header[22] = static_cast<uint16_t>(axles);
    r.testTime = time;
    for (int a = 1; a <= axles; ++a) {
        AxleRecord x;
        x.AxleNumber = static_cast<uint16_t>(a);
        x.measured.fill(static_cast<uint16_t>(100 * a));
        x.derived.fill(static_cast<uint16_t>(a));
        r.axles.push_back(x);
    }
    return r;
}

// Each row's order number as text, in list order, so a whole list compares with one `QStringList`.
QStringList orderNumbers(const TestsModel& m) {
    QStringList out;
    for (int r = 0; r < m.rowCount(); ++r)
        out << m.value(r, QStringLiteral("OrderNumber")).toString();
    return out;
}

} // namespace

TEST(DatabaseFile, IsCreatedWithBothTablesAndNeverOverwrittenOrCreatedByConnecting) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Mirvane.db"));

    TdmMain dm;
    // Connecting to a path that does not exist fails and leaves no file behind.
    EXPECT_FALSE(dm.DatabaseConnect(path));
    EXPECT_FALSE(QFile::exists(path));

    QString error;
    ASSERT_TRUE(Database::create(path, &error)) << error.toStdString();
    {
        // The block closes the second connection before the file's bytes are read for the
        // comparison below.
        OtherConnection other(path);
        // Every column the module names exists; a new row takes the defaults the inserts rely on.
        other.exec(
            QStringLiteral("SELECT %1 FROM Tests").arg(Database::testsColumns().join(QLatin1Char(','))));
        other.exec(
            QStringLiteral("SELECT %1 FROM Axles").arg(Database::axlesColumns().join(QLatin1Char(','))));
        // Only `OrderNumber` is given, so the row shows the column defaults the writer's inserts
        // rely on: flag 0 and empty `VIN` and `CarNumber`.
        other.exec(QStringLiteral("INSERT INTO Tests (OrderNumber) VALUES (1)"));
        const auto row = other.rows(QStringLiteral("SELECT DeleteFlag, VIN, CarNumber FROM Tests"));
        EXPECT_EQ(row.at(0), (QVariantList{0, QString(), QString()}));
        const auto index = other.rows(QStringLiteral(
            "SELECT count(*) FROM pragma_index_info('TestsTestDTBegin') WHERE name = 'TestDTBegin'"));
        EXPECT_EQ(index.at(0).at(0).toInt(), 1);
    }

    // The bytes are taken before the second create, so any write to the existing file would show.
    const QByteArray before = [&] {
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();
    // A second create on an existing file fails, names the path in its error, and the file's bytes
    // stay as they were.
    EXPECT_FALSE(Database::create(path, &error));
    EXPECT_TRUE(error.contains(path));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), before);

    const QString notADatabase = dir.filePath(QStringLiteral("notes.txt"));
    QFile n(notADatabase);
    ASSERT_TRUE(n.open(QIODevice::WriteOnly));
    // 4096 bytes of 'x' are no database, so connecting must fail and leave the module
    // disconnected.
    n.write(QByteArray(4096, 'x'));
    n.close();
    EXPECT_FALSE(dm.DatabaseConnect(notADatabase));
    EXPECT_FALSE(dm.isConnected());
}

// The data module's behaviour on each engine a station may use.
class DataModule : public EngineTest {
protected:
    // Picks SQL that differs between the engines: trigger syntax, lock statements and the external
    // client.
    bool sqlite() const { return GetParam() == Engine::SQLite; }

    // `lastId` reads back the newest row, and `idOf` takes the first row with that order number.
    TestWriter::StoreResult store(const TestRecord& t) { return db->writer.TableTestsStore(t); }
    int lastId() { return other->rows(QStringLiteral("SELECT max(id) FROM Tests")).at(0).at(0).toInt(); }
    int idOf(int order) {
        return other->rows(QStringLiteral("SELECT id FROM Tests WHERE OrderNumber = %1").arg(order))
            .at(0)
            .at(0)
            .toInt();
    }
};

// `KalvexID` is words 0 and 1 as a signed 32-bit number: 3082 + 2564·65536 = 168037386, both words
// 65535 give -1, and 0 with 32768 gives the lowest int. `SoftwareVersion` is word 2 over 100 with
// two decimals (351 is "3.51"), and `OrderNumber` is words 8 and 9 in the same way.
TEST_P(DataModule, StoresTheHeaderWordsAsTheirColumns) {
    struct Case {
        uint16_t id0, id1, version;
        uint16_t order0, order1;
        qint64 KalvexID;
        const char* SoftwareVersion;
        qint64 OrderNumber;
    };
    const Case cases[] = {
        {3082, 2564, 100, 42, 0, 168037386, "1.00", 42},
        {65535, 65535, 65535, 65535, 65535, -1, "655.35", -1},
        {0, 32768, 5, 0, 1, -2147483647 - 1, "0.05", 65536},
        {1, 0, 351, 7, 0, 1, "3.51", 7},
    };
    int minute = 0;
    for (const Case& c : cases) {
        TestRecord t = testAt(0, at(Day, 10, minute++), 0);
        // Words 22 to 24 (3, 1, 2) become `AxleCount`, `MeasureUnit` and `CarType`, even though
        // the record carries no axle rows.
        t.header = TestHeader({c.id0, c.id1, c.version, 15, 6, 2025, 1, 2, c.order0, c.order1, 9, 12, 2026, 10, 0, 1,
                               2, 3, 4, 5, 6, 7, 3, 1, 2});
        // `totals` go to `Weight`, `BrakeWorkTotal` and `BrakeStopTotal`; 65535 is kept as is.
        t.totals = {2000, 1500, 65535};
        // Quotes, a semicolon and a statement inside the text must come back unchanged, character
        // for character.
        t.KalvexType = QStringLiteral("Калвекс \"3500\" 'Л'");
        t.KalvexSerial = QStringLiteral("№ 0042; DROP TABLE Tests");
        t.BrakeWorkEfficiency = 0.75;
        // 32.7675 is 65535 / 2000; both efficiencies are stored as given, not recomputed.
        t.BrakeStopEfficiency = 32.7675;
        ASSERT_EQ(store(t), TestWriter::StoreResult::Stored) << db->writer.lastError().toStdString();

        const auto row = other->rows(
            QStringLiteral(
                "SELECT KalvexID, SoftwareVersion, VerificationDate, OrderNumber, AxleCount, MeasureUnit, "
                "CarType, KalvexType, KalvexSerial, Weight, BrakeWorkTotal, BrakeStopTotal, "
                "BrakeWorkEfficiency, BrakeStopEfficiency, VIN, CarNumber, DeleteFlag "
                "FROM Tests WHERE id = %1")
                .arg(lastId()));
        ASSERT_EQ(row.size(), 1u);
        // The verification date is stored as ISO text at midnight, with milliseconds.
        const QVariantList expected = {c.KalvexID,
                                       QString::fromLatin1(c.SoftwareVersion),
                                       QStringLiteral("2025-06-15T00:00:00.000"),
                                       c.OrderNumber,
                                       3,
                                       1,
                                       2,
                                       t.KalvexType,
                                       t.KalvexSerial,
                                       2000,
                                       1500,
                                       65535,
                                       0.75,
                                       32.7675,
                                       QString(),
                                       QString(),
                                       0};
        EXPECT_EQ(row[0], expected) << c.KalvexID;
    }
}

TEST_P(DataModule, InvalidVerificationDateIsStoredAsNullAndTheTestIsKept) {
    // Day 0, 30 February, month 13, year 0, and all words at 65535: none is a real date.
    const uint16_t dates[][3] = {
        {0, 6, 2025}, {30, 2, 2025}, {15, 13, 2025}, {15, 6, 0}, {65535, 65535, 65535}};
    int minute = 0;
    for (const auto& d : dates) {
        TestRecord t = testAt(1, at(Day, 11, minute++), 1);
        t.header[3] = d[0];
        t.header[4] = d[1];
        t.header[5] = d[2];
        ASSERT_EQ(store(t), TestWriter::StoreResult::Stored) << d[0] << "." << d[1] << "." << d[2];
        const auto row = other->rows(
            QStringLiteral("SELECT VerificationDate IS NULL FROM Tests WHERE id = %1").arg(lastId()));
        EXPECT_EQ(row.at(0).at(0).toInt(), 1) << d[0] << "." << d[1] << "." << d[2];
    }
    // Each of the five tests kept its one axle, so a bad date does not drop the axle rows.
    EXPECT_EQ(other->count(QStringLiteral("Axles")), 5);
}

TEST_P(DataModule, TestTimeIsKeptToTheMinuteAndASecondTestInThatMinuteIsADuplicateUntilDeleted) {
    // 14:05:59 is stored as 14:05:00, in both the begin and the end column.
    ASSERT_EQ(store(testAt(7, at(Day, 14, 5, 59), 2)), TestWriter::StoreResult::Stored);
    const int first = lastId();
    EXPECT_EQ(
        other->rows(QStringLiteral("SELECT TestDTBegin, TestDTEnd FROM Tests")).at(0),
        (QVariantList{QStringLiteral("2026-12-09T14:05:00.000"), QStringLiteral("2026-12-09T14:05:00.000")}));

    // Same order number in the same minute (14:05:01) is refused as a duplicate, and nothing is
    // added.
    EXPECT_EQ(store(testAt(7, at(Day, 14, 5, 1), 2)), TestWriter::StoreResult::Duplicate);
    // The check matches on order number and minute: 14:05:30 matches, while 14:06 or order 8 do
    // not.
    EXPECT_TRUE(db->writer.TableTestsCheck(7, at(Day, 14, 5, 30), 0));
    EXPECT_FALSE(db->writer.TableTestsCheck(7, at(Day, 14, 6, 0), 0));
    EXPECT_FALSE(db->writer.TableTestsCheck(8, at(Day, 14, 5, 0), 0));
    EXPECT_EQ(other->count(QStringLiteral("Tests")), 1);
    EXPECT_EQ(other->count(QStringLiteral("Axles")), 2);

    // Deleting sets `DeleteFlag` and keeps the row; flagged rows no longer count as duplicates, so
    // the same test stores again.
    ASSERT_TRUE(db->dm.TableTestsDelete(first));
    EXPECT_FALSE(db->writer.TableTestsCheck(7, at(Day, 14, 5, 0), 0));
    EXPECT_EQ(store(testAt(7, at(Day, 14, 5, 1), 2)), TestWriter::StoreResult::Stored);
    EXPECT_EQ(other->count(QStringLiteral("Tests")), 2);
    EXPECT_EQ(other->rows(QStringLiteral("SELECT DeleteFlag FROM Tests ORDER BY id")),
              (std::vector<QVariantList>{{1}, {0}}));
}

TEST_P(DataModule, AxlesAreStoredInOrderWithTheirTestsId) {
    ASSERT_EQ(store(testAt(1, at(Day, 9, 0), 1)), TestWriter::StoreResult::Stored);
    // A test from another program between ours: ids are not consecutive any more.
    other->exec(QStringLiteral("INSERT INTO Tests (OrderNumber) VALUES (999)"));
    ASSERT_EQ(store(testAt(2, at(Day, 9, 1), 3)), TestWriter::StoreResult::Stored);
    const auto axles = other->rows(QStringLiteral("SELECT t.OrderNumber, a.AxleNumber, a.StaticWeightL, "
                                                 "a.BrakeStopN FROM Axles a JOIN Tests t ON t.id = "
                                                 "a.TestID ORDER BY a.TestID, a.AxleNumber"));
    // Each row is order, axle number, 100·axle, axle, in that order.
    const std::vector<QVariantList> expected = {
        {1, 1, 100, 1}, {2, 1, 100, 1}, {2, 2, 200, 2}, {2, 3, 300, 3}};
    EXPECT_EQ(axles, expected);
}

TEST_P(DataModule, AFailedInsertLeavesNoRowAnywhere) {
    ASSERT_EQ(store(testAt(1, at(Day, 8, 0), 2)), TestWriter::StoreResult::Stored);
    struct Case {
        const char* name;
        const char* table;
        const char* when;
    };
    // The first trigger refuses the test row itself. The second lets the test row and two axles
    // in, then refuses the third, so the store has to undo rows it already wrote.
    const Case cases[] = {
        {"test row refused", "Tests", "TRUE"},
        {"third axle refused", "Axles", "NEW.AxleNumber = 3"},
    };
    for (const Case& c : cases) {
        const QString table = QString::fromLatin1(c.table), when = QString::fromLatin1(c.when),
                      name = QString::fromLatin1(c.name);
        if (sqlite()) {
            other->exec(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON %1 WHEN %2 BEGIN SELECT "
                                       "RAISE(ABORT, '%3'); END")
                            .arg(table, when, name));
        } else {
            // `CREATE OR REPLACE` lets the second case reuse the function name the first case
            // already created.
            other->exec(QStringLiteral("CREATE OR REPLACE FUNCTION refuse() RETURNS trigger AS $$ BEGIN RAISE "
                                       "EXCEPTION '%1'; END $$ LANGUAGE plpgsql")
                            .arg(name));
            other->exec(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON %1 FOR EACH ROW WHEN (%2) "
                                       "EXECUTE FUNCTION refuse()")
                            .arg(table, when));
        }
        // Both refusals give `Failed`, and `lastError` carries the trigger's message.
        EXPECT_EQ(store(testAt(2, at(Day, 8, 1), 4)), TestWriter::StoreResult::Failed) << c.name;
        EXPECT_TRUE(db->writer.lastError().contains(QLatin1String(c.name))) << db->writer.lastError().toStdString();
        EXPECT_EQ(other->count(QStringLiteral("Tests")), 1) << c.name;
        // Not even the earlier test got any axles of the failed one.
        EXPECT_EQ(other->rows(QStringLiteral("SELECT TestID, AxleNumber FROM Axles ORDER BY AxleNumber")),
                  (std::vector<QVariantList>{{1, 1}, {1, 2}}))
            << c.name;
        // On PostgreSQL a trigger is dropped with its table named; on SQLite the trigger name
        // alone is enough.
        other->exec(sqlite() ? QStringLiteral("DROP TRIGGER refuse")
                             : QStringLiteral("DROP TRIGGER refuse ON %1").arg(table));
    }
    // With no trigger left, the same test stores: 2 + 4 = 6 axles.
    EXPECT_EQ(store(testAt(2, at(Day, 8, 1), 4)), TestWriter::StoreResult::Stored);
    EXPECT_EQ(other->count(QStringLiteral("Axles")), 6);
}

TEST_P(DataModule, AWriteLockAnotherProgramHoldsBrieflyIsWaitedFor) {
    // Another program takes the write lock, adds a test and lets go a moment later.
    QProcess client;
    if (sqlite()) {
        // `.timeout` makes the shell wait for the lock rather than fail. The shell then holds its
        // write transaction for 0.3 s through `.shell sleep`.
        client.start(QStringLiteral("sqlite3"), {QStringLiteral("-batch"), db->path});
        ASSERT_TRUE(client.waitForStarted(10000));
        client.write(".timeout 5000\nBEGIN IMMEDIATE;\nINSERT INTO Tests (OrderNumber) VALUES (999);\n"
                     ".shell sleep 0.3\nCOMMIT;\n");
    } else {
        const DatabaseConfig& c = db->config;
        client.start(QStringLiteral("psql"), {QStringLiteral("-q"), QStringLiteral("-h"), c.host, QStringLiteral("-p"),
                                              QString::number(c.port), QStringLiteral("-U"), c.user, c.name});
        ASSERT_TRUE(client.waitForStarted(10000));
        // psql holds an exclusive lock on `Tests` for 0.3 s via `pg_sleep`.
        client.write("BEGIN;\nLOCK TABLE Tests IN EXCLUSIVE MODE;\nINSERT INTO Tests (OrderNumber) VALUES (999);\n"
                     "SELECT pg_sleep(0.3);\nCOMMIT;\n");
    }
    ASSERT_TRUE(client.waitForBytesWritten(10000));
    client.closeWriteChannel();
    // On SQLite the lock is seen when `BEGIN IMMEDIATE` fails on the other connection; a probe
    // that succeeds is rolled back at once. On PostgreSQL it asks `pg_locks` for a granted
    // `ExclusiveLock` on "tests", the lower-case name an unquoted identifier folds to.
    auto lockHeld = [&] {
        QSqlQuery probe(other->db());
        if (sqlite()) {
            if (!probe.exec(QStringLiteral("BEGIN IMMEDIATE")))
                return true;
            probe.exec(QStringLiteral("ROLLBACK"));
            return false;
        }
        return probe.exec(QStringLiteral("SELECT 1 FROM pg_locks l JOIN pg_class c ON c.oid = l.relation WHERE "
                                         "c.relname = 'tests' AND l.mode = 'ExclusiveLock' AND l.granted")) &&
               probe.next();
    };
    QElapsedTimer waited;
    waited.start();
    // The store must start only while the client holds the lock, or the wait would go untested;
    // polling every 5 ms gives up after 10 s.
    while (!lockHeld()) {
        ASSERT_LT(waited.elapsed(), 10000) << "the other program never took the lock";
        QThread::msleep(5);
    }
    // The store has to wait out the 0.3 s hold and still succeed. Ids then show the client's 999
    // committed first.
    EXPECT_EQ(store(testAt(1, at(Day, 9, 0), 2)), TestWriter::StoreResult::Stored) << db->writer.lastError().toStdString();
    ASSERT_TRUE(client.waitForFinished(10000));
    EXPECT_EQ(other->rows(QStringLiteral("SELECT OrderNumber FROM Tests ORDER BY id")),
              (std::vector<QVariantList>{{999}, {1}}));
    EXPECT_EQ(other->count(QStringLiteral("Axles")), 2);
}

TEST_P(DataModule, TheListHoldsTheDaysOfTheRangeOldestFirstWithoutDeletedTests) {
    const QDate before = Day.addDays(-1), after = Day.addDays(1);
    // Stored out of order; the order number tells them apart.
    const std::pair<int, QDateTime> tests[] = {
        {3, at(Day, 23, 59, 59)}, {1, at(Day, 0, 0)},   {90, at(before, 23, 59)}, {2, at(Day, 12, 0)},
        {91, at(after, 0, 0)},    {4, at(Day, 12, 30)}, {5, at(after, 18, 0)},
    };
    for (const auto& [order, time] : tests)
        ASSERT_EQ(store(testAt(order, time)), TestWriter::StoreResult::Stored);
    // Test 4 is deleted, so no range may list it.
    ASSERT_TRUE(db->dm.TableTestsDelete(idOf(4)));

    struct Case {
        QDateTime begin, end;
        QStringList orders;
    };
    // Only dates bound the range: 17:00 to 9:00 on one day still lists all of that day, and
    // 23:59:59 falls inside it. The second case runs over two days, oldest first: 1, 2, 3, then 91
    // at 0:00 and 5 at 18:00. A start later than the end gives an empty list.
    const Case cases[] = {
        {at(Day, 17, 0), at(Day, 9, 0), {"1", "2", "3"}}, // only the dates count
        {at(Day, 0, 0), at(after, 0, 0), {"1", "2", "3", "91", "5"}},
        {at(before, 0, 0), at(before, 0, 0), {"90"}},
        {at(after, 0, 0), at(Day, 0, 0), {}}, // start after end
    };
    for (const Case& c : cases) {
        db->dm.TableTestsSelect(c.begin, c.end);
        ASSERT_TRUE(db->dm.waitForReads());
        EXPECT_EQ(orderNumbers(db->dm.qrTests), c.orders) << c.begin.toString().toStdString();
    }
    // The list's dates are date-times again.
    db->dm.TableTestsSelect(at(Day, 0, 0), at(Day, 0, 0));
    ASSERT_TRUE(db->dm.waitForReads());
    // Row 2 is test 3, stored at 23:59:59 and read back as a date-time truncated to 23:59.
    EXPECT_EQ(db->dm.qrTests.value(2, QStringLiteral("TestDTBegin")).toDateTime(), at(Day, 23, 59));
    EXPECT_EQ(db->dm.qrTests.value(2, QStringLiteral("VerificationDate")).toDateTime(),
              at(QDate(2025, 6, 15), 0, 0));
}

TEST_P(DataModule, ATestIsNamedByItsOrderNumberOrItsIdDeletedTestsLeftOut) {
    ASSERT_EQ(store(testAt(7, at(Day, 11, 0), 2)), TestWriter::StoreResult::Stored);
    ASSERT_EQ(store(testAt(7, at(Day, 10, 0), 1)), TestWriter::StoreResult::Stored);
    ASSERT_EQ(store(testAt(8, at(Day, 12, 0), 3)), TestWriter::StoreResult::Stored);
    // `later7` is two ids before the last, the 11:00 test stored first; this relies on the three
    // ids being consecutive.
    const int later7 = lastId() - 2, deleted8 = lastId();
    ASSERT_TRUE(db->dm.TableTestsDelete(deleted8));
    TdmMain& dm = db->dm;

    struct Case {
        bool byId;
        int number;
        QStringList orders; // oldest first
        int axles;          // of the first, which the axle query follows
    };
    // By order, both tests 7 come oldest first, and the axle query follows the 10:00 test with one
    // axle. By id, the 11:00 test has two axles. Deleted test 8 is found neither way. Each select
    // reports success even when the list is empty.
    const Case cases[] = {
        {false, 7, {"7", "7"}, 1}, {false, 8, {}, 0}, {false, 99, {}, 0},
        {true, later7, {"7"}, 2},  {true, deleted8, {}, 0},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(c.byId ? dm.TableTestsSelectId(c.number) : dm.TableTestsSelectOrder(c.number));
        EXPECT_EQ(orderNumbers(dm.qrTests), c.orders) << c.byId << " " << c.number;
        EXPECT_EQ(dm.qrAxles.rowCount(), c.axles) << c.byId << " " << c.number;
    }
}

TEST_P(DataModule, TheCurrentTestStaysCurrentAcrossAReopenAndTheAxlesFollowIt) {
    for (int i = 1; i <= 3; ++i)
        ASSERT_EQ(store(testAt(i, at(Day, 10 + i, 0), i)), TestWriter::StoreResult::Stored);
    TdmMain& dm = db->dm;
    QStringList seen; // current order number and its axle count, each time the view is told
    // Records "order:axle count" at each notice, to show what the view sees each time.
    QObject::connect(&dm, &TdmMain::testsDataChanged, [&] {
        seen << QStringLiteral("%1:%2")
                    .arg(dm.qrTests.value(dm.qrTests.currentRow(), QStringLiteral("OrderNumber")).toString())
                    .arg(dm.qrAxles.rowCount());
    });

    dm.TableTestsSelect(at(Day, 0, 0), at(Day, 0, 0));
    ASSERT_TRUE(dm.waitForReads());
    // The first select already gave "1:1". Moving to row 2 gives "3:3", and setting the same row
    // again gives no notice.
    dm.qrTests.setCurrentRow(2);
    dm.qrTests.setCurrentRow(2); // no move, no refresh
    ASSERT_TRUE(dm.waitForReads());
    EXPECT_EQ(seen, (QStringList{"1:1", "3:3"}));
    EXPECT_EQ(dm.qrAxles.value(2, QStringLiteral("AxleNumber")).toInt(), 3);
    EXPECT_EQ(dm.qrAxles.value(2, QStringLiteral("TestID")).toInt(), dm.qrTests.currentId());

    // A test stored earlier in the day moves the current one down a row; it stays current.
    ASSERT_EQ(store(testAt(4, at(Day, 6, 0), 2)), TestWriter::StoreResult::Stored);
    // Test 4 at 6:00 sorts first, so test 3 moves from row 2 to row 3 and stays current; the
    // reopen notifies "3:3" again.
    dm.TableTestsSelect(at(Day, 0, 0), at(Day, 0, 0));
    ASSERT_TRUE(dm.waitForReads());
    EXPECT_EQ(dm.qrTests.currentRow(), 3);
    EXPECT_EQ(seen.last(), QStringLiteral("3:3"));

    // Gone from the list: the first row becomes current.
    dm.TableTestsDelete(dm.qrTests.currentId());
    // The current test is now deleted, so row 0, test 4 with two axles, becomes current.
    dm.TableTestsSelect(at(Day, 0, 0), at(Day, 0, 0));
    ASSERT_TRUE(dm.waitForReads());
    EXPECT_EQ(dm.qrTests.currentRow(), 0);
    EXPECT_EQ(seen.last(), QStringLiteral("4:2"));

    // An empty list: no current test, and the axle query asks for test 0.
    dm.TableTestsSelect(at(Day.addDays(3), 0, 0), at(Day.addDays(3), 0, 0));
    ASSERT_TRUE(dm.waitForReads());
    EXPECT_EQ(dm.qrTests.currentRow(), -1);
    EXPECT_EQ(dm.qrTests.currentId(), 0);
    EXPECT_EQ(seen.last(), QStringLiteral(":0"));
    // 1:1, 3:3, 3:3, 4:2 and :0 make five notices.
    EXPECT_EQ(seen.size(), 5);
}

TEST_P(DataModule, CarNumberAndVinEditedInTheListAreWrittenToTheirTest) {
    for (int i = 1; i <= 2; ++i) {
        TestRecord t = testAt(i, at(Day, 10, i));
        // Word 24 is the car type, read back as the text column `StCarType`.
        t.header[24] = static_cast<uint16_t>(i == 1 ? 0 : 3); // CarType
        ASSERT_EQ(store(t), TestWriter::StoreResult::Stored);
    }
    TdmMain& dm = db->dm;
    TestsModel& list = dm.qrTests;
    dm.TableTestsSelect(at(Day, 0, 0), at(Day, 0, 0));
    ASSERT_TRUE(dm.waitForReads());
    EXPECT_EQ(list.value(0, QStringLiteral("StCarType")).toString(), QStringLiteral("легковой"));
    EXPECT_EQ(list.value(1, QStringLiteral("StCarType")).toString(), QStringLiteral("грузовой"));
    list.setCurrentRow(1);
    ASSERT_TRUE(dm.waitForReads());
    const int id = list.currentId();

    QSignalSpy refreshed(&dm, &TdmMain::testsDataChanged);
    const int carNumber = list.fieldIndex(QStringLiteral("CarNumber"));
    const int vin = list.fieldIndex(QStringLiteral("VIN"));
    EXPECT_TRUE(
        list.setData(list.index(1, carNumber), QStringLiteral("А123ВС77RUS"))); // 11: the first 10 stay
    // 19 characters, with quotes inside; the first 17 are stored.
    EXPECT_TRUE(list.setData(list.index(1, vin), QStringLiteral("X'9\"ZZZ0123456789AB")));
    // Each accepted edit refreshes the view once.
    EXPECT_EQ(refreshed.count(), 2);
    EXPECT_EQ(list.value(1, QStringLiteral("CarNumber")).toString(), QStringLiteral("А123ВС77RU"));
    EXPECT_EQ(other->rows(QStringLiteral("SELECT CarNumber, VIN FROM Tests WHERE id = %1").arg(id)).at(0),
              (QVariantList{QStringLiteral("А123ВС77RU"), QStringLiteral("X'9\"ZZZ0123456789")}));
    // The other test's two columns stay empty.
    EXPECT_EQ(other->rows(QStringLiteral("SELECT CarNumber, VIN FROM Tests WHERE id <> %1").arg(id)).at(0),
              (QVariantList{QString(), QString()}));

    // Only those two columns take edits, and no row can be added.
    for (int c = 0; c < list.columnCount(); ++c) {
        const bool editable = list.flags(list.index(0, c)) & Qt::ItemIsEditable;
        EXPECT_EQ(editable, c == carNumber || c == vin) << list.columns()[c].toStdString();
    }
    EXPECT_FALSE(list.setData(list.index(1, list.fieldIndex(QStringLiteral("OrderNumber"))), 99));
    EXPECT_FALSE(list.insertRows(0, 1));
    EXPECT_EQ(list.rowCount(), 2);

    // The edit survives a reopen: it came back from the file.
    dm.TableTestsSelect(at(Day, 0, 0), at(Day, 0, 0));
    ASSERT_TRUE(dm.waitForReads());
    // The value here was read from the database again, not kept from the edit.
    EXPECT_EQ(list.value(1, QStringLiteral("VIN")).toString(), QStringLiteral("X'9\"ZZZ0123456789"));
}

TEST_P(DataModule, AnEditTheFileRefusesKeepsTheOldText) {
    ASSERT_EQ(store(testAt(1, at(Day, 10, 0))), TestWriter::StoreResult::Stored);
    TestsModel& list = db->dm.qrTests;
    db->dm.TableTestsSelect(at(Day, 0, 0), at(Day, 0, 0));
    ASSERT_TRUE(db->dm.waitForReads());
    // Another program holds the write lock past our wait.
    if (sqlite()) {
        // SQLite takes the write lock with `BEGIN IMMEDIATE`; PostgreSQL locks the table in
        // `ACCESS EXCLUSIVE` mode. Either way the lock is held until the `ROLLBACK` below, longer
        // than the module waits.
        other->exec(QStringLiteral("BEGIN IMMEDIATE"));
    } else {
        other->exec(QStringLiteral("BEGIN"));
        other->exec(QStringLiteral("LOCK TABLE Tests IN ACCESS EXCLUSIVE MODE"));
    }
    // A refused write returns false, leaves the old empty text in the list and sets `lastError`.
    EXPECT_FALSE(
        list.setData(list.index(0, list.fieldIndex(QStringLiteral("CarNumber"))), QStringLiteral("A1")));
    EXPECT_EQ(list.value(0, QStringLiteral("CarNumber")).toString(), QString());
    EXPECT_FALSE(db->dm.lastError().isEmpty());
    other->exec(QStringLiteral("ROLLBACK"));
}

// An export's connection reads what the station stores, while the station runs, and can
// change nothing.
TEST_P(DataModule, AReadOnlyConnectionReadsTheTestsAndChangesNothing) {
    // The station's own connection stores the test first, so the read-only reader has something to
    // read.
    ASSERT_EQ(store(testAt(7, at(Day, 11, 0), 2)), TestWriter::StoreResult::Stored);
    DatabaseConfig config = db->config;
    config.readOnly = true;
    TdmMain reader;
    ASSERT_TRUE(reader.DatabaseConnect(config)) << reader.lastError().toStdString();
    EXPECT_TRUE(reader.TableTestsSelectOrder(7));
    EXPECT_EQ(orderNumbers(reader.qrTests), QStringList{"7"});
    EXPECT_EQ(reader.qrAxles.rowCount(), 2);

    Database readOnly;
    ASSERT_TRUE(readOnly.open(config)) << readOnly.lastError().toStdString();
    // A writer on a read-only `Database` fails, and the reader cannot flag test 7 as deleted.
    EXPECT_EQ(TestWriter(readOnly).TableTestsStore(testAt(8, at(Day, 12, 0), 1)), TestWriter::StoreResult::Failed);
    EXPECT_FALSE(reader.TableTestsDelete(idOf(7)));
    EXPECT_EQ(
        other->rows(QStringLiteral("SELECT count(*) FROM Tests WHERE NOT DeleteFlag")).at(0).at(0).toInt(),
        1);
    // The station stores on meanwhile.
    EXPECT_EQ(store(testAt(8, at(Day, 12, 0), 1)), TestWriter::StoreResult::Stored);
}

// Each case is named after its engine by `engineName`.
INSTANTIATE_TEST_SUITE_P(Engines, DataModule, ::testing::Values(Engine::SQLite, Engine::PostgreSQL),
                         [](const ::testing::TestParamInfo<Engine>& info) { return engineName(info.param); });

TEST(DataModuleWithoutConnection, StoresNothingAndLeavesTheListAlone) {
    TdmMain dm;
    Database none;
    QSignalSpy refreshed(&dm, &TdmMain::testsDataChanged);
    // A writer on a `Database` that was never opened answers `NotConnected`.
    EXPECT_EQ(TestWriter(none).TableTestsStore(testAt(1, at(Day, 10, 0), 1)), TestWriter::StoreResult::NotConnected);
    dm.TableTestsSelect(at(Day, 0, 0), at(Day, 0, 0));
    // With no connection, a select sends no notice and the list stays empty.
    EXPECT_EQ(refreshed.count(), 0);
    EXPECT_EQ(dm.qrTests.rowCount(), 0);
}

TEST(DataModuleOnDisk, StoredRowsReadBackWithTheSqliteShell) {
    StationDatabase db;
    TestRecord t = testAt(168, at(Day, 17, 46, 38), 3);
    // Words 0 to 2 give `KalvexID` 168037386 and version "3.51".
    t.header[0] = 3082;
    t.header[1] = 2564;
    t.header[2] = 351;
    t.totals = {2200, 950, 65535};
    t.KalvexType = QStringLiteral("Калвекс-3500");
    t.BrakeWorkEfficiency = 950.0 / 2200.0;
    // 65535 / 2200 = 29.78863…, checked below rounded to six places as 29.788636.
    t.BrakeStopEfficiency = 65535.0 / 2200.0;
    // `measured[12]` of axle 2 is read back below as its `BrakeStopL`.
    t.axles[1].measured[12] = 65535; // BrakeStopL of axle 2
    ASSERT_EQ(db.writer.TableTestsStore(t), TestWriter::StoreResult::Stored);

    auto shell = [&](const char* sql) {
        QProcess p;
        // `-separator |` makes the shell print each row as values joined by '|'.
        p.start(QStringLiteral("sqlite3"), {QStringLiteral("-batch"), QStringLiteral("-separator"),
                                            QStringLiteral("|"), db.path, QString::fromLatin1(sql)});
        EXPECT_TRUE(p.waitForFinished(10000));
        EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
        return QString::fromUtf8(p.readAllStandardOutput());
    };
    // Id 1 shows this is the file's first test, and 17:46:38 is stored as 17:46:00. `quote` prints
    // empty text as '' and NULL as NULL, so the two can be told apart.
    EXPECT_EQ(
        shell("SELECT id, KalvexID, SoftwareVersion, VerificationDate, OrderNumber, TestDTBegin, TestDTEnd, "
              "KalvexType, Weight, BrakeWorkTotal, BrakeStopTotal, round(BrakeStopEfficiency, 6), "
              "DeleteFlag, quote(VIN), quote(CarNumber) FROM Tests"),
        QStringLiteral("1|168037386|3.51|2025-06-15T00:00:00.000|168|2026-12-09T17:46:00.000|"
                       "2026-12-09T17:46:00.000|Калвекс-3500|2200|950|65535|29.788636|0|''|''\n"));
    EXPECT_EQ(shell("SELECT TestID, AxleNumber, StaticWeightL, BrakeStopL, TruckBlockStopR, StaticWeightSum, "
                    "BrakeStopN FROM Axles ORDER BY AxleNumber"),
              QStringLiteral("1|1|100|100|100|1|1\n1|2|200|65535|200|2|2\n1|3|300|300|300|3|3\n"));
    // The list finds it through the index on the test time.
    EXPECT_TRUE(
        shell("EXPLAIN QUERY PLAN SELECT id FROM Tests WHERE (NOT DeleteFlag) AND TestDTBegin >= "
              "'2026-12-09T00:00:00.000' AND TestDTBegin <= '2026-12-09T23:59:59.000' ORDER BY TestDTBegin")
            .contains(QLatin1String("TestsTestDTBegin")));
}
