// The time from the stand's results to the centre's acknowledgement of the test's document:
// the whole station in this process on real serial ports against the simulated stand at
// 115200 baud, storing in SQLite and delivering to a real HTTPS server (python3's ssl module,
// a test authority made by openssl). For each test, from the moment the stand shows its
// results (its first reply that reports them follows within a poll):
//   fetch     until the stand served the test's last block
//   hand-over until the test was handed over (outbox written, document queued, protocol file)
//   store     from there until the database held it
//   delivery  from the served test until the server's answer reached the station (the
//             document's queue file, the TLS connection, the PUT; beside the protocol file
//             and the store, in a thread of its own)
// Median and 99th percentile over the tests.
//
//   delivery_latency [TESTS [AXLES]]   (default 50 tests of 9 axles, the longest fetch)

#include "HttpsReceiver.h"
#include "StationRig.h"

#include <QApplication>
#include <QJsonObject>

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>

namespace {

double percentile(std::vector<double> v, double p) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, size_t(p / 100.0 * double(v.size() - 1) + 0.5));
    return v[i];
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int tests = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
    const int axles = argc > 2 ? std::clamp(std::atoi(argv[2]), 1, 9) : 9;

    QTemporaryDir tmp;
    const TestAuthority ca = TestAuthority::make(tmp.filePath(QStringLiteral("ca")), QStringLiteral("centre"));
    HttpsReceiver receiver(tmp.filePath(QStringLiteral("received")), ca);
    if (!receiver.start()) {
        std::printf("delivery_latency: the receiver did not start\n");
        return 1;
    }
    const QString station = tmp.filePath(QStringLiteral("station"));
    QDir().mkpath(station);
    const DatabaseConfig db = DatabaseConfig::sqlite(QDir(station).filePath(QStringLiteral("Mirvane.db")));
    QString why;
    if (!Database::create(db, &why)) {
        std::printf("delivery_latency: %s\n", qPrintable(why));
        return 1;
    }
    // A test every few seconds, as a busy lane runs.
    StationRig rig({"--baud", "115200", "--pieces", "--seed", QByteArray::number(qulonglong(StationRig::Seed)).constData(),
                    "--axles", QByteArray::number(axles).constData(), "--test-time", "2", "--remote-start", "1",
                    "--report-rate"});
    const QString exportSettings =
        QStringLiteral("\n[Export]\nUrl=%1\nCaFile=%2\n").arg(receiver.url(), ca.ca);
    std::mutex m;
    std::map<int, qint64> handedAt, storedAt;
    std::map<QString, qint64> ackAt;
    if (!rig.start(station, db, exportSettings)) {
        std::printf("delivery_latency: the station never heard the stand\n");
        return 1;
    }
    // The protocol file is written right after the outbox entry: the hand-over's end.
    QObject::connect(&rig.w->core(), &StationCore::protocolMade, [&](int order, const TestHandOver::Protocol&) {
        std::lock_guard l(m);
        handedAt[order] = rig.now();
    });
    QObject::connect(&rig.w->core(), &StationCore::testStored, [&](TestWriter::StoreResult, int order) {
        std::lock_guard l(m);
        storedAt[order] = rig.now();
    });
    // The answer is seen in the sending thread, the moment it arrives.
    QObject::connect(
        &rig.w->core().delivery.delivery(), &Delivery::delivered, &rig.w->core().delivery.delivery(),
        [&](const QString& id, int revision) {
            if (revision != 1)
                return;
            std::lock_guard l(m);
            ackAt.emplace(id, rig.now());
        },
        Qt::DirectConnection);

    const bool done = QTest::qWaitFor(
        [&] {
            std::lock_guard l(m);
            return int(ackAt.size()) >= tests + 1;
        },
        tests * (3000 + axles * 500) + 30000);
    // What was measured: from the second test on (the first began before the station started).
    std::vector<double> total, fetch, outbox, store, delivery;
    std::map<int, QString> idOf;
    for (const auto& [id, revisions] : receiver.documents())
        idOf[revisions.begin()->second[QStringLiteral("orderNumber")].toInt()] = id;
    std::map<int, qint64> readyAt, servedAt;
    for (int i = 0; i < rig.sim.lines.size(); ++i) {
        const QString& l = rig.sim.lines[i];
        if (l.startsWith(QLatin1String("state 5 test ")))
            readyAt[l.section(QLatin1Char(' '), 3, 3).toInt()] = rig.sim.lineAt[i];
        else if (l.startsWith(QLatin1String("served test ")))
            servedAt[l.mid(12).toInt()] = rig.sim.lineAt[i];
    }
    std::lock_guard l(m);
    for (const auto& [k, served] : servedAt) {
        const int32_t order = StationRig::FirstOrder + k - 1;
        if (int(total.size()) >= tests || !readyAt.count(k) || !handedAt.count(order) || !storedAt.count(order) ||
            !idOf.count(order) || !ackAt.count(idOf[order]))
            continue;
        const qint64 t0 = readyAt[k], h = handedAt[order];
        fetch.push_back(double(served - t0));
        outbox.push_back(double(h - served));
        store.push_back(double(storedAt[order] - h));
        delivery.push_back(double(ackAt[idOf[order]] - served));
        total.push_back(double(ackAt[idOf[order]] - t0));
    }
    std::printf("delivery latency over %zu tests (%d axles, 115200 baud, SQLite, HTTPS on this machine)%s\n",
                total.size(), axles, done ? "" : " - NOT every test was acknowledged in time");
    const auto row = [](const char* name, const std::vector<double>& v) {
        std::printf("  %-9s median %6.0f ms   p99 %6.0f ms\n", name, percentile(v, 50), percentile(v, 99));
    };
    row("fetch", fetch);
    row("hand-over", outbox);
    row("store", store);
    row("delivery", delivery);
    row("total", total);
    const double p99 = percentile(total, 99);
    std::printf("results to acknowledgement p99: %.0f ms (goal <= 1500 ms): %s\n", p99,
                done && int(total.size()) >= tests && p99 <= 1500 ? "met" : "NOT MET");
    return done && int(total.size()) >= tests && p99 <= 1500 ? 0 : 1;
}
