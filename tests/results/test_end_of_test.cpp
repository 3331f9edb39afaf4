/*
 * Checks what happens when a test ends. First it checks three small pieces on their own: the
 * unevenness percent of a left/right pair, the values derived from one raw axle block, and how the
 * test time is chosen. The HandOver fixture then passes a fetched test through TestHandOver into
 * the outbox. A Storing worker writes it into a real station database file, and a second
 * connection reads the rows back. The fixture cases cover totals and efficiencies, header and
 * settings fields, duplicates within a minute, a station without a database, a write the database
 * refuses and that waits in the outbox, and verdicts judged against limits.
 */
#include "ResultsSupport.h"
#include "TestAssembly.h"
#include "TestHandOver.h"
#include "TestStorage.h"

#include "Settings.h"
#include "TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QTest>

using namespace TestAssembly;
using StandRegisters::NoValue;

TEST(EndOfTest, UnevennessRoundsHalvesToTheEvenNeighbour) {
    struct Case {
        uint16_t a, b, percent;
    };
    // The percent is the difference over the larger value, rounded half to even. For 200 and 195,
    // 5/200 is 2.5 and gives 2. For 200 and 193, 3.5 gives 4. For 40 and 37, 7.5 gives 8. Swapping
    // the two values gives the same result, and two zeros give 0.
    const Case cases[] = {
        {0, 0, 0},         {500, 450, 10},  {450, 500, 10}, {3, 2, 33},    {2, 3, 33},  {200, 199, 0},
        {200, 197, 2},     {200, 195, 2},   {200, 193, 4},  {200, 191, 4}, {1, 0, 100}, {65535, 0, 100},
        {65535, 65535, 0}, {65535, 1, 100}, {3, 1, 67},     {40, 39, 2},   {40, 37, 8},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetDiffPercent(c.a, c.b), c.percent) << c.a << " " << c.b;
}

TEST(EndOfTest, DerivedAxleValuesWrapIn16BitsAndKeepMarks) {
    AxleBlock w;
    w.fill(NoValue);
    w[0] = 40000; // StaticWeight: 70000 wraps to 4464
    w[1] = 30000;
    w[4] = 120; // Resist
    w[5] = 100;
    w[6] = 7; // Ovality
    w[7] = 9;
    w[10] = 500; // BrakeWork
    w[11] = 450;
    w[18] = 300; // MaxEffortPedal
    w[19] = 301;
    // BrakeStop 12/13 not measured: 65535 + 65535
    const std::array<uint16_t, 9> expected = {4464, 220, 17, 16, 950, 10, 601, 65534, 0};
    EXPECT_EQ(derivedValues(w), expected);
}

TEST(EndOfTest, TestTimeComesFromTheControllerOrThePcClock) {
    const QDateTime now(QDate(2026, 12, 9), QTime(14, 5, 7));
    struct Case {
        bool pc;
        uint16_t day, month, year, hour, minute;
        QDateTime expected;
    };
    // Only a real calendar date and time taken from the controller is used. This is why 29.2.2024
    // is kept, while 29.2.2023, month 13, hour 24 and minute 60 fall back to now. With pc set, now
    // is used whatever the header says.
    const Case cases[] = {
        {false, 21, 11, 2011, 17, 46, QDateTime(QDate(2011, 11, 21), QTime(17, 46))},
        {true, 21, 11, 2011, 17, 46, now},
        {false, 29, 2, 2024, 0, 0, QDateTime(QDate(2024, 2, 29), QTime(0, 0))},
        // Not a date or time: the PC clock, so the test is not lost.
        {false, 29, 2, 2023, 10, 0, now},
        {false, 21, 13, 2011, 17, 46, now},
        {false, 0, 0, 0, 0, 0, now},
        {false, 21, 11, 2011, 24, 0, now},
        {false, 21, 11, 2011, 17, 60, now},
        {false, 65535, 65535, 65535, 65535, 65535, now},
    };
    for (const Case& c : cases) {
        TestHeader h;
        h[StandRegisters::Header::TestDay] = c.day;
        h[StandRegisters::Header::TestMonth] = c.month;
        h[StandRegisters::Header::TestYear] = c.year;
        h[StandRegisters::Header::TestHour] = c.hour;
        h[StandRegisters::Header::TestMinute] = c.minute;
        EXPECT_EQ(testTime(h, c.pc, now), c.expected) << c.day << "." << c.month << "." << c.year;
    }
}

