// The station under automation load, polling the simulated stand at 115200 baud.
//
//   automation_load [SECONDS] [calls|release]     (default: 30 s per calls run, both modes)
//
// calls: a client on the session bus calls GetTagAsWord 1000 times a second (and RequestTag at
// a set interval). Prints the routine replies per second the station kept, the calls made and
// answered, and whether every answer was right. Two runs: RequestTag every 100 ms, then every
// 1000 ms. Each page read takes one of the poll cycle's 50 ticks a second (a page read goes out
// instead of a routine read at an idle tick), so the routine rate falls by half a reply per
// page read a second; the second run shows the calls themselves cost the cycle nothing.
//
// release: one python3-dbus client (one connection) creates as many objects as a client may
// hold, and one more, which must be refused; then it leaves the bus without a word, as a client
// that dies does. Prints the station's routine replies and the stand's replies for each second
// from before the leaving to after it, the time from the leaving to the station's objectCount
// reaching 0 and to the last object's end, and the longest the window's thread went without
// serving a 5 ms timer meanwhile.
// Exits 1 when a second from the leaving on falls below 24 routine replies, or the objects are
// not all released.

#include "KalvexClient.h"
#include "KalvexService.h"
#include "PrivateBus.h"
#include "QtSerialPort.h"
#include "SimProcess.h"
#include "TestSupport.h"
#include "StationCore.h"
#include "TfrMain.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPointer>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <memory>
#include <numeric>
#include <optional>
#include <vector>

namespace {

constexpr uint16_t Expected = 2005; // the stand holds P x 100 + A: page 20, address 5

class Client : public QThread {
public:
    Client(QString address, QString object, int seconds, int requestEveryMs)
        : address_(std::move(address)), object_(std::move(object)), seconds_(seconds),
          requestMs_(requestEveryMs) {}
    std::atomic<long> calls{0}, wrong{0}, failed{0}, requests{0};
    std::vector<double> latencyMs;

protected:
    void run() override {
        QDBusConnection bus = QDBusConnection::connectToBus(address_, QStringLiteral("load-client"));
        auto message = [&](const char* method) {
            QDBusMessage m = QDBusMessage::createMethodCall(QStringLiteral("Mirvane.Kalvex"), object_,
                                                            QStringLiteral("Mirvane.IKalvex"),
                                                            QString::fromLatin1(method));
            m << QVariant::fromValue(QDBusVariant(QStringLiteral("Brake1")));
            return m;
        };
        const QDBusMessage get = message("GetTagAsWord"), request = message("RequestTag");
        bool seenValue = false;
        QElapsedTimer clock;
        clock.start();
        qint64 nextRequest = 0;
        latencyMs.reserve(size_t(seconds_) * 1000);
        for (long i = 0; clock.elapsed() < seconds_ * 1000LL; ++i) {
            if (clock.elapsed() >= nextRequest) {
                bus.call(request);
                ++requests;
                nextRequest += requestMs_;
            }
            QElapsedTimer one;
            one.start();
            const QDBusMessage reply = bus.call(get);
            latencyMs.push_back(one.nsecsElapsed() / 1e6);
            ++calls;
            if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
                ++failed;
            } else {
                const int v = reply.arguments().first().toInt();
                // 0 until the first read of the page has come in, the stand's word ever after.
                if (v == Expected)
                    seenValue = true;
                else if (seenValue || v != 0)
                    ++wrong;
            }
            // 1000 calls a second: wait for this call's millisecond to pass.
            const qint64 due = (i + 1) * 1000000LL;
            while (clock.nsecsElapsed() < due)
                QThread::usleep(50);
        }
        bus = QDBusConnection(QString());
        QDBusConnection::disconnectFromBus(QStringLiteral("load-client"));
    }

private:
    QString address_, object_;
    int seconds_, requestMs_;
};

// The station in this process with its automation service on the bus, polling the simulated
// stand; started once the stand has answered and a full statistics second of normal polling
// has passed.
struct StationOnBus {
    StationOnBus(const PrivateBus& bus, const QStringList& simArgs) : sim(simArgs) {
        if (sim.slavePath.isEmpty())
            qFatal("the simulated stand did not start");
        writeFile(dir.filePath(QStringLiteral("Profile.dat")), "[Reg_1]\nName=Brake1\nPage=20\nAddress=5\n");
        writeFile(dir.filePath(QStringLiteral("mirvane.ini")),
                  QStringLiteral("[Device]\nPortName=%1\nBaud=115200\n").arg(sim.slavePath).toUtf8());
        Station st;
        st.dir = dir.path();
        st.settingsFile = dir.filePath(QStringLiteral("mirvane.ini"));
        core = std::make_unique<StationCore>(st, clock);
        w = std::make_unique<TfrMain>(*core, dialogs, clock, QStringList{QStringLiteral("-EMBEDDING")});
        service = std::make_unique<KalvexService>(
            w->core().automation, QDBusConnection::connectToBus(bus.address, QStringLiteral("station")));
        if (!service->start())
            qFatal("the automation service did not start");
        w->setAutomationService(service.get());
        w->show();
        w->FormShow();
        if (!QTest::qWaitFor([&] { return w->core().link.statistics().fConnect; }, 5000))
            qFatal("the station never heard the stand");
        QTest::qWait(1500);
    }
    ~StationOnBus() {
        w->setAutomationService(nullptr);
        service.reset();
        w.reset();
        core.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("station"));
    }

    SimProcess sim;
    QTemporaryDir dir;
    RecordingDialogs dialogs;
    SystemClock clock;
    std::unique_ptr<StationCore> core; // before the window, which presents it
    std::unique_ptr<TfrMain> w;
    std::unique_ptr<KalvexService> service;
};

