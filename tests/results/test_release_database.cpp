// A database made by the previous release (3.5.1), as committed fixtures: a SQLite file and a
// PostgreSQL dump, each holding tests that release stored. This release brings such a database
// up to date on connect with additive changes only, and a station of that release sharing it
// still stores into it afterwards.

#include "RecordingRow.h"
#include "ResultsSupport.h"
#include "StationKey.h"
#include "TestSignature.h"
#include "StoringConnection.h"
#include "TestAssembly.h"

#include <QDir>
#include <QProcess>

#include <memory>

namespace {

const QString FixtureDir = QStringLiteral(MIRVANE_SOURCE_DIR "/tests/results/data");

// A test of the stand with this controller identity.
TestRecord standTest(int32_t stand, int32_t order, const QDateTime& time) {
    TestRecord r;
    r.header[0] = uint16_t(uint32_t(stand) & 0xFFFF);
    r.header[1] = uint16_t(uint32_t(stand) >> 16);
    r.header[8] = uint16_t(uint32_t(order) & 0xFFFF);
    r.header[9] = uint16_t(uint32_t(order) >> 16);
    r.header[22] = 1;
    r.testTime = time;
    AxleRecord a;
    a.AxleNumber = 1;
    a.measured.fill(uint16_t(order % 1000));
    a.derived = TestAssembly::derivedValues(a.measured);
    r.axles.push_back(a);
    return r;
}

// The previous release's station storing a test, with the statements it ran: the duplicate
// check on the order number and the minute, the test row and its axles in one transaction.
// "Duplicate" when its check or its index refuse the test.
QString releaseStore(QSqlDatabase db, const TestRecord& t) {
    const int32_t order = t.header.orderNumber();
    QSqlQuery q(db);
    if (!db.transaction())
        return db.lastError().text();
    q.prepare(QStringLiteral("SELECT id FROM Tests WHERE (NOT DeleteFlag) AND TestDTBegin = ? AND OrderNumber = ?"));
    q.addBindValue(t.testTime);
    q.addBindValue(order);
    if (!q.exec())
        return q.lastError().text();
    if (q.next()) {
        db.rollback();
        return QStringLiteral("Duplicate");
    }
    q.prepare(QStringLiteral(
        "INSERT INTO Tests(KalvexID, SoftwareVersion, VerificationDate, OrderNumber, TestDTBegin, TestDTEnd, "
        "AxleCount, MeasureUnit, CarNumber, VIN, CarType, KalvexType, KalvexSerial, Weight, BrakeWorkTotal, "
        "BrakeStopTotal, BrakeWorkEfficiency, BrakeStopEfficiency) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) RETURNING id"));
    for (const QVariant& v :
         {QVariant(t.header.kalvexId()), QVariant(QStringLiteral("3.51")),
          QVariant(QMetaType::fromType<QDateTime>()), QVariant(order), QVariant(t.testTime), QVariant(t.testTime),
          QVariant(1), QVariant(0), QVariant(QString(QLatin1String(""))), QVariant(QString(QLatin1String(""))),
          QVariant(0), QVariant(QStringLiteral("KLX")), QVariant(QStringLiteral("1")), QVariant(0), QVariant(0),
          QVariant(65535), QVariant(0.0), QVariant(0.0)})
        q.addBindValue(v);
    if (!q.exec() || !q.next()) {
        const QString why = q.lastError().text();
        db.rollback();
        return why.contains(QLatin1String("UNIQUE")) || q.lastError().nativeErrorCode() == QLatin1String("23505")
                   ? QStringLiteral("Duplicate")
                   : why;
    }
    const int id = q.value(0).toInt();
    QStringList marks(Database::axlesColumns().size(), QStringLiteral("?"));
    q.prepare(QStringLiteral("INSERT INTO Axles(%1) VALUES (%2)")
                  .arg(Database::axlesColumns().join(QLatin1Char(',')), marks.join(QLatin1Char(','))));
    q.addBindValue(id);
    q.addBindValue(1);
    for (uint16_t w : t.axles[0].measured)
        q.addBindValue(int(w));
    for (uint16_t w : t.axles[0].derived)
        q.addBindValue(int(w));
    if (!q.exec())
        return q.lastError().text();
    return db.commit() ? QStringLiteral("Stored") : db.lastError().text();
}

// The fixture of an engine, copied into a database of the test's own.
struct ReleaseDatabase {
    QTemporaryDir dir;
    DatabaseConfig config;
    QString unavailable;

