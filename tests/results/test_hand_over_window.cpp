#include "ResultsSupport.h"
#include "StoringConnection.h"

#include "AnsiText.h"
#include "BoardPage.h"
#include "DatabasePage.h"
#include "StorageNotice.h"
#include "TestMount.h"
#include "TestSupport.h"
#include "StationCore.h"
#include "TfrMain.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QGroupBox>

#include <memory>
#include <sys/stat.h>

namespace {

QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

// The station as it runs: settings, database and header file in the station directory, the
// main window wired to the link, and a finished test handed over by the link's signal.
class WindowHandOver : public ::testing::Test {
protected:
    QTemporaryDir tmp;
    QString dir;
    RecordingDialogs dialogs;
    FixedClock clock;
    std::unique_ptr<StationCore> core; // before the window, which presents it
    std::unique_ptr<TfrMain> w;
    QString db;
    QString protocols;
    std::vector<TestWriter::StoreResult> stored;

    // Lays out a station in where and starts it; with withDatabase false its database file is
    // missing at start-up.
    void start(const QString& where, bool withDatabase = true) {
        dir = where;
        db = QDir(dir).filePath(QStringLiteral("Mirvane.db"));
        protocols = QDir(dir).filePath(QStringLiteral("protocols"));
        writeFile(QDir(dir).filePath(QStringLiteral("mirvane.ini")),
                  "[Device]\nKalvexType=KLX-3500\n[Program]\nDatabaseEnabled=1\nPrintAct=1\nPCDateTime=1\n"
                  "ProtocolDir=" +
                      protocols.toUtf8() + "\n");
        writeFile(QDir(dir).filePath(QStringLiteral("Profile.dat")), "[Reg_1]\nName=Brake1\nPage=1\n");
        writeFile(QDir(dir).filePath(QStringLiteral("Titles.txt")),
                  readFile(QStringLiteral(MIRVANE_SOURCE_DIR "/tests/results/data/Titles-w30.txt")));
        QDir().mkpath(protocols);
        QString error;
        if (withDatabase) {
            ASSERT_TRUE(Database::create(db, &error)) << error.toStdString();
        }

        Station station;
        station.dir = dir;
        station.settingsFile = QDir(dir).filePath(QStringLiteral("mirvane.ini"));
        core = std::make_unique<StationCore>(station, clock);
        w = std::make_unique<TfrMain>(*core, dialogs, clock, QStringList{});
        QObject::connect(&w->core(), &StationCore::testStored,
                         [this](TestWriter::StoreResult r, int) { stored.push_back(r); });
        w->show();
        w->FormShow();
        ASSERT_EQ(w->dataModule().isConnected(), withDatabase);
        ASSERT_EQ(dialogs.messages.empty(), withDatabase);
    }

