// The whole station against the simulated stand while its PostgreSQL server comes and goes:
// polling goes on through every fault and every test the stand serves is stored, once and
// word for word, without anyone restarting the station. The replies per second kept through
// each fault are measured by bench/db_faults; here the poll must merely not stop.

#include "DatabasePage.h"
#include "PgTestServer.h"
#include "StationRig.h"

#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// A rate the poll never falls to while it runs, even on a loaded machine; a poll that waits
// for the database shows 0.
constexpr int StillPolling = 15;

int lowest(const std::vector<int>& rates) {
    return rates.empty() ? 0 : *std::min_element(rates.begin(), rates.end());
}

class PostgresFaults : public ::testing::Test {
protected:
    std::unique_ptr<PgTestServer::PrivateServer> server;
    QTemporaryDir dir;
    StationRig rig;

    void SetUp() override {
        server = std::make_unique<PgTestServer::PrivateServer>();
        if (!server->database)
            GTEST_SKIP() << server->why.toStdString();
        QString error;
        ASSERT_TRUE(Database::create(*server->database, &error)) << error.toStdString();
        ASSERT_FALSE(rig.sim.slavePath.isEmpty());
        ASSERT_TRUE(rig.start(dir.path(), *server->database)) << "the station never heard the stand";
        // A first test stored the ordinary way.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !rig.stored.empty(); }, 20000));
    }
};

} // namespace

// The server and the backend serving the station stopped with SIGSTOP for 20 s, as a hung
// server or a cable cut without a reset: the tests finished meanwhile wait, the operator is
// told once, and after SIGCONT everything is stored. The operator opens the database page
// meanwhile: its read runs on a thread of its own, so the poll goes on through it; the page
// says that it is reading, then that it could not read.
TEST_F(PostgresFaults, AServerStoppedFor20sStopsNeitherThePollNorTheTestsAndThePageReadGivesUp) {
    const size_t before = rig.stored.size();
    ASSERT_TRUE(server->run("stall"));
    const qint64 stalled = rig.now();
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.served().size() > before + 1; }, 15000));

    QTest::keyClick(rig.w.get(), Qt::Key_F12);
    QLabel* reading = rig.w->databasePage()->lbReading;
    EXPECT_TRUE(QTest::qWaitFor([&] { return reading->isVisible(); }, 2000));
    EXPECT_EQ(reading->text(), QStringLiteral("Чтение базы данных…"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.dialogs.messages.size() >= 2; }, 10000));
    bool pageTold = false, storeTold = false;
    for (const Dialogs::Message& m : rig.dialogs.messages) {
        pageTold |= m.title == QStringLiteral("Ошибка чтения базы данных");
        storeTold |= m.title == QStringLiteral("Ошибка записи в базу данных");
    }
    EXPECT_TRUE(pageTold && storeTold);
    EXPECT_TRUE(QTest::qWaitFor([&] { return reading->text() == QStringLiteral("Испытания не прочитаны из базы данных"); },
                                10000))
        << reading->text().toStdString();
    EXPECT_TRUE(reading->isVisible());
    QTest::keyClick(rig.w.get(), Qt::Key_F11);
    EXPECT_TRUE(rig.w->waitingMark()->isVisible());

    QTest::qWait(int(std::max<qint64>(0, 20000 - (rig.now() - stalled))));
    const qint64 resumed = rig.now();
    // Every second of the stall, the page's read among them.
    const std::vector<int> rates = rig.rates(stalled, resumed);
    ASSERT_TRUE(server->run("resume"));
    const size_t servedInStall = rig.served().size();
    EXPECT_GE(lowest(rates), StillPolling) << "replies per second while the server was stopped";
    EXPECT_EQ(rig.stored.size(), before) << "stored while the server was stopped";

    ASSERT_TRUE(rig.waitStored(30000));
    EXPECT_GE(servedInStall, before + 2);
    EXPECT_EQ(rig.check(), QStringList());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !rig.w->waitingMark()->isVisible(); }, 2000));
    int storeMessages = 0;
    for (const Dialogs::Message& m : rig.dialogs.messages)
        storeMessages += m.title == QStringLiteral("Ошибка записи в базу данных");
    EXPECT_EQ(storeMessages, 1);
}

// The server shut down for 8 s and started again: the station finds it again by itself.
TEST_F(PostgresFaults, AServerShutDownAndStartedAgainGetsEveryTestServedMeanwhile) {
    const size_t before = rig.served().size();
    ASSERT_TRUE(server->run("down"));
    const qint64 down = rig.now();
    QTest::qWait(8000);
    const std::vector<int> rates = rig.rates(down, rig.now());
    ASSERT_TRUE(server->run("up"));
    EXPECT_GE(lowest(rates), StillPolling);
    EXPECT_GE(rig.served().size(), before + 1) << "no test finished while the server was down";
    ASSERT_TRUE(rig.waitStored(30000));
    EXPECT_EQ(rig.check(), QStringList());
}

// The server is away when the station starts: shut down, or stopped with SIGSTOP so that the
// first connection waits out its time-out. The station tells the operator, polls on, keeps the
// tests the stand serves meanwhile in its outbox, and stores every one of them once the server
// is back 20 s later; the database page comes back with it. Nobody restarts the station.
class PostgresAwayAtStartUp : public ::testing::TestWithParam<std::pair<const char*, const char*>> {};

TEST_P(PostgresAwayAtStartUp, EveryTestServedBeforeItComesBackIsStoredOnceWithoutARestart) {
    PgTestServer::PrivateServer server;
    if (!server.database)
        GTEST_SKIP() << server.why.toStdString();
    QString error;
    ASSERT_TRUE(Database::create(*server.database, &error)) << error.toStdString();
    QTemporaryDir dir;
    StationRig rig;
    ASSERT_FALSE(rig.sim.slavePath.isEmpty());
    const auto [away, back] = GetParam();
    ASSERT_TRUE(server.run(away));
    ASSERT_TRUE(rig.start(dir.path(), *server.database)) << "the station never heard the stand";
    const qint64 started = rig.now();
    ASSERT_FALSE(rig.dialogs.messages.empty());
    EXPECT_EQ(rig.dialogs.messages[0].title, QStringLiteral("Ошибка подключения к базе данных"));
    EXPECT_TRUE(rig.dialogs.messages[0].text.startsWith(QStringLiteral("Нет связи с сервером базы данных")))
        << rig.dialogs.messages[0].text.toStdString();
    EXPECT_FALSE(rig.w->pages()->isTabVisible(1));

    QTest::qWait(20000);
    const std::vector<int> rates = rig.rates(started, rig.now());
    const size_t served = rig.served().size();
    EXPECT_GE(served, 2u) << "no tests finished while the server was away";
    EXPECT_TRUE(rig.stored.empty());
    EXPECT_TRUE(rig.w->waitingMark()->isVisible());
    ASSERT_TRUE(server.run(back));
    EXPECT_GE(lowest(rates), StillPolling) << "replies per second while the server was away";

    ASSERT_TRUE(rig.waitStored(30000));
    EXPECT_EQ(rig.check(), QStringList());
    EXPECT_TRUE(QTest::qWaitFor([&] { return rig.w->pages()->isTabVisible(1); }, 10000));
    EXPECT_TRUE(rig.w->core().settings.fDataBaseEnabled);
}

INSTANTIATE_TEST_SUITE_P(Faults, PostgresAwayAtStartUp,
                         ::testing::Values(std::pair{"down", "up"}, std::pair{"stall", "resume"}),
                         [](const auto& info) { return std::string(info.param.first) == "down" ? "ShutDown" : "Stalled"; });