    explicit ReleaseDatabase(Engine engine) {
        if (engine == Engine::SQLite) {
            config = DatabaseConfig::sqlite(dir.filePath(QStringLiteral("Mirvane.db")));
            if (!QFile::copy(FixtureDir + QStringLiteral("/release-3.5.1.db"), config.file))
                ADD_FAILURE() << "cannot copy the SQLite fixture";
            QFile::setPermissions(config.file, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
            return;
        }
        std::optional<DatabaseConfig> c = PgTestServer::freshDatabase(&unavailable);
        if (!c)
            return;
        config = *c;
        QProcess psql;
        psql.setProcessChannelMode(QProcess::MergedChannels);
        psql.start(QStringLiteral("psql"), {QStringLiteral("-q"), QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1"),
                                            QStringLiteral("-h"), config.host, QStringLiteral("-p"),
                                            QString::number(config.port), QStringLiteral("-U"), config.user,
                                            QStringLiteral("-d"), config.name, QStringLiteral("-f"),
                                            FixtureDir + QStringLiteral("/release-3.5.1.pg.sql")});
        if (!psql.waitForFinished(60000) || psql.exitCode() != 0)
            ADD_FAILURE() << "cannot load the PostgreSQL fixture: " << psql.readAll().toStdString();
    }
    ~ReleaseDatabase() {
        if (config.engine == Engine::PostgreSQL && !config.name.isEmpty())
            PgTestServer::dropDatabase(config);
    }
};

class ReleaseDatabaseOf : public ::testing::TestWithParam<Engine> {
protected:
    std::unique_ptr<ReleaseDatabase> db;
    void SetUp() override {
        db = std::make_unique<ReleaseDatabase>(GetParam());
        if (!db->unavailable.isEmpty())
            GTEST_SKIP() << db->unavailable.toStdString();
    }
    // The index and table names, lower case.
    QStringList names(OtherConnection& other) {
        const QString sql = GetParam() == Engine::SQLite
                                ? QStringLiteral("SELECT lower(name) FROM sqlite_master WHERE type IN ('table', "
                                                 "'index') ORDER BY 1")
                                : QStringLiteral("SELECT tablename FROM pg_tables WHERE schemaname = 'public' UNION "
                                                 "SELECT indexname FROM pg_indexes WHERE schemaname = 'public' ORDER BY 1");
        QStringList out;
        for (const QVariantList& r : other.rows(sql))
            out << r.at(0).toString();
        return out;
    }
};

} // namespace

TEST_P(ReleaseDatabaseOf, IsBroughtUpToDateOnConnectAndStillTakesThatReleasesTests) {
    std::vector<QVariantList> before;
    {
        OtherConnection other(db->config);
        before = other.rows(QStringLiteral("SELECT id, KalvexID, OrderNumber, TestDTBegin FROM Tests ORDER BY id"));
        ASSERT_FALSE(before.empty());
        EXPECT_TRUE(names(other).contains(QStringLiteral("testsorderminute")));
    }
    const int32_t stand = before[0][1].toInt();
    const int32_t order = before[0][2].toInt();
    const QDateTime minute = QDateTime::fromString(before[0][3].toString(), Qt::ISODateWithMs);

    StoringConnection station;
    ASSERT_TRUE(station.DatabaseConnect(db->config)) << station.lastError().toStdString();
    OtherConnection other(db->config);
    const QStringList now = names(other);
    EXPECT_TRUE(now.contains(QStringLiteral("testsstandorderminute"))) << now.join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(now.contains(QStringLiteral("testtimes")));
    EXPECT_TRUE(now.contains(QStringLiteral("verdicts")));
    EXPECT_TRUE(now.contains(QStringLiteral("teststext")));
    EXPECT_FALSE(now.contains(QStringLiteral("testsorderminute")));
    EXPECT_EQ(other.rows(QStringLiteral("SELECT id, KalvexID, OrderNumber, TestDTBegin FROM Tests ORDER BY id")),
              before);

    // Another stand counting its orders alike is no second copy; the same stand's copy is. The
    // test is kept with its verdict.
    TestRecord judged = standTest(stand + 1, order, minute);
    LimitSet set;
    set.ServiceImbalanceMaxPercent = 30;
    judged.verdict = evaluate(verdictInput(judged), QStringLiteral("M1"), &set);
    EXPECT_EQ(station.TableTestsStore(judged), TestWriter::StoreResult::Stored) << station.lastError().toStdString();
    EXPECT_EQ(other.rows(QStringLiteral("SELECT v.Category, v.Overall FROM Verdicts v JOIN Tests t ON t.id = "
                                        "v.TestID WHERE t.KalvexID = %1")
                             .arg(stand + 1)),
              (std::vector<QVariantList>{{QStringLiteral("M1"), QStringLiteral("pass")}}));
    EXPECT_EQ(station.TableTestsStore(standTest(stand, order, minute)), TestWriter::StoreResult::Duplicate);
    EXPECT_EQ(other.rows(QStringLiteral("SELECT count(*) FROM TestTimes t JOIN Tests s ON s.id = t.TestID WHERE "
                                        "s.KalvexID = %1 AND t.UtcOffsetMinutes = %2")
                             .arg(stand + 1)
                             .arg(minute.offsetFromUtc() / 60))
                  .at(0)
                  .at(0)
                  .toInt(),
              1);

    // The previous release, sharing the database, stores its tests as before and keeps its own
    // rule for its copies; this release reads what it stored.
    const QDateTime later = minute.addSecs(3600);
    EXPECT_EQ(releaseStore(other.db(), standTest(stand, order + 100, later)), QStringLiteral("Stored"));
    EXPECT_EQ(releaseStore(other.db(), standTest(stand, order + 100, later)), QStringLiteral("Duplicate"));
    EXPECT_EQ(station.TableTestsStore(standTest(stand, order + 100, later)), TestWriter::StoreResult::Duplicate);
    TdmMain dm;
    ASSERT_TRUE(dm.DatabaseConnect(db->config));
    ASSERT_TRUE(dm.TableTestsSelectOrder(order + 100));
    EXPECT_EQ(dm.qrTests.rowCount(), 1);
    EXPECT_EQ(dm.qrAxles.rowCount(), 1);
    // What that release wrote is in the index of registration numbers and VINs, row for row.
    if (GetParam() == Engine::SQLite)
        other.exec(QStringLiteral("INSERT INTO TestsText (TestsText, rank) VALUES ('integrity-check', 1)"));
    // Connecting again changes nothing more.
    ASSERT_TRUE(station.DatabaseConnect(db->config));
    EXPECT_EQ(names(other), now);
}

// The previous release's database takes tests with their recordings once connected, and that
// release, sharing it, still stores and reads its own tests beside them.
TEST_P(ReleaseDatabaseOf, TakesTestsWithRecordingsAndThatReleaseWorksOnBesideThem) {
    QTemporaryDir keys;
    QString why;
    std::optional<StationKey> key = StationKey::loadOrCreate(keys.path(), &why);
    ASSERT_TRUE(key) << why.toStdString();
    const QByteArray publicPem = key->publicPem();
    StoringConnection station;
    station.writer.setStationKey(std::make_shared<const StationKey>(std::move(*key)));
    ASSERT_TRUE(station.DatabaseConnect(db->config)) << station.lastError().toStdString();
    OtherConnection other(db->config);
    const int before = other.count(QStringLiteral("Tests"));

    TestRecord t = standTest(4242, 777001, QDateTime(QDate(2031, 5, 4), QTime(10, 30)));
    Recording r;
    for (uint32_t i = 0; i < 250; ++i) {
        RecordedReply x;
        x.tMs = 40 * i;
        x.words[0] = i == 0 ? 1 : 2;
        x.words[4] = uint16_t(i * 7);
        r.replies.push_back(x);
    }
    t.recording = std::make_shared<const Recording>(r);
    ASSERT_EQ(station.TableTestsStore(t), TestWriter::StoreResult::Stored) << station.lastError().toStdString();
    const int id = other.rows(QStringLiteral("SELECT id FROM Tests WHERE OrderNumber = 777001")).at(0).at(0).toInt();
    const StoredRecording back = readRecording(station.db.connection(), id);
    ASSERT_EQ(back.state, StoredRecording::Present) << back.why.toStdString();
    EXPECT_EQ(back.recording, r);
    const std::optional<PublicKey> pub = PublicKey::fromPem(publicPem, &why);
    ASSERT_TRUE(pub);
    EXPECT_EQ(TestSignature::verify(station.db.connection(), id, *pub).outcome, TestSignature::Check::Intact);
    // The tests that release stored have no recording: none is made up for them.
    const int oldId = other.rows(QStringLiteral("SELECT min(id) FROM Tests")).at(0).at(0).toInt();
    EXPECT_EQ(readRecording(station.db.connection(), oldId).state, StoredRecording::Absent);
    EXPECT_EQ(TestSignature::verify(station.db.connection(), oldId, *pub).outcome, TestSignature::Check::Unsigned);

    // That release stores its next test with its own statements, and reads every test back
    // with its own list statement, the one with a recording among them.
    EXPECT_EQ(releaseStore(other.db(), standTest(4242, 777002, QDateTime(QDate(2031, 5, 4), QTime(11, 0)))),
              QStringLiteral("Stored"));
    const std::vector<QVariantList> listed = other.rows(
        QStringLiteral("SELECT * FROM Tests WHERE (NOT DeleteFlag) AND TestDTBegin >= ? ORDER BY TestDTBegin")
            .replace(QStringLiteral("?"), GetParam() == Engine::SQLite ? QStringLiteral("'2031-05-04T00:00:00'")
                                                                       : QStringLiteral("'2031-05-04 00:00:00'")));
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(other.count(QStringLiteral("Tests")), before + 2);
    EXPECT_EQ(other.rows(QStringLiteral("SELECT count(*) FROM Axles WHERE TestID = %1").arg(id)).at(0).at(0).toInt(), 1);
}

INSTANTIATE_TEST_SUITE_P(Engines, ReleaseDatabaseOf, ::testing::Values(Engine::SQLite, Engine::PostgreSQL),
                         [](const ::testing::TestParamInfo<Engine>& info) { return engineName(info.param); });

// A station working under a role that may not change the schema keeps the previous release's
// index, which compares no stand: another stand's test is then refused by the database. It is
// no second copy: it waits (and is stored once the database is brought up to date), never
// dropped as a copy.
TEST(ReleaseDatabaseOfPostgreSQL, WithoutTheRightToUpgradeAnotherStandsTestWaitsAndIsNeverTakenForACopy) {
    ReleaseDatabase db(Engine::PostgreSQL);
    if (!db.unavailable.isEmpty())
        GTEST_SKIP() << db.unavailable.toStdString();
    const QString role = QStringLiteral("stand_") + QUuid::createUuid().toString(QUuid::Id128).left(12);
    {
        OtherConnection owner(db.config);
        owner.exec(QStringLiteral("CREATE ROLE %1 LOGIN").arg(role));
        owner.exec(QStringLiteral("GRANT SELECT, INSERT, UPDATE ON Tests, Axles TO %1").arg(role));
        owner.exec(QStringLiteral("GRANT USAGE ON SEQUENCE tests_id_seq TO %1").arg(role));
    }
    DatabaseConfig limited = db.config;
    limited.user = role;
    StderrCapture err;
    StoringConnection dm;
    ASSERT_TRUE(dm.DatabaseConnect(limited)) << dm.lastError().toStdString();
    EXPECT_TRUE(err.text().contains(QLatin1String("could not be brought up to date"))) << err.text().toStdString();

    OtherConnection owner(db.config);
    const QVariantList first = owner.rows(QStringLiteral("SELECT KalvexID, OrderNumber, TestDTBegin FROM Tests")).at(0);
    const QDateTime minute = QDateTime::fromString(first[2].toString(), Qt::ISODateWithMs);
    const TestRecord other = standTest(first[0].toInt() + 1, first[1].toInt(), minute);
    EXPECT_EQ(dm.TableTestsStore(other), TestWriter::StoreResult::Failed);
    EXPECT_TRUE(dm.lastError().contains(QLatin1String("compares no stand"))) << dm.lastError().toStdString();
    EXPECT_EQ(dm.TableTestsStore(standTest(first[0].toInt(), first[1].toInt(), minute)), TestWriter::StoreResult::Duplicate);

    // The owner connects once: the index is brought up to date and the waiting test goes in.
    StoringConnection ownerStation;
    ASSERT_TRUE(ownerStation.DatabaseConnect(db.config));
    owner.exec(QStringLiteral("GRANT SELECT, INSERT ON TestTimes, Recordings TO %1").arg(role));
    EXPECT_EQ(dm.TableTestsStore(other), TestWriter::StoreResult::Stored) << dm.lastError().toStdString();
    owner.exec(QStringLiteral("REVOKE ALL ON ALL TABLES IN SCHEMA public FROM %1").arg(role));
    owner.exec(QStringLiteral("REVOKE ALL ON ALL SEQUENCES IN SCHEMA public FROM %1").arg(role));
    dm.close();
    QString ignored;
    PgTestServer::admin(db.config, QStringLiteral("DROP ROLE %1").arg(role), &ignored);
}