    // The link has fetched a three-axle test and hands it over; true when the hand-over came
    // back within the moment a file write takes (it never waits for the database).
    bool finishTest(uint16_t order = 42) {
        FetchedTest test;
        test.header = TestHeader({3082, 2564, 351, 15, 6, 2025, 0, 0, order, 0, 9, 12, 2026, 14, 5, 0, 0, 0, 0, 0, 0,
                                  0, 3, 0, 1});
        for (int a = 1; a <= 3; ++a)
            for (int j = 1; j <= 32; ++j)
                test.blocks[size_t(a - 1)][size_t(j - 1)] = static_cast<uint16_t>(100 * a + j);
        test.measured = 3;
        QElapsedTimer took;
        took.start();
        emit w->core().link.handOver(test);
        return took.elapsed() < 500;
    }
    QString protocolFile() const { return QDir(protocols).filePath(QStringLiteral("2026-12-09 14-05-07.txt")); }
    bool waitStored(size_t n, int ms = 15000) {
        return QTest::qWaitFor([&] { return stored.size() >= n; }, ms);
    }
    QString mark() const { return w->waitingMark()->isVisible() ? w->waitingMark()->text() : QString(); }
    QString outbox() const { return QDir(dir).filePath(QStringLiteral("Outbox")); }
    QStringList waitingFiles() const { return QDir(outbox()).entryList({QStringLiteral("*.test")}, QDir::Files); }
    std::vector<Dialogs::Message> messagesTitled(const QString& title) const {
        std::vector<Dialogs::Message> out;
        for (const Dialogs::Message& m : dialogs.messages)
            if (m.title == title)
                out.push_back(m);
        return out;
    }
};

// The database file is missing when the station starts: the operator is told so, the tests
// finished meanwhile wait in the outbox, and once the file is there they are stored and the
// database page comes back, with nobody restarting the station.
TEST_F(WindowHandOver, ADatabaseFileMissingAtStartUpKeepsTheTestsAndThePageComesBackWithTheFile) {
    StderrCapture err;
    start(tmp.path(), false);
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].title, QStringLiteral("Ошибка подключения к базе данных"));
    EXPECT_EQ(dialogs.messages[0].text, QStringLiteral("Не найден файл базы данных. Проверьте его месторасположение."));
    EXPECT_TRUE(dialogs.messages[0].detail.contains(QLatin1String("does not exist")));
    EXPECT_TRUE(dialogs.messages[0].detail.contains(outbox())) << dialogs.messages[0].detail.toStdString();
    EXPECT_FALSE(w->pages()->isTabVisible(1));

    EXPECT_TRUE(finishTest(42));
    EXPECT_EQ(waitingFiles().size(), 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !messagesTitled(StorageNotice::failureTitle()).empty(); }, 10000));
    EXPECT_TRUE(messagesTitled(StorageNotice::failureTitle())[0].text.contains(QLatin1String("does not exist")));
    EXPECT_EQ(mark(), QStringLiteral("Ожидают записи в базу данных: 1"));
    EXPECT_TRUE(err.text().contains(QLatin1String("finished tests wait in ") + outbox())) << err.text().toStdString();
    EXPECT_FALSE(QFile::exists(db)) << "the station made a database file of its own";

    QString error;
    ASSERT_TRUE(Database::create(db, &error)) << error.toStdString();
    ASSERT_TRUE(waitStored(1));
    EXPECT_EQ(stored, std::vector<TestWriter::StoreResult>{TestWriter::StoreResult::Stored});
    EXPECT_TRUE(waitingFiles().isEmpty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->pages()->isTabVisible(1); }, 10000));
    EXPECT_TRUE(w->core().settings.fDataBaseEnabled);
    EXPECT_TRUE(w->pages()->tabBar()->isVisible());
    EXPECT_TRUE(w->databasePage()->gbTests->title().contains(QLatin1String("09.12.2026 00:00:00")));
    QTest::keyClick(w.get(), Qt::Key_F12);
    EXPECT_EQ(w->pages()->currentIndex(), 1);
    ASSERT_TRUE(w->dataModule().waitForReads());
    EXPECT_EQ(w->dataModule().qrTests.rowCount(), 1);
}

// The outbox cannot take a finished test (a read-only or full directory) while the database is
// busy: the test is only in memory, and the operator is told exactly that, by a message, by the
// mark and by a question before the program closes. Once the directory takes files again the
// test is saved there, and it is stored when the database is free.
TEST_F(WindowHandOver, ATestTheOutboxCannotTakeIsSaidToBeUnsavedAndClosingAsksFirst) {
    start(tmp.path());
    StderrCapture err;
    QDir().mkpath(outbox());
    std::unique_ptr<TestMount> readOnly;
    if (::geteuid() == 0) {
        readOnly = TestMount::readOnly(outbox());
        if (!readOnly->unavailable.isEmpty())
            GTEST_SKIP() << "cannot make the outbox read-only for root: " << readOnly->unavailable.toStdString();
    } else {
        ASSERT_TRUE(QFile::setPermissions(outbox(), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    }
    OtherConnection other(db);
    other.exec(QStringLiteral("BEGIN IMMEDIATE"));

    EXPECT_TRUE(finishTest(42));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !messagesTitled(StorageNotice::unsavedTitle()).empty(); }, 5000));
    const QString text = messagesTitled(StorageNotice::unsavedTitle())[0].text;
    EXPECT_TRUE(text.startsWith(QStringLiteral("Испытание № 42 НЕ СОХРАНЕНО."))) << text.toStdString();
    EXPECT_TRUE(text.contains(QLatin1String("Read-only file system")) || text.contains(QLatin1String("Permission denied")))
        << text.toStdString();
    EXPECT_TRUE(mark().startsWith(QStringLiteral("НЕ СОХРАНЕНЫ: 1"))) << mark().toStdString();
    EXPECT_TRUE(err.text().contains(QLatin1String("test 42 is NOT saved"))) << err.text().toStdString();

    // Closing asks first; "No" leaves the station running.
    std::vector<Dialogs::Message> questions;
    dialogs.onMessage = [&](const Dialogs::Message& m) {
        if (!(m.buttons & Dialogs::No))
            return int(Dialogs::Ok);
        questions.push_back(m);
        return int(Dialogs::No);
    };
    EXPECT_FALSE(w->close());
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0].title, StorageNotice::unsavedTitle());
    EXPECT_EQ(questions[0].defaultButton, Dialogs::No);
    EXPECT_TRUE(questions[0].text.contains(QStringLiteral("№ 42"))) << questions[0].text.toStdString();
    EXPECT_TRUE(w->isVisible());
    EXPECT_TRUE(w->core().link.tmPort.isActive());

    // The directory takes files again: the test is saved there without anyone doing anything.
    readOnly.reset();
    QFile::setPermissions(outbox(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    ASSERT_TRUE(QTest::qWaitFor([&] { return waitingFiles().size() == 1; }, 10000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !mark().contains(QLatin1String("НЕ СОХРАНЕНЫ")); }, 2000));
    EXPECT_EQ(w->core().storage.status().unsaved, 0);
    EXPECT_TRUE(stored.empty());

    other.exec(QStringLiteral("ROLLBACK"));
    ASSERT_TRUE(waitStored(1));
    EXPECT_TRUE(waitingFiles().isEmpty());
    EXPECT_EQ(OtherConnection(db).count(QStringLiteral("Axles")), 3);
    // Nothing unsaved: the program closes without asking.
    EXPECT_TRUE(w->close());
    EXPECT_EQ(questions.size(), 1u);
}