void runCalls(const PrivateBus& bus, int seconds, int requestEveryMs) {
    StationOnBus station(bus, {"--baud", "115200", "--pieces"});
    TfrMain& w = *station.w;
    KalvexService& service = *station.service;

    const QString object = service.Create().path();
    Client client(bus.address, object, seconds, requestEveryMs);
    std::vector<int> fps;
    QTimer sample;
    sample.setInterval(1000);
    QObject::connect(&sample, &QTimer::timeout, [&] { fps.push_back(w.core().link.statistics().FPS); });
    // A real event loop: the station answers calls as they come, as its own loop would.
    QEventLoop loop;
    QObject::connect(&client, &QThread::finished, &loop, &QEventLoop::quit);
    client.start();
    sample.start();
    loop.exec();
    sample.stop();
    // The first sample may still hold a second from before the load.
    if (fps.size() > 1)
        fps.erase(fps.begin());
    std::vector<double> lat = client.latencyMs;
    std::sort(lat.begin(), lat.end());
    const double mean = fps.empty() ? 0 : std::accumulate(fps.begin(), fps.end(), 0.0) / fps.size();
    const int low = fps.empty() ? 0 : *std::min_element(fps.begin(), fps.end());
    const double predicted = (50.0 - 1000.0 / requestEveryMs) / 2.0;
    std::printf(
        "RequestTag every %4d ms: routine replies/s mean %.2f, lowest second %d (goal >= 24; the cycle's "
        "bound with these page reads %.1f)\n",
        requestEveryMs, mean, low, predicted);
    std::printf(
        "  GetTagAsWord calls %ld in %d s (%.0f/s), wrong answers %ld, failed calls %ld, RequestTag %ld; "
        "latency median %.3f ms, p99 %.3f ms, max %.3f ms\n",
        client.calls.load(), seconds, client.calls.load() / double(seconds), client.wrong.load(),
        client.failed.load(), client.requests.load(), lat.empty() ? 0 : lat[lat.size() / 2],
        lat.empty() ? 0 : lat[size_t(lat.size() * 0.99)], lat.empty() ? 0 : lat.back());
    service.Release(QDBusObjectPath(object));
}

// CLOCK_MONOTONIC in ms: the clock the client's "leaving" line is stamped with.
double monotonicMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// Serves the station's events for ms, as its own loop would.
void serveFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