// A finished test as the link hands it over, taken into the outbox and stored from there into
// a real database file.
class HandOver : public ::testing::Test {
public:
    // Members are built in declaration order, and later ones take earlier ones. The second
    // connection and the Storing worker use the database's path and directory, storage refers into
    // storing, and handOver holds settings, limits, storage and clock. Reordering them would build
    // a member from one that does not exist yet.
    StationDatabase db;
    OtherConnection other{db.path};
    FetchedTest fetched;
    Settings settings;
    FixedClock clock;
    Storing storing{db.dir.filePath(QStringLiteral("Outbox"))};
    TestStorage& storage = storing.storage;
    Limits limits; // none: no verdict
    TestHandOver handOver{settings, limits, storage, clock, db.dir.filePath(QStringLiteral("Titles.txt"))};

    HandOver() { storing.start(db.config, 100); }
    // Hands the test over and waits until the storage is done with it.
    TestWriter::StoreResult store() {
        // Storing's results count is taken before the hand-over, so the wait below is for this
        // test's own result and not an earlier one.
        const size_t before = storing.results.size();
        EXPECT_EQ(handOver.StoreTest(fetched), TestHandOver::Taken::Outbox);
        // If no new result arrives within 10 s, Failed is returned, so a stuck worker fails the
        // comparison instead of hanging the test.
        if (!storing.waitFor(before + 1, 10000))
            return TestWriter::StoreResult::Failed;
        return storing.results.back().first;
    }

    void SetUp() override {
        // With the PC time on, each stored test takes its time from clock. The cases set clock so
        // that no two tests land in the same minute.
        settings.fPCDateTime = true;
        settings.KalvexType = QStringLiteral("Калвекс-3500");
        settings.KalvexSerial = QStringLiteral("00042");
        fetched = FetchedTest();
        // The ninth header word, 42, is the order number. The first two words become the KalvexID:
        // 3082 + 2564·65536 = 168037386.
        fetched.header = TestHeader({3082, 2564, 351, 15, 6, 2025, 0, 0, 42, 0, 9, 12, 2026, 14, 5, 0, 0, 0, 0, 0, 0,
                                     0, 3, 0, 0});
    }
    // Axle a with weights and brake forces; everything else unmeasured.
    void axle(int a, uint16_t weightL, uint16_t weightR, uint16_t workL, uint16_t workR, uint16_t stopL = NoValue,
              uint16_t stopR = NoValue) {
        using namespace StandRegisters::Axle;
        // Axles are numbered from 1, and blocks from 0. measured rises to the highest axle given,
        // so axles filled out of order still count.
        AxleBlock& w = fetched.blocks[size_t(a - 1)];
        w[StaticWeightL] = weightL;
        w[StaticWeightR] = weightR;
        w[BrakeWorkL] = workL;
        w[BrakeWorkR] = workR;
        w[BrakeStopL] = stopL;
        w[BrakeStopR] = stopR;
        fetched.measured = std::max(fetched.measured, a);
    }
    QVariantList testRow() {
        const auto rows = other.rows(QStringLiteral("SELECT Weight, BrakeWorkTotal, BrakeStopTotal, "
                                                    "BrakeWorkEfficiency, BrakeStopEfficiency FROM Tests"));
        EXPECT_EQ(rows.size(), 1u);
        // If no row is found, an empty list is returned, so the comparison fails instead of
        // indexing an empty result.
        return rows.empty() ? QVariantList{} : rows[0];
    }
};