TEST_F(WindowHandOver, StoresTheTestWritesTheProtocolAndKeepsItInTheMemo) {
    start(tmp.path());
    EXPECT_TRUE(finishTest());
    const QByteArray file = readFile(protocolFile());
    ASSERT_FALSE(file.isEmpty());
    EXPECT_EQ(w->board()->mmData->toPlainText() + QStringLiteral("\n"),
              AnsiText::decode(file).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));

    ASSERT_TRUE(waitStored(1));
    EXPECT_EQ(stored, std::vector<TestWriter::StoreResult>{TestWriter::StoreResult::Stored});
    OtherConnection other(db);
    EXPECT_EQ(other.rows(QStringLiteral("SELECT OrderNumber, KalvexType FROM Tests")),
              (std::vector<QVariantList>{{42, QStringLiteral("KLX-3500")}}));
    EXPECT_EQ(other.count(QStringLiteral("Axles")), 3);
    EXPECT_TRUE(dialogs.messages.empty());
    EXPECT_TRUE(mark().isEmpty());
}

TEST_F(WindowHandOver, ALockedDatabaseIsToldOncePerOutageWithASteadyMarkAndItsTestsAreStoredAfterwards) {
    start(tmp.path());
    StderrCapture err;
    const QRect board = w->board()->geometry();
    {
        // Another program holds a write transaction on the file while two tests finish.
        OtherConnection other(db);
        other.exec(QStringLiteral("BEGIN IMMEDIATE"));
        other.exec(QStringLiteral("INSERT INTO Tests (OrderNumber) VALUES (999)"));

        EXPECT_TRUE(finishTest(42)) << "the hand-over waited";
        EXPECT_TRUE(dialogs.messages.empty()) << "no message box inside the hand-over";
        EXPECT_FALSE(readFile(protocolFile()).isEmpty());

        ASSERT_TRUE(QTest::qWaitFor([&] { return !dialogs.messages.empty(); }, 10000));
        const Dialogs::Message& m = dialogs.messages[0];
        EXPECT_EQ(m.icon, Dialogs::Icon::Error);
        EXPECT_EQ(m.title, QStringLiteral("Ошибка записи в базу данных"));
        EXPECT_TRUE(m.text.startsWith(QStringLiteral("Испытание № 42 не сохранено в базе данных.")))
            << m.text.toStdString();
        EXPECT_TRUE(m.text.contains(QLatin1String("locked"))) << m.text.toStdString();
        EXPECT_EQ(mark(), QStringLiteral("Ожидают записи в базу данных: 1"));
        EXPECT_TRUE(err.text().contains(QLatin1String("test 42 waits to be stored"))) << err.text().toStdString();

        // The mark sits in the tab bar's row: the board keeps its place and size.
        EXPECT_EQ(w->board()->geometry(), board);
        const QRect markAt(w->waitingMark()->mapTo(w.get(), QPoint(0, 0)), w->waitingMark()->size());
        const QRect tabs(w->pages()->tabBar()->mapTo(w.get(), QPoint(0, 0)), w->pages()->tabBar()->size());
        EXPECT_LE(markAt.bottom(), tabs.bottom());
        EXPECT_FALSE(markAt.intersects(tabs)) << "the mark covers a page tab";
        // To look at it: MIRVANE_KEEP_SHOTS keeps a screenshot in the build directory.
        if (qEnvironmentVariableIsSet("MIRVANE_KEEP_SHOTS"))
            w->grab().save(QStringLiteral(MIRVANE_BINARY_DIR "/tests/waiting-mark.png"));

        // A second test in the same outage: counted by the mark, no second message.
        clock.t = clock.t.addSecs(60);
        EXPECT_TRUE(finishTest(43));
        QTest::qWait(2500);
        EXPECT_EQ(dialogs.messages.size(), 1u);
        EXPECT_EQ(mark(), QStringLiteral("Ожидают записи в базу данных: 2"));
        EXPECT_TRUE(stored.empty());
        other.exec(QStringLiteral("ROLLBACK"));
    }
    // The lock is gone: both tests are stored, in order, with no one doing anything.
    ASSERT_TRUE(waitStored(2));
    OtherConnection after(db);
    EXPECT_EQ(after.rows(QStringLiteral("SELECT OrderNumber FROM Tests ORDER BY id")),
              (std::vector<QVariantList>{{42}, {43}}));
    EXPECT_EQ(after.count(QStringLiteral("Axles")), 6);
    EXPECT_TRUE(QTest::qWaitFor([&] { return mark().isEmpty(); }, 2000));
    EXPECT_EQ(dialogs.messages.size(), 1u);
    EXPECT_TRUE(err.text().contains(QLatin1String("the database took every waiting test"))) << err.text().toStdString();

    // A new outage is told again.
    after.exec(QStringLiteral("BEGIN IMMEDIATE"));
    clock.t = clock.t.addSecs(60);
    EXPECT_TRUE(finishTest(44));
    EXPECT_TRUE(QTest::qWaitFor([&] { return dialogs.messages.size() == 2; }, 10000));
    after.exec(QStringLiteral("ROLLBACK"));
    EXPECT_TRUE(waitStored(3));
}

