// The archive of a year: `mirvane --export-tests` writing every test of a year as its JSON
// document, run as the user runs it (the real program, a SQLite station database filled with
// signed tests, with their verdicts and documents). Wall time and the program's peak resident
// memory for two sizes of the year, so that memory can be seen not to grow with the tests.
//
//   tests_export [TESTS...]   (default 10000 50000)

#include "BenchTests.h"
#include "Database.h"
#include "StationKey.h"
#include "TestDocument.h"
#include "TestWriter.h"
#include "Verdict.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <memory>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

extern char** environ;

namespace {

const QDate FirstDay(2026, 1, 1);
const QDate LastDay(2026, 12, 31);

// The station directory with a year of n tests spread evenly over its days.
void fill(const QString& dir, int n) {
    QFile ini(QDir(dir).filePath(QStringLiteral("mirvane.ini")));
    if (!ini.open(QIODevice::WriteOnly) || ini.write("[Program]\nDatabaseEnabled=1\n") < 0)
        qFatal("cannot write the settings");
    ini.close();
    const QString path = QDir(dir).filePath(QStringLiteral("Mirvane.db"));
    QString error;
    Database store;
    TestWriter writer(store);
    std::optional<StationKey> key = StationKey::loadOrCreate(dir, &error);
    if (!key || !Database::create(path, &error) || !store.open(DatabaseConfig::sqlite(path)))
        qFatal("cannot create %s: %s", qPrintable(path), qPrintable(error));
    writer.setStationKey(std::make_shared<const StationKey>(std::move(*key)));
    LimitSet m1;
    m1.name = QStringLiteral("M1");
    m1.ServiceBrakeEfficiencyMin = 0.58;
    m1.ServiceImbalanceMaxPercent = 30;
    const int days = FirstDay.daysTo(LastDay) + 1;
    QSqlDatabase db = store.connection();
    db.transaction();
    for (int i = 0; i < n; ++i) {
        const qint64 minute = qint64(i) * days * 24 * 60 / n;
        const QDateTime time(FirstDay.addDays(minute / (24 * 60)), QTime(0, 0).addSecs(60 * (minute % (24 * 60))));
        TestRecord t = finishedTest(i + 1, time, 2 + i % 3);
        t.verdict = evaluate(verdictInput(t), m1.name, &m1);
        const int id = writer.TableTestsAdd(t.header, t.testTime, t.totals, t.KalvexType, t.KalvexSerial,
                                            t.BrakeWorkEfficiency, t.BrakeStopEfficiency);
        bool ok = id > 0;
        for (const AxleRecord& a : t.axles)
            ok = ok && writer.TableAxlesAdd(id, a.AxleNumber, a.measured, a.derived);
        ok = ok && writer.TableTestTimesAdd(id, t.testTime) && writer.TableVerdictsPut(id, *t.verdict) &&
             writer.TableDocumentsAdd(id, TestDocument::newId()) && writer.TableRecordingsAdd(id, t);
        if (!ok)
            qFatal("cannot fill the database: %s", qPrintable(store.lastError()));
    }
    if (!db.commit())
        qFatal("cannot fill the database");
}

struct Run {
    int status = -1;
    double seconds = 0;
    double peakMiB = 0;
};

// The program as the user runs it, with the kernel's account of its peak memory.
Run run(const QStringList& args) {
    std::vector<QByteArray> bytes;
    bytes.push_back(QByteArrayLiteral(MIRVANE_BINARY_DIR "/app/mirvane"));
    for (const QString& a : args)
        bytes.push_back(QFile::encodeName(a));
    std::vector<char*> argv;
    for (QByteArray& b : bytes)
        argv.push_back(b.data());
    argv.push_back(nullptr);
    QElapsedTimer timer;
    timer.start();
    pid_t pid = 0;
    Run r;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return r;
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid)
        return r;
    r.seconds = double(timer.nsecsElapsed()) / 1e9;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.peakMiB = double(usage.ru_maxrss) / 1024.0;
    return r;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i)
        sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty())
        sizes = {10000, 50000};
    bool met = true;
    double firstPeak = 0;
    for (int n : sizes) {
        QTemporaryDir station(QDir(qEnvironmentVariable("MIRVANE_BENCH_DIR", QDir::tempPath()))
                                  .filePath(QStringLiteral("mirvane-export-XXXXXX")));
        std::fprintf(stderr, "filling a station with %d tests...\n", n);
        fill(station.path(), n);
        const QString out = station.filePath(QStringLiteral("archive"));
        const Run r = run({QStringLiteral("--station-dir"), station.path(), QStringLiteral("--export-tests"),
                           FirstDay.toString(Qt::ISODate), LastDay.toString(Qt::ISODate), out});
        const qsizetype files = QDir(out).entryList({QStringLiteral("*.json")}, QDir::Files).size();
        if (firstPeak == 0)
            firstPeak = r.peakMiB;
        // 60 s for 50 000 tests, in proportion beyond.
        const bool ok = r.status == 0 && files == n && r.seconds <= 60.0 * std::max(1.0, n / 50000.0);
        std::printf("export a year of %6d tests as json: %6.1f s (goal <= 60 s for 50 000), peak memory %6.1f MiB "
                    "(%+.1f MiB on the first size), %lld files, exit %d\n",
                    n, r.seconds, r.peakMiB, r.peakMiB - firstPeak, static_cast<long long>(files), r.status);
        met = met && ok && r.peakMiB - firstPeak <= 20;
    }
    std::printf("tests_export: %s\n", met ? "every goal met" : "a goal was NOT met");
    return met ? 0 : 1;
}