TEST_F(HandOver, StoresTheMeasuredAxlesWithTotalsAndEfficiencies) {
    struct Case {
        const char* name;
        std::function<void(HandOver&)> axles;
        int measured;
        QVariantList test; // totals and efficiencies
    };
    const Case cases[] = {
        {"three axles and the controller's terminating block",
         [](HandOver& t) {
             t.axle(1, 500, 500, 300, 250, 100, 90);
             t.axle(2, 400, 450, 200, 210, 80, 85);
             t.axle(3, 300, 350, 150, 160, 60, 50);
             // Axle 4 gets a value but stays outside measured, so only three axles are stored and
             // summed. Its weight would otherwise add to the totals.
             t.fetched.blocks[3][4] = 7; // the controller's terminating block: no axle
         },
         3,
         {2500, 1270, 465, 1270.0 / 2500, 465.0 / 2500}},
        {"nine axles",
         [](HandOver& t) {
             for (int a = 1; a <= 9; ++a)
                 t.axle(a, 100, 100, 10, 10, 5, 5);
         },
         9,
         {1800, 180, 90, 0.1, 0.05}},
        {"no axle", [](HandOver&) {}, 0, {0, 0, 65535, 0.0, 0.0}},
        {"parking brake of the first two axles only",
         [](HandOver& t) {
             t.axle(1, 500, 500, 300, 250, 100, 90);
             t.axle(2, 400, 450, 200, 210, 80, 85);
             t.axle(3, 300, 350, 150, 160, NoValue, NoValue);
         },
         3,
         {2500, 1270, 355, 1270.0 / 2500, 355.0 / 2500}},
        {"no parking brake at all",
         [](HandOver& t) {
             t.axle(1, 500, 500, 300, 250, NoValue, NoValue);
             t.axle(2, 500, 500, 300, 250, NoValue, NoValue);
         },
         2,
         {2000, 1100, 65535, 0.55, 32.7675}},
        {"totals wrap at 65536",
         [](HandOver& t) {
             t.axle(1, 30000, 30000, 40000, 30000, 40000, 40000);
             t.axle(2, 3000, 3000, 0, 0, 0, 0);
         },
         2,
         {464, 4464, 14464, 4464.0 / 464, 14464.0 / 464}},
    };
    int minute = 0;
    for (const Case& c : cases) {
        // SetUp is called again so that each case starts from a fresh fetched test, with the
        // earlier case's axles gone.
        SetUp();
        other.exec(QStringLiteral("DELETE FROM Axles"));
        other.exec(QStringLiteral("DELETE FROM Tests"));
        // Each case gets its own minute, so no case is refused as a duplicate of the one before.
        clock.t = QDateTime(QDate(2026, 12, 9), QTime(9, minute++, 30));
        c.axles(*this);

        EXPECT_EQ(store(), TestWriter::StoreResult::Stored) << c.name;
        const int n = c.measured;
        EXPECT_EQ(testRow(), c.test) << c.name;
        const auto axles =
            other.rows(QStringLiteral("SELECT a.AxleNumber, a.TestID = t.id, a.StaticWeightL, "
                                      "a.BrakeStopSum FROM Axles a, Tests t ORDER BY a.AxleNumber"));
        ASSERT_EQ(axles.size(), size_t(n)) << c.name;
        for (int a = 1; a <= n; ++a) {
            const AxleBlock& w = fetched.blocks[size_t(a - 1)];
            // The expected brake-stop sum is wrapped to 16 bits the same way. A pair of unmarked
            // values gives 65534.
            EXPECT_EQ(axles[a - 1], (QVariantList{a, 1, w[0], uint16_t(w[12] + w[13])}))
                << c.name << " axle " << a;
        }
    }
}