TEST_F(WindowHandOver, EveryReasonAProtocolWasNotWrittenGoesToTheErrorOutputAndTheOperatorIsToldOnce) {
    start(tmp.path());
    StderrCapture err;
    // A FIFO at Titles.txt that nobody writes into: the hand-over must not wait for it.
    const QString titles = QDir(dir).filePath(QStringLiteral("Titles.txt"));
    const QByteArray goodTitles = readFile(titles);
    QFile::remove(titles);
    ASSERT_EQ(::mkfifo(QFile::encodeName(titles).constData(), 0644), 0);
    EXPECT_TRUE(finishTest(42));
    clock.t = clock.t.addSecs(60);
    EXPECT_TRUE(finishTest(43));
    QCoreApplication::processEvents();
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].title, QStringLiteral("Ошибка записи протокола"));
    EXPECT_TRUE(dialogs.messages[0].text.startsWith(QStringLiteral("Протокол испытания № 42 не записан.")))
        << dialogs.messages[0].text.toStdString();
    EXPECT_TRUE(dialogs.messages[0].text.contains(QLatin1String("not a regular file")));
    for (const char* line : {"the protocol of test 42 was not written", "the protocol of test 43 was not written"})
        EXPECT_TRUE(err.text().contains(QLatin1String(line))) << line << "\n" << err.text().toStdString();
    EXPECT_TRUE(QDir(protocols).isEmpty());
    // The tests themselves are stored all the same.
    EXPECT_TRUE(waitStored(2));

    // Written again, and then a directory that is gone: told again.
    QFile::remove(titles);
    writeFile(titles, goodTitles);
    clock.t = clock.t.addSecs(60);
    EXPECT_TRUE(finishTest(44));
    QCoreApplication::processEvents();
    EXPECT_EQ(dialogs.messages.size(), 1u);
    ASSERT_TRUE(QDir(protocols).removeRecursively());
    clock.t = clock.t.addSecs(60);
    EXPECT_TRUE(finishTest(45));
    QCoreApplication::processEvents();
    ASSERT_EQ(dialogs.messages.size(), 2u);
    EXPECT_TRUE(dialogs.messages[1].text.contains(protocols)) << dialogs.messages[1].text.toStdString();
}

