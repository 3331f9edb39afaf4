// The connected station through the centre's system's faults at their full length, against the
// simulated stand at 115200 baud (a test about every 3.5 s): for each, the replies per second
// the stand put on the line while it lasted (the lowest whole second, and the same figure for
// a stretch without a fault), the tests finished meanwhile, the time from the receiver's return
// to every document delivered, and whether each test's latest document is its database row.
//
//   mirvane_delivery_faults [FAULT...]    none down 503 hang reset other-ca (all)
//
//   none      no fault: 20 s of the same run, for comparison
//   down      the receiver off the network for 20 s
//   503       answering 503 for 20 s
//   hang      reading each request and never answering, for 30 s
//   reset     resetting the connection after reading the body, for 20 s
//   other-ca  presenting a certificate of another authority for 20 s (nothing may reach it)
//
// Exits 1 when a fault loses a document or a document differs from the database.

#include "DeliveryRig.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QStringList wanted;
    for (int i = 1; i < argc; ++i)
        wanted << QString::fromLocal8Bit(argv[i]);
    const std::map<QString, int> windows = {{QStringLiteral("none"), 20000}, {QStringLiteral("down"), 20000},
                                            {QStringLiteral("503"), 20000},  {QStringLiteral("hang"), 30000},
                                            {QStringLiteral("reset"), 20000}, {QStringLiteral("other-ca"), 20000}};
    std::vector<DeliveryRig::Fault> faults = DeliveryRig::faults();
    faults.insert(faults.begin(),
                  {"none", [](DeliveryRig&) { return true; }, [](DeliveryRig&) { return true; }, false, false});

    DeliveryRig r;
    if (r.rig.sim.slavePath.isEmpty() || !r.start()) {
        std::printf("delivery faults: FAILED the receiver or the station did not come up\n");
        return 1;
    }
    if (!QTest::qWaitFor([&] { return !r.rig.served().empty(); }, 30000)) {
        std::printf("delivery faults: FAILED the stand finished no test\n");
        return 1;
    }
    bool ok = true;
    std::printf("%-9s %6s %8s %6s %12s %5s  %s\n", "fault", "window", "lowest/s", "tests", "delivered in", "told",
                "problems");
    for (const DeliveryRig::Fault& f : faults) {
        if (!wanted.isEmpty() && !wanted.contains(QString::fromLatin1(f.name)))
            continue;
        const int window = windows.at(QString::fromLatin1(f.name));
        const DeliveryRig::Figures got = r.run(f, window, 180000);
        QStringList problems = got.problems;
        if (f.fails && !got.marked)
            problems << QStringLiteral("the page tabs did not show the documents waiting");
        ok &= problems.isEmpty();
        std::printf("%-9s %5ds %8d %6d %10.1f s %5d  %s\n", f.name, window / 1000, got.lowestRate, got.servedDuring,
                    got.deliveredMs / 1000.0, got.told,
                    problems.isEmpty() ? "none" : qPrintable(problems.join(QStringLiteral("; "))));
        std::fflush(stdout);
    }
    const QString invalid = r.invalidDocuments();
    std::printf("documents received: %d, %s\n", r.receiver.documentCount(),
                invalid.isEmpty() ? "all valid by the schema" : qPrintable(invalid.trimmed()));
    ok &= invalid.isEmpty();
    std::printf("delivery faults: %s\n", ok ? "PASS" : "FAIL");
    return ok ? 0 : 1;
}