TEST_F(HandOver, TheStoredRowCarriesTheHeaderTheSettingsAndTheTestTime) {
    settings.fPCDateTime = false;
    using namespace StandRegisters::Header;
    // Here the PC time is off, so the stored TestDTBegin comes from these header words and not
    // from clock.
    fetched.header[TestDay] = 21; // 21.11.2011 17:46
    fetched.header[TestMonth] = 11;
    fetched.header[TestYear] = 2011;
    fetched.header[TestHour] = 17;
    fetched.header[TestMinute] = 46;
    axle(1, 500, 500, 300, 250, 100, 90);
    ASSERT_EQ(store(), TestWriter::StoreResult::Stored);
    EXPECT_EQ(
        other
            .rows(QStringLiteral("SELECT KalvexID, SoftwareVersion, OrderNumber, TestDTBegin, AxleCount, "
                                 "KalvexType, KalvexSerial FROM Tests"))
            .at(0),
        (QVariantList{168037386, QStringLiteral("3.51"), 42, QStringLiteral("2011-11-21T17:46:00.000"), 3,
                      QStringLiteral("Калвекс-3500"), QStringLiteral("00042")}));
}

TEST_F(HandOver, TheSameTestHandedOverTwiceInOneMinuteIsStoredOnce) {
    axle(1, 500, 500, 300, 250, 100, 90);
    clock.t = QDateTime(QDate(2026, 12, 9), QTime(14, 5, 1));
    EXPECT_EQ(store(), TestWriter::StoreResult::Stored);
    // 14:05:59 is still the same minute, so the hand-over is a duplicate and adds no rows.
    clock.t = clock.t.addSecs(58);
    EXPECT_EQ(store(), TestWriter::StoreResult::Duplicate);
    EXPECT_EQ(other.count(QStringLiteral("Tests")), 1);
    EXPECT_EQ(other.count(QStringLiteral("Axles")), 1);
    // 14:06:00 starts a new minute, so the same test is stored again.
    clock.t = clock.t.addSecs(1);
    EXPECT_EQ(store(), TestWriter::StoreResult::Stored);
}

TEST_F(HandOver, WithoutTheDatabaseNothingIsStored) {
    // This storage is never started and has no titles file. The hand-over reports NotStored, and
    // the database file is never created.
    TestStorage off(db.dir.filePath(QStringLiteral("unused")));
    TestHandOver offline{settings, limits, off, clock, QString()};
    axle(1, 500, 500, 300, 250, 100, 90);
    EXPECT_EQ(offline.StoreTest(fetched), TestHandOver::Taken::NotStored);
    EXPECT_FALSE(QFileInfo::exists(db.dir.filePath(QStringLiteral("unused"))));
}

TEST_F(HandOver, ATestTheDatabaseRefusesWaitsInTheOutboxAndIsStoredOnceItTakesIt) {
    // The trigger makes every axle insert abort. Because no Tests row is left behind (checked
    // below), the test's rows are written together or not at all.
    other.exec(QStringLiteral(
        "CREATE TRIGGER refuse BEFORE INSERT ON Axles BEGIN SELECT RAISE(ABORT, 'disk full'); END"));
    axle(1, 500, 500, 300, 250, 100, 90);
    EXPECT_EQ(handOver.StoreTest(fetched), TestHandOver::Taken::Outbox);
    ASSERT_TRUE(QTest::qWaitFor([&] { return storage.status().failing; }, 10000));
    const TestStorage::Status s = storage.status();
    EXPECT_EQ(s.waiting, 1);
    EXPECT_EQ(s.orderNumber, 42);
    EXPECT_TRUE(s.reason.contains(QLatin1String("disk full"))) << s.reason.toStdString();
    EXPECT_EQ(other.count(QStringLiteral("Tests")), 0);
    const QDir outbox(db.dir.filePath(QStringLiteral("Outbox")));
    // The waiting file name ends with the order number 42.
    EXPECT_EQ(outbox.entryList({QStringLiteral("*.test")}), QStringList{QStringLiteral("0000000001-42.test")});

    // Tried again and again; once the database takes it, it is stored once and leaves the outbox.
    QTest::qWait(300);
    other.exec(QStringLiteral("DROP TRIGGER refuse"));
    ASSERT_TRUE(storing.waitFor(1, 10000));
    EXPECT_EQ(storing.results, (std::vector<Storing::Result>{{TestWriter::StoreResult::Stored, 42}}));
    EXPECT_EQ(other.count(QStringLiteral("Tests")), 1);
    EXPECT_EQ(other.count(QStringLiteral("Axles")), 1);
    EXPECT_TRUE(outbox.entryList({QStringLiteral("*.test")}).isEmpty());
    EXPECT_TRUE(outbox.exists(QStringLiteral("stored.last")));
    EXPECT_EQ(storage.status().waiting, 0);
    EXPECT_FALSE(storage.status().failing);
}