TEST_F(WindowHandOver, AFullDiskKeepsTheTestUntilThereIsSpaceAndNeverLeavesAnEmptyOrCutProtocol) {
    const QString disk = tmp.filePath(QStringLiteral("disk"));
    QDir().mkpath(disk);
    const std::unique_ptr<TestMount> mount = TestMount::tmpfs(disk, QStringLiteral("2m"));
    if (!mount->unavailable.isEmpty())
        GTEST_SKIP() << "no tmpfs of the test's own: " << mount->unavailable.toStdString();
    start(disk);
    StderrCapture err;
    // A good protocol of the same second is there already; then the disk fills up.
    writeFile(protocolFile(), "a good protocol");
    const QString filler = QDir(dir).filePath(QStringLiteral("filler"));
    {
        QFile f(filler);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        const QByteArray block(64 * 1024, 'x');
        while (f.write(block) == block.size() && f.flush()) {
        }
    }

    EXPECT_TRUE(finishTest(42));
    QCoreApplication::processEvents();
    EXPECT_EQ(readFile(protocolFile()), QByteArray("a good protocol"));
    EXPECT_EQ(QDir(protocols).entryList(QDir::Files | QDir::Hidden), QStringList{QFileInfo(protocolFile()).fileName()})
        << "a temporary or cut file was left";
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialogs.messages.size() >= 2; }, 10000));
    EXPECT_TRUE(err.text().contains(QLatin1String("No space left on device"))) << err.text().toStdString();
    EXPECT_TRUE(err.text().contains(QLatin1String("the protocol of test 42 was not written")));
    EXPECT_TRUE(mark().endsWith(QStringLiteral(": 1"))) << mark().toStdString();
    // The outbox is on the full disk too: the test is said to be unsaved, not kept.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !messagesTitled(StorageNotice::unsavedTitle()).empty(); }, 5000));
    EXPECT_TRUE(messagesTitled(StorageNotice::unsavedTitle())[0].text.contains(QLatin1String("No space left")));
    EXPECT_TRUE(mark().startsWith(QStringLiteral("НЕ СОХРАНЕНЫ: 1"))) << mark().toStdString();
    EXPECT_TRUE(stored.empty());

    // Space again: the test is stored, once, with its axles.
    QFile::remove(filler);
    ASSERT_TRUE(waitStored(1));
    EXPECT_EQ(stored, std::vector<TestWriter::StoreResult>{TestWriter::StoreResult::Stored});
    {
        OtherConnection other(db);
        EXPECT_EQ(other.rows(QStringLiteral("SELECT OrderNumber FROM Tests")), (std::vector<QVariantList>{{42}}));
        EXPECT_EQ(other.count(QStringLiteral("Axles")), 3);
    }
    clock.t = clock.t.addSecs(1);
    EXPECT_TRUE(finishTest(43));
    EXPECT_TRUE(readFile(QDir(protocols).filePath(QStringLiteral("2026-12-09 14-05-08.txt"))).startsWith("   "));
    EXPECT_TRUE(waitStored(2));
    w.reset();
    core.reset();
}

TEST(CreateDatabaseSwitch, MakesAnEmptyStationDatabaseWithoutADisplayAndNeverOverwrites) {
    QTemporaryDir dir;
    auto run = [](const QStringList& args) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.remove(QStringLiteral("MIRVANE_STATION_DIR"));
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(MIRVANE_BINARY_DIR "/app/mirvane"), args);
        EXPECT_TRUE(p.waitForFinished(20000));
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    };
    const QString explicitPath = dir.filePath(QStringLiteral("elsewhere.db"));
    EXPECT_EQ(run({QStringLiteral("--create-database"), explicitPath}), 0);
    EXPECT_EQ(run({QStringLiteral("--station-dir"), dir.path(), QStringLiteral("--create-database")}), 0);
    for (const QString& path : {explicitPath, dir.filePath(QStringLiteral("Mirvane.db"))}) {
        StoringConnection dm;
        ASSERT_TRUE(dm.DatabaseConnect(path)) << path.toStdString();
        TestRecord t;
        t.testTime = QDateTime(QDate(2026, 12, 9), QTime(10, 0));
        EXPECT_EQ(dm.TableTestsStore(t), TestWriter::StoreResult::Stored);
    }
    const QByteArray before = readFile(explicitPath);
    EXPECT_EQ(run({QStringLiteral("--create-database"), explicitPath}), 1);
    EXPECT_EQ(readFile(explicitPath), before);
}
