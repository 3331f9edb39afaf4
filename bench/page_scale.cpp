// The database page at a centre's scale, on SQLite files of 50 000, 200 000 and 1 000 000 tests
// (a test every minute, three stands):
//   - the time from applying the range to the first rows painted, from an empty list and again
//     with the current test at the end of the list (its place is counted first);
//   - the page's memory: the process's resident memory after the range was applied and looked
//     through (the end, a find, rows far apart) less that before it, each size in a process of
//     its own so that one size's heap does not hide another's;
//   - in the largest file, a find of a registration number stored on the last test alone, and of
//     one nobody has (every test looked at), from the first row;
//   - the stand's replies per second (the simulated stand on a pseudo-terminal, the whole station
//     in this process) while the operator applies the largest range and goes to its end, and
//     while the page opens on a PostgreSQL server stopped with SIGSTOP (tests/support/pg_server.sh).
//
//   bench_page_scale [SIZE...]       default 50000 200000 1000000
//
// The files are made under $MIRVANE_BENCH_DIR, else the system's temporary directory. Runs
// offscreen unless QT_QPA_PLATFORM says otherwise.

#include "DatabasePage.h"
#include "ManyTests.h"
#include "PgTestServer.h"
#include "RecordView.h"
#include "StationRig.h"
#include "TestsGrid.h"
#include "TestsGridModel.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QScrollArea>
#include <QSqlError>
#include <QSqlQuery>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <numeric>

namespace {

const QDateTime First(QDate(2024, 1, 1), QTime(0, 0));
constexpr int MinutesApart = 1;
constexpr int Stands = 3;
const QString Unique = QStringLiteral("О999ОО99");

QDateTime lastOf(qint64 n) {
    return ManyTests::timeOf(First, n, MinutesApart);
}

double residentMiB() {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return 0;
}

double median(std::vector<double> v) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// A SQLite file of n tests, the last one with a registration number of its own. (Not analysed:
// a station never does.)
bool makeFile(const QString& path, qint64 n) {
    if (QFileInfo::exists(path))
        return true;
    QString error;
    if (!Database::create(path, &error)) {
        std::fprintf(stderr, "cannot create %s: %s\n", qPrintable(path), qPrintable(error));
        return false;
    }
    QElapsedTimer t;
    t.start();
    bool ok = false;
    {
        QSqlDatabase db = addConnection(DatabaseConfig::sqlite(path), QStringLiteral("fill"));
        ok = db.open();
        QSqlQuery q(db);
        ok = ok && q.exec(QStringLiteral("PRAGMA journal_mode = WAL")) && db.transaction() &&
             q.exec(ManyTests::insert(DatabaseConfig::Engine::SQLite, n, First, MinutesApart, Stands)) &&
             q.exec(QStringLiteral("UPDATE Tests SET CarNumber = '%1' WHERE OrderNumber = %2").arg(Unique).arg(n)) &&
             db.commit();
        if (!ok)
            std::fprintf(stderr, "cannot fill %s: %s\n", qPrintable(path), qPrintable(q.lastError().text()));
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("fill"));
    std::fprintf(stderr, "made %s: %lld tests in %.1f s\n", qPrintable(path), static_cast<long long>(n),
                 double(t.elapsed()) / 1000.0);
    return ok;
}

class NoDialogs final : public Dialogs {
public:
    int message(QWidget*, const Message&) override { return Ok; }
    int exec(QDialog&) override { return 0; }
};

// Runs the event loop until done() holds, at most ms; false when it never did.
template <typename Done>
bool until(Done done, int ms = 30000) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (!done())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 1);
    }
    return true;
}