// With the centre's limits the hand-over judges the test against its category's set as the
// limits are at that moment; the verdict is stored with the test, and a later change of the
// limits leaves it as it was.
TEST_F(HandOver, AJudgedTestIsStoredWithItsVerdictAndLaterLimitsLeaveItAsItWas) {
    limits.present = true;
    LimitSet car;
    car.name = QStringLiteral("M1");
    car.ServiceBrakeEfficiencyMin = 0.5;
    car.ServiceImbalanceMaxPercent = 30;
    limits.sets = {car};
    limits.categories = {{0, QStringLiteral("M1")}};
    // Axle 1: 50/300 gives 17 %, within 30. Axle 2: 150/300 gives 50 %, which fails. The
    // efficiency is 1000/1850 = 0.54, which meets 0.5.
    axle(1, 500, 500, 300, 250);     // unevenness 17 %
    axle(2, 400, 450, 300, 150);     // 50 %: fails
    clock.t = QDateTime(QDate(2026, 12, 9), QTime(9, 0));
    ASSERT_EQ(store(), TestWriter::StoreResult::Stored);
    // Test 43 is expected to pass with 50 % against 60. That expectation needs the hand-over to
    // read limits at each StoreTest. Test 42's stored items still carry 30.
    limits.sets[0].ServiceImbalanceMaxPercent = 60; // the centre changes its file afterwards
    clock.t = clock.t.addSecs(60);
    fetched.header.setOrderNumber(43);
    ASSERT_EQ(store(), TestWriter::StoreResult::Stored);

    const auto rows = other.rows(QStringLiteral("SELECT t.OrderNumber, v.Category, v.Overall FROM Verdicts v JOIN "
                                                "Tests t ON t.id = v.TestID ORDER BY t.OrderNumber"));
    EXPECT_EQ(rows, (std::vector<QVariantList>{{42, QStringLiteral("M1"), QStringLiteral("fail")},
                                                {43, QStringLiteral("M1"), QStringLiteral("pass")}}));
    const QString items = other.rows(QStringLiteral("SELECT Items FROM Verdicts ORDER BY TestID")).at(0).at(0).toString();
    const std::optional<Verdict> first = Verdict::fromStored(QStringLiteral("M1"), QStringLiteral("fail"), items);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->limits->ServiceImbalanceMaxPercent, 30.0) << "the limits as they were used";
    EXPECT_TRUE(first->failed(QStringLiteral("ServiceImbalance"), 2));
    EXPECT_FALSE(first->failed(QStringLiteral("ServiceImbalance"), 1));

    // A vehicle type without a set is judged incomplete; a station without limits stores none.
    fetched.header[StandRegisters::Header::CarType] = 1;
    fetched.header.setOrderNumber(44);
    clock.t = clock.t.addSecs(60);
    ASSERT_EQ(store(), TestWriter::StoreResult::Stored);
    // With limits emptied, no verdict row is written, so the left join shows "-" for test 45.
    limits = Limits();
    fetched.header.setOrderNumber(45);
    clock.t = clock.t.addSecs(60);
    ASSERT_EQ(store(), TestWriter::StoreResult::Stored);
    EXPECT_EQ(other.rows(QStringLiteral("SELECT t.OrderNumber, coalesce(v.Category, '-'), coalesce(v.Overall, '-') FROM "
                                        "Tests t LEFT JOIN Verdicts v ON v.TestID = t.id WHERE t.OrderNumber >= 44 "
                                        "ORDER BY t.OrderNumber")),
              (std::vector<QVariantList>{{44, QString(), QStringLiteral("incomplete")},
                                         {45, QStringLiteral("-"), QStringLiteral("-")}}));
}