bool runRelease(const PrivateBus& bus) {
    const int most = KalvexService::MaxObjectsPerClient;
    StationOnBus station(bus, {"--baud", "115200", "--pieces", "--report-rate"});
    TfrMain& w = *station.w;
    KalvexService& service = *station.service;
    // The stand's lines are stamped on the sim's clock; this maps them onto the monotonic one.
    const double simOffset = monotonicMs() - double(station.sim.elapsed());

    // Each statistics second's routine count, taken right after the link's own tick.
    std::vector<std::pair<double, int>> routine;
    QObject::connect(&w.core().link.tmFPS, &QTimer::timeout, &w, [&] {
        routine.push_back({monotonicMs(), w.core().link.statistics().FPS});
    });
    // How long the window's thread went without serving a timer that wants it every 5 ms.
    std::vector<std::pair<double, double>> gaps; // (when served, time since the one before)
    QTimer beat;
    beat.setTimerType(Qt::PreciseTimer);
    beat.setInterval(5);
    double lastBeat = monotonicMs();
    QObject::connect(&beat, &QTimer::timeout, [&] {
        const double now = monotonicMs();
        gaps.push_back({now, now - lastBeat});
        lastBeat = now;
    });
    beat.start();

    KalvexClient client(bus);
    if (!client.ready())
        qFatal("the python3-dbus client did not start");
    const double createFrom = monotonicMs();
    const QString created = client.ask(QStringLiteral("create %1").arg(most));
    const double createTo = monotonicMs();
    const QString refused = client.ask(QStringLiteral("create 1"));
    std::printf("A client creates %d objects: %s in %.0f ms; the one after: %s\n", most, qPrintable(created),
                createTo - createFrom, qPrintable(refused.left(80)));
    const int held = service.objectCount();
    // The objects themselves, to see when the last has ended (after the count, see the service).
    std::vector<QPointer<QObject>> objects;
    for (int i = 1; i <= most; ++i)
        objects.emplace_back(QDBusConnection(QStringLiteral("station"))
                                 .objectRegisteredAt(QStringLiteral("/Kalvex/%1").arg(i)));
    auto alive = [&] {
        return std::count_if(objects.begin(), objects.end(),
                             [](const QPointer<QObject>& o) { return !o.isNull(); });
    };
    const auto aliveBefore = alive();
    serveFor(3000);

    std::optional<double> zeroAt;
    QObject::connect(&service, &KalvexService::lastObjectReleased, [&] { zeroAt = monotonicMs(); });
    const QString leaving = client.ask(QStringLiteral("leave"));
    if (!leaving.startsWith(QLatin1String("leaving ")))
        qFatal("the client did not leave: %s", qPrintable(leaving));
    const double leftAt = leaving.mid(8).toDouble() / 1e6;
    {
        QEventLoop loop;
        QObject::connect(&service, &KalvexService::lastObjectReleased, &loop, &QEventLoop::quit);
        QTimer::singleShot(10000, &loop, &QEventLoop::quit);
        if (!zeroAt)
            loop.exec();
    }
    std::optional<double> endedAt;
    {
        QEventLoop loop;
        QTimer look;
        QObject::connect(&look, &QTimer::timeout, &loop, [&] {
            if (alive() == 0) {
                endedAt = monotonicMs();
                loop.quit();
            }
        });
        look.start(1);
        QTimer::singleShot(10000, &loop, &QEventLoop::quit);
        loop.exec();
    }
    serveFor(4000);
    beat.stop();

    // The seconds that ended from 3 s before the leaving to 4 s after it.
    auto around = [&](double t) { return t > leftAt - 3000 && t <= leftAt + 4000; };
    std::printf("  station's routine replies/s, by the second's end (s from leaving):");
    // The goal is on the seconds the leaving falls in or follows; those before show the machine.
    int lowest = 1000, lowestBefore = 1000;
    for (const auto& [t, n] : routine)
        if (around(t)) {
            std::printf(" %+.1f:%d", (t - leftAt) / 1000, n);
            int& low = t > leftAt ? lowest : lowestBefore;
            low = std::min(low, n);
        }
    std::printf("\n  stand's replies/s (every reply it put on the line), likewise:");
    const SimProcess& sim = station.sim;
    for (int i = 0; i < sim.lines.size(); ++i) {
        const double t = double(sim.lineAt[i]) + simOffset;
        if (around(t) && sim.lines[i].startsWith(QLatin1String("rate ")))
            std::printf(" %+.1f:%s", (t - leftAt) / 1000, qPrintable(sim.lines[i].mid(5)));
    }
    auto longestGapIn = [&](double from, double to) {
        double longest = 0;
        for (const auto& [t, gap] : gaps)
            if (t > from && t <= to)
                longest = std::max(longest, gap);
        return longest;
    };
    const double longestGap = longestGapIn(leftAt, leftAt + 2000);
    const bool released = zeroAt && service.objectCount() == 0;
    const bool ended = endedAt.has_value() && aliveBefore == most;
    std::printf(
        "\n  held %d; lowest routine second from the leaving on %d (goal >= 24), before it %d; leaving to "
        "objectCount 0: %s, to the last "
        "object's end: %s; the window's thread's longest gap within 2 s of the leaving %.1f ms (while "
        "creating %.1f ms, in the quiet 2 s before the leaving %.1f ms)\n",
        held, lowest, lowestBefore,
        released ? qPrintable(QStringLiteral("%1 ms").arg(*zeroAt - leftAt, 0, 'f', 1))
                 : qPrintable(QStringLiteral("not reached, %1 left").arg(service.objectCount())),
        ended ? qPrintable(QStringLiteral("%1 ms").arg(*endedAt - leftAt, 0, 'f', 1))
              : qPrintable(QStringLiteral("not reached, %1 of %2 alive").arg(alive()).arg(aliveBefore)),
        longestGap, longestGapIn(createFrom, createTo), longestGapIn(leftAt - 2500, leftAt - 500));
    return released && ended && held == most && lowest >= 24 && refused.startsWith(QLatin1String("refused "));
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    int seconds = 30;
    bool calls = true, release = true;
    for (int i = 1; i < argc; ++i) {
        const QByteArray a(argv[i]);
        if (a == "calls")
            release = false;
        else if (a == "release")
            calls = false;
        else
            seconds = std::max(2, a.toInt());
    }
    serialPortFactory() = [](int size) { return std::make_unique<QtSerialPort>(size); };
    PrivateBus bus;
    if (!bus.ok())
        qFatal("dbus-daemon did not start");
    if (calls) {
        runCalls(bus, seconds, 100);
        runCalls(bus, seconds, 1000);
    }
    bool met = true;
    if (release)
        met = runRelease(bus);
    return met ? 0 : 1;
}