// One size, in a process of its own: prints "figures N first_empty_ms first_at_end_ms
// rss_delta_mib find_ms find_none_ms held_blocks find_any_part_ms find_middle_ms" on stdout.
int pageCase(const DatabaseConfig& config, qint64 n) {
    TdmMain dm;
    NoDialogs dialogs;
    DatabasePage page(dm, dialogs);
    if (!dm.DatabaseConnect(config)) {
        std::fprintf(stderr, "cannot open %s: %s\n", qPrintable(config.describe()), qPrintable(dm.lastError()));
        return 1;
    }
    page.resize(1280, 760);
    page.show();
    const QDateTime empty = First.addDays(-2);
    page.setRange(empty, empty);
    if (!dm.waitForReads())
        return 1;
    QCoreApplication::processEvents();
    page.repaint();
    const double before = residentMiB();
    TestsModel& list = dm.qrTests;
    TestsGrid& grid = *page.grTests;

    // From the range applied to its list's first rows painted: the list's read is the first to
    // end after it (nothing else is under way when it is applied).
    auto firstRows = [&] {
        bool listRead = false;
        const QMetaObject::Connection c = QObject::connect(&dm, &TdmMain::readDone, [&] { listRead = true; });
        QElapsedTimer t;
        t.start();
        page.setRange(First, lastOf(n));
        const bool in = until([&] { return listRead; });
        QObject::disconnect(c);
        if (!in || list.rowCount() == 0 || !list.holds(std::max(0, list.currentRow())))
            return -1.0;
        grid.viewport()->repaint();
        const double ms = double(t.nsecsElapsed()) / 1e6;
        dm.waitForReads();
        return ms;
    };
    std::vector<double> fromEmpty, atEnd;
    for (int i = 0; i < 7; ++i) {
        page.setRange(empty, empty);
        dm.waitForReads();
        QCoreApplication::processEvents();
        fromEmpty.push_back(firstRows());
    }
    // The current test at the end: a reopen counts the tests before it.
    dm.waitForReads();
    QCoreApplication::processEvents();
    grid.setFocus();
    for (int i = 0; i < 5; ++i) {
        QTest::keyClick(&grid, Qt::Key_End, Qt::ControlModifier);
        dm.waitForReads();
        QCoreApplication::processEvents();
        if (list.currentRow() != n - 1) {
            std::fprintf(stderr, "Ctrl+End went to row %d of %lld\n", list.currentRow(), static_cast<long long>(n));
            return 1;
        }
        atEnd.push_back(firstRows());
    }

    // Finds from a row (the first: Ctrl+Home): the last test's number, one nobody has, and from
    // the middle of the list a number a few thousand tests on (the most a found test's place
    // costs: half the list counted).
    auto findFrom = [&](int start, const QString& pattern, int expected, TestsFindDialog::Match match) {
        if (start == 0)
            QTest::keyClick(&grid, Qt::Key_Home, Qt::ControlModifier);
        else
            grid.setCurrentIndex(grid.gridModel()->index(start, 0));
        dm.waitForReads();
        QCoreApplication::processEvents();
        TestsFindDialog::Options o;
        o.pattern = pattern;
        o.column = grid.gridModel()->gridColumn(QStringLiteral("CarNumber"));
        o.match = match;
        o.direction = match == TestsFindDialog::Match::Whole ? TestsFindDialog::Direction::Down
                                                             : TestsFindDialog::Direction::All;
        int got = -3;
        QElapsedTimer t;
        t.start();
        dm.findTest(DatabasePage::dialogFind(*grid.gridModel(), o), [&](int row) {
            got = row;
            if (row >= 0)
                grid.setCurrentIndex(grid.gridModel()->index(row, o.column));
        });
        until([&] { return got != -3; });
        grid.viewport()->repaint();
        const double ms = double(t.nsecsElapsed()) / 1e6;
        dm.waitForReads();
        if (got != expected)
            std::fprintf(stderr, "find '%s' gave row %d, not %d\n", qPrintable(pattern), got, expected);
        return got == expected ? ms : -1.0;
    };
    // The whole field, and any part of it (the find dialog's own choice) with its direction "all".
    // Row r is test r + 1; a number comes again every 9000 tests.
    std::vector<double> find, findNone, findAnyPart, findMiddle;
    const int middle = int(n / 2);
    for (int i = 0; i < 5; ++i) {
        find.push_back(findFrom(0, Unique, int(n - 1), TestsFindDialog::Match::Whole));
        findNone.push_back(findFrom(0, QStringLiteral("Ж000ЖЖ00"), -1, TestsFindDialog::Match::Whole));
        findAnyPart.push_back(findFrom(0, Unique.toLower(), int(n - 1), TestsFindDialog::Match::AnyPart));
        findMiddle.push_back(findFrom(middle, ManyTests::carNumber(middle + 4001), middle + 4000,
                                      TestsFindDialog::Match::Whole));
    }
    // Rows far apart, as a scroll bar dragged about.
    for (int i = 1; i <= 40; ++i) {
        grid.setCurrentIndex(grid.gridModel()->index(int(n * i / 41), 0));
        dm.waitForReads();
        grid.viewport()->repaint();
        QCoreApplication::processEvents();
    }
    dm.waitForReads();
    QCoreApplication::processEvents();
    const double after = residentMiB();
    std::printf("figures %lld %.1f %.1f %.1f %.1f %.1f %.1f %d %.1f %.1f\n", static_cast<long long>(n),
                median(fromEmpty), *std::max_element(fromEmpty.begin(), fromEmpty.end()), median(atEnd), after - before,
                median(find), median(findNone), list.heldBlocks(), median(findAnyPart), median(findMiddle));
    std::fprintf(stderr, "resident %.1f MiB before the range, %.1f MiB after\n", before, after);
    return 0;
}

int lowest(const std::vector<int>& v) {
    return v.empty() ? 0 : *std::min_element(v.begin(), v.end());
}
double mean(const std::vector<int>& v) {
    return v.empty() ? 0 : std::accumulate(v.begin(), v.end(), 0.0) / double(v.size());
}

// The stand's replies per second while the operator applies the range of the whole file and
// goes to its end, then finds the last test's number.
void standWhileApplying(const QString& dir, qint64 n) {
    StationRig rig;
    if (!rig.start(dir, DatabaseConfig::sqlite(QDir(dir).filePath(QStringLiteral("Mirvane.db"))))) {
        std::printf("replies while a range of %lld is applied: FAILED, the station never heard the stand\n",
                    static_cast<long long>(n));
        return;
    }
    QTest::qWait(3000);
    const qint64 from = rig.now();
    QTest::keyClick(rig.w.get(), Qt::Key_F12);
    DatabasePage& page = *rig.w->databasePage();
    rig.w->dataModule().waitForReads();
    bool listRead = false;
    const QMetaObject::Connection c =
        QObject::connect(&rig.w->dataModule(), &TdmMain::readDone, [&] { listRead = true; });
    QElapsedTimer t;
    t.start();
    page.setRange(First, lastOf(n));
    until([&] { return listRead; });
    const qint64 firstRows = t.elapsed();
    QObject::disconnect(c);
    QTest::qWait(1000);
    QTest::keyClick(page.grTests, Qt::Key_End, Qt::ControlModifier);
    QTest::qWait(1000);
    QTest::keyClick(page.grTests, Qt::Key_Home, Qt::ControlModifier);
    QTest::qWait(500);
    page.refresh();
    QTest::qWait(3000);
    const qint64 to = rig.now();
    const std::vector<int> rates = rig.rates(from, to);
    std::printf("replies/s while a range of %lld tests is applied (first rows after %lld ms), scrolled to its end "
                "and back and read again: mean %.1f, lowest second %d over %zu s (goal: no second below 24)\n",
                static_cast<long long>(n), static_cast<long long>(firstRows), mean(rates), lowest(rates),
                rates.size());
    std::fflush(stdout);
}

// The stand's replies per second while the page opens on a PostgreSQL server stopped with
// SIGSTOP, and what the page says.
void standWhilePageOnStalledServer() {
    PgTestServer::PrivateServer server;
    QString why;
    if (!server.database || !Database::create(*server.database, &why)) {
        std::printf("replies/s while the page opens on a stopped PostgreSQL: skipped: %s\n",
                    qPrintable(server.database ? why : server.why));
        return;
    }
    QTemporaryDir dir;
    StationRig rig;
    if (!rig.start(dir.path(), *server.database)) {
        std::printf("replies/s while the page opens on a stopped PostgreSQL: FAILED, the station never heard the "
                    "stand\n");
        return;
    }
    QTest::qWait(3000);
    server.run("stall");
    const qint64 from = rig.now();
    QElapsedTimer t;
    t.start();
    QTest::keyClick(rig.w.get(), Qt::Key_F12);
    const qint64 keyMs = t.elapsed();
    DatabasePage& page = *rig.w->databasePage();
    QString seen;
    QElapsedTimer watch;
    watch.start();
    while (watch.elapsed() < 12000) {
        QTest::qWait(100);
        const QString text = page.lbReading->isVisible() ? page.lbReading->text() : QString();
        if (!text.isEmpty() && !seen.endsWith(text))
            seen += (seen.isEmpty() ? QString() : QStringLiteral(" → ")) + text;
    }
    const std::vector<int> rates = rig.rates(from, rig.now());
    server.run("resume");
    std::printf("replies/s while the page opens on a PostgreSQL server stopped with SIGSTOP (12 s): mean %.1f, "
                "lowest second %d; F12 returned after %lld ms; the page said: %s\n",
                mean(rates), lowest(rates), static_cast<long long>(keyMs), qPrintable(seen));
    std::fflush(stdout);
}

// Runs one size's figures in a child process and prints them; false when a goal was missed.
// firstDelta: the first size's page memory, which the others' are held to.
bool figures(const QString& engine, const QStringList& childArgs, qint64 n, double* firstDelta) {
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), childArgs);
    child.waitForFinished(600000);
    const QStringList f = QString::fromLatin1(child.readAllStandardOutput()).trimmed().split(QLatin1Char(' '));
    if (f.size() < 11 || f[0] != QLatin1String("figures")) {
        std::printf("%-10s %lld: FAILED\n", qPrintable(engine), static_cast<long long>(n));
        return false;
    }
    const double delta = f[5].toDouble();
    if (*firstDelta < 0)
        *firstDelta = delta;
    std::printf("%-10s %-9lld %8.1f / %-8.1f %12.1f %14.1f %12.1f %10.1f %12.1f %11.1f\n", qPrintable(engine),
                static_cast<long long>(n), f[2].toDouble(), f[3].toDouble(), f[4].toDouble(), delta, f[6].toDouble(),
                f[7].toDouble(), f[9].toDouble(), f[10].toDouble());
    std::fflush(stdout);
    return f[2].toDouble() >= 0 && f[2].toDouble() < 200 && f[4].toDouble() >= 0 && f[4].toDouble() < 200 &&
           delta - *firstDelta <= 20 && f[6].toDouble() >= 0 && f[6].toDouble() < 200 && f[9].toDouble() >= 0 &&
           f[9].toDouble() < 200 && f[10].toDouble() >= 0 && f[10].toDouble() < 200;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QStringList args = QCoreApplication::arguments().mid(1);
    if (args.size() == 3 && args[0] == QLatin1String("--page"))
        return pageCase(DatabaseConfig::sqlite(args[1]), args[2].toLongLong());
    if (args.size() == 6 && args[0] == QLatin1String("--page-pg")) {
        DatabaseConfig c;
        c.engine = DatabaseConfig::Engine::PostgreSQL;
        c.host = args[1];
        c.port = args[2].toInt();
        c.name = args[3];
        c.user = args[4];
        return pageCase(c, args[5].toLongLong());
    }

    std::vector<qint64> sizes;
    for (const QString& a : args)
        sizes.push_back(a.toLongLong());
    if (sizes.empty())
        sizes = {50000, 200000, 1000000};
    const QDir base(qEnvironmentVariable("MIRVANE_BENCH_DIR", QDir::tempPath()));
    std::printf("first rows: from an empty list; at the end: the range applied again with the current test\n"
                "last; find: the last test's registration number from the first row, the whole field; find\n"
                "none: a number nobody has; any part: the last test's number in small letters, any part of\n"
                "the field, all directions (the find dialog's own choices); middle: from the middle row, a\n"
                "number 4000 tests on (half the list counted to place it)\n");
    std::printf("engine     tests     first rows median/max ms   at the end ms   page memory MiB   find ms   find none ms   any part ms   middle ms\n");
    double firstDelta = -1;
    bool met = true;
    for (qint64 n : sizes) {
        const QString dir = base.filePath(QStringLiteral("mirvane-page-%1").arg(n));
        QDir().mkpath(dir);
        const QString file = QDir(dir).filePath(QStringLiteral("Mirvane.db"));
        if (!makeFile(file, n))
            return 1;
        met = figures(QStringLiteral("SQLite"), {QStringLiteral("--page"), file, QString::number(n)}, n, &firstDelta) && met;
    }
    // A centre's database: the largest size on PostgreSQL (analysed, as its autovacuum does).
    const qint64 largest = *std::max_element(sizes.begin(), sizes.end());
    {
        PgTestServer::PrivateServer server;
        QString why;
        if (!server.database || !Database::create(*server.database, &why)) {
            std::printf("PostgreSQL: skipped: %s\n", qPrintable(server.database ? why : server.why));
        } else {
            const DatabaseConfig& c = *server.database;
            QElapsedTimer t;
            t.start();
            {
                QSqlDatabase db = addConnection(c, QStringLiteral("fill"));
                QSqlQuery q(db);
                const bool ok =
                    db.open() && q.exec(ManyTests::insert(c.engine, largest, First, MinutesApart, Stands)) &&
                    q.exec(QStringLiteral("UPDATE Tests SET CarNumber = '%1' WHERE OrderNumber = %2").arg(Unique).arg(largest)) &&
                    q.exec(QStringLiteral("VACUUM ANALYZE Tests"));
                if (!ok)
                    std::fprintf(stderr, "cannot fill %s: %s\n", qPrintable(c.describe()), qPrintable(q.lastError().text()));
                db.close();
            }
            QSqlDatabase::removeDatabase(QStringLiteral("fill"));
            std::fprintf(stderr, "made %lld tests on PostgreSQL in %.1f s\n", static_cast<long long>(largest),
                         double(t.elapsed()) / 1000.0);
            met = figures(QStringLiteral("PostgreSQL"),
                          {QStringLiteral("--page-pg"), c.host, QString::number(c.port), c.name, c.user,
                           QString::number(largest)},
                          largest, &firstDelta) &&
                  met;
        }
    }
    std::printf("goals (each engine): first rows < 200 ms, page memory within 20 MiB of the smallest size's, find < 200 ms: %s\n",
                met ? "met" : "NOT MET");
    standWhileApplying(base.filePath(QStringLiteral("mirvane-page-%1").arg(largest)), largest);
    standWhilePageOnStalledServer();
    return met ? 0 : 1;
}
