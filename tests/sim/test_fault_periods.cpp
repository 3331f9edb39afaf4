// The simulated stand's repeating line faults and its remote's repeated start, which the fault
// soak runs for many minutes; and its command line, which every end-to-end test relies on.

#include "FaultPeriods.h"
#include "SimProcess.h"
#include "StandModel.h"

#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <string>

#include <gtest/gtest.h>

using StandSim::FaultPeriod;
using StandSim::FinishedTest;
using StandSim::finishedTest;

// A period is after, length, every. A negative start or zero length never turns it on, and every 0
// means it happens once. Otherwise the window [after, after + length) repeats every period: for
// 610.5, (610.5 − 10) mod 60 = 0.5, which is below 5, so it is on.
TEST(FaultPeriods, OnceOrRepeatingWindows) {
    struct Case {
        FaultPeriod p;
        double t;
        bool on;
    };
    const Case cases[] = {
        {{-1, 5, 0}, 1, false},                              // never asked for
        {{2, 0, 0}, 2, false},                               // no length
        {{2, 3, 0}, 1.99, false},                            // before the first
        {{2, 3, 0}, 2, true},                                // the first starts on time
        {{2, 3, 0}, 4.99, true},                             //
        {{2, 3, 0}, 5, false},                               // and ends after its length
        {{2, 3, 0}, 500, false},                             // once only
        {{10, 5, 60}, 9.9, false},                           //
        {{10, 5, 60}, 14.9, true},                           //
        {{10, 5, 60}, 15, false},                            //
        {{10, 5, 60}, 69.9, false}, {{10, 5, 60}, 70, true}, // again one repetition later
        {{10, 5, 60}, 74.9, true},  {{10, 5, 60}, 75, false},
        {{10, 5, 60}, 610.5, true}, // and every one after
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.p.active(c.t), c.on)
            << "after " << c.p.after << " for " << c.p.length << " every " << c.p.every << " at " << c.t;
}

TEST(FaultPeriods, SimulatorRepeatsSilenceUnplugAndTheRemotesStart) {
    QTemporaryDir dir;
    // The symlink at this path follows the simulator's pty.
    const QString link = dir.filePath(QStringLiteral("stand.tty"));
    // Silent 0.3..0.6 and 1.3..1.6 s, unplugged 0.8..1.0 and 1.8..2.0 s; nobody polls, so the
    // stand stays idle and the remote presses start every 0.4 s.
    SimProcess sim({"--baud", "115200", "--link", link, "--silent-every", "1", "--silent-after", "0.3",
                    "--silent-for", "0.3", "--unplug-every", "1", "--unplug-after", "0.8", "--unplug-for",
                    "0.2", "--remote-start", "0.4"});
    ASSERT_FALSE(sim.slavePath.isEmpty());
    // Only lines after the first one that starts with "remote /" are examined.
    const int first = sim.indexOf(QStringLiteral("remote /"));
    // The test waits up to 6 s for two "slave " lines, meaning two unplugs whose pty came back.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            int slaves = 0;
            for (int i = first + 1; i < sim.lines.size(); ++i)
                slaves += sim.lines[i].startsWith(QStringLiteral("slave "));
            return slaves == 2;
        },
        6000));
    QStringList faults;
    QString lastSlave;
    for (int i = first + 1; i < sim.lines.size(); ++i) {
        const QString& l = sim.lines[i];
        // "slave " is six characters, so the rest of the line is the new pty's path.
        if (l.startsWith(QStringLiteral("slave ")))
            lastSlave = l.mid(6);
        // Remote lines are skipped, and only the first word of each fault line is kept.
        if (!l.startsWith(QStringLiteral("remote")))
            faults << l.section(QLatin1Char(' '), 0, 0);
    }
    // Per second: silent at 0.3, speaking again at 0.6, unplugged at 0.8, and a new slave at 1.0,
    // then the same again one period later.
    EXPECT_EQ(faults, (QStringList{"silent", "speaking", "unplugged", "slave", "silent", "speaking",
                                   "unplugged", "slave"}));
    // The link follows the pty that came back.
    EXPECT_EQ(QFileInfo(link).symLinkTarget(), lastSlave);
    // With a start every 0.4 s over roughly two seconds of running, at least three starts are
    // expected.
    EXPECT_GE(sim.count(QStringLiteral("remote 3")), 3);
}

// The cases are a length equal to the period, a period given without a length, and a negative
// period. Each exits with code 2, and the message names the -every option.
TEST(FaultPeriods, ARepetitionNoLongerThanItsPeriodIsRefused) {
    for (const QStringList& args :
         {QStringList{"--silent-every", "1", "--silent-for", "1"}, QStringList{"--unplug-every", "2"},
          QStringList{"--unplug-every", "-3", "--unplug-for", "1"}}) {
        QProcess p;
        p.start(QStringLiteral(MIRVANE_BINARY_DIR "/sim/mirvane-stand-sim"), args);
        ASSERT_TRUE(p.waitForFinished(5000)) << args.join(' ').toStdString();
        EXPECT_EQ(p.exitCode(), 2) << args.join(' ').toStdString();
        EXPECT_TRUE(p.readAllStandardError().contains("-every")) << args.join(' ').toStdString();
    }
}

namespace {

struct SimRun {
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs the simulator with a command line it should end by itself.
SimRun runSim(const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral(MIRVANE_BINARY_DIR "/sim/mirvane-stand-sim"), args);
    // The simulator gets no input on its standard input.
    p.closeWriteChannel();
    SimRun r;
    // If it does not end within 5 s, the process is killed and the run returns exit code −1 with
    // empty output.
    if (!p.waitForFinished(5000)) {
        p.kill();
        p.waitForFinished(3000);
        return r;
    }
    // A crash also reports −1, so it cannot pass for a clean exit code.
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

// What --dump K prints: the model's k-th test, by the addresses the station reads it from.
QString dumpOf(uint64_t seed, int k, int axles, int32_t firstOrder, uint16_t unit) {
    const FinishedTest t = finishedTest(seed, k, axles, firstOrder, unit);
    // The header starts at address 1000 and axle a at a × 100. All nine axle blocks are printed,
    // whatever the axle count.
    QString s = QStringLiteral("test %1 order %2 axles %3\nheader 1000").arg(k).arg(t.orderNumber).arg(axles);
    for (uint16_t w : t.header)
        s += QStringLiteral(" %1").arg(w);
    for (int a = 1; a <= 9; ++a) {
        s += QStringLiteral("\naxle %1 %2").arg(a).arg(a * 100);
        for (uint16_t w : t.axles[a - 1])
            s += QStringLiteral(" %1").arg(w);
    }
    // The course the live values follow, 25 points a second of the default 4 s test.
    s += QStringLiteral("\ncourse seconds axle phase left_readout right_readout left_lamps right_lamps decimals");
    // Points 0 to 100 inclusive at 1/25 s cover 0.00 to 4.00 s, 101 lines.
    for (int i = 0; i <= 100; ++i) {
        const StandSim::CoursePoint c = StandSim::coursePoint(t, axles, 4.0, unit, i / 25.0);
        s += QStringLiteral("\ncourse %1 %2 %3 %4 %5 %6 %7 %8")
                 .arg(i / 25.0, 0, 'f', 2)
                 .arg(c.axle)
                 .arg(QString::fromLatin1(StandSim::phaseName(c.phase)))
                 .arg(c.leftReadout)
                 .arg(c.rightReadout)
                 .arg(c.leftLamps)
                 .arg(c.rightLamps)
                 .arg(c.decimals);
    }
    return s + QLatin1Char('\n');
}

} // namespace

TEST(StandSimCommandLine, DumpPrintsTheTestTheModelPredictsForTheOptionsGiven) {
    struct Case {
        QStringList args;
        uint64_t seed;
        int k, axles;
        int32_t firstOrder;
        uint16_t unit;
    };
    // Case fields mirror the options: the defaults are seed 1, 3 axles, first order 20260001 and
    // unit 0, and the hex 0x10 and 0x2 read as 16 and 2.
    const Case cases[] = {
        {{"--dump", "1"}, 1, 1, 3, 20260001, 0}, // the defaults
        {{"--seed", "7", "--axles", "9", "--first-order", "-5", "--measure-unit", "3", "--dump", "130"},
         7,
         130,
         9,
         -5,
         3},
        // Hex values; an order number past the largest wraps as the controller's 32 bits do.
        {{"--axles", "1", "--seed", "0x10", "--first-order", "2147483647", "--dump", "0x2"},
         16,
         2,
         1,
         2147483647,
         0},
        // Options that change only the line leave the test alone.
        {{"--pieces", "--baud", "115200", "--fault-rate", "1", "--twice", "--dump", "4", "--axles", "2"},
         1,
         4,
         2,
         20260001,
         0},
    };
    // A good dump must exit 0, write nothing to standard error and match the model's text exactly.
    for (const Case& c : cases) {
        const SimRun r = runSim(c.args);
        const std::string what = c.args.join(' ').toStdString();
        EXPECT_EQ(r.exitCode, 0) << what;
        EXPECT_EQ(r.err, QString()) << what;
        EXPECT_EQ(r.out.toStdString(), dumpOf(c.seed, c.k, c.axles, c.firstOrder, c.unit).toStdString())
            << what;
    }
}

TEST(StandSimCommandLine, AWrongOptionIsRefusedByNameBeforeAnyPtyIsOpened) {
    struct Case {
        QStringList args;
        const char* error;
    };
    // Each message gives the option's allowed range and quotes the rejected word. "--pieces
    // --baud" leaves --baud at the end with no value.
    const Case cases[] = {
        {{"--baud", "10"}, "--baud needs a whole number from 50 to 4000000, not '10'"},
        {{"--address", "248"}, "--address needs a whole number from 1 to 247, not '248'"},
        {{"--axles", "10"}, "--axles needs a whole number from 1 to 9, not '10'"},
        {{"--tests", "2x"}, "--tests needs a whole number from 0 to 1000000, not '2x'"},
        {{"--first-order", "2147483648"},
         "--first-order needs a whole number from -2147483648 to 2147483647, not '2147483648'"},
        {{"--turnaround", "soon"}, "--turnaround needs a number, not 'soon'"},
        {{"--fault-rate", "nan"}, "--fault-rate needs a number, not 'nan'"},
        {{"--silent-after", "inf"}, "--silent-after needs a number, not 'inf'"},
        {{"--fault-kinds", "corrupt,melt"},
         "--fault-kinds needs a list of corrupt, cut, split, count and address"},
        {{"--fault-once", "1200,x"},
         "--fault-once needs registers 0..65535 separated by commas, not '1200,x'"},
        {{"--fault-once", "65536"}, "--fault-once needs registers 0..65535"},
        {{"--clean-every", "1", "--clean-for", "2"},
         "--clean-for needs a length above 0 and below --clean-every"},
        {{"--speed", "5"}, "unknown option: --speed\nusage: mirvane-stand-sim"},
        {{"--pieces", "--baud"}, "unknown option or missing value: --baud\nusage: mirvane-stand-sim"},
        // A value is the next word, whatever it looks like.
        {{"--address", "--dump", "1"}, "--address needs a whole number from 1 to 247, not '--dump'"},
    };
    for (const Case& c : cases) {
        const SimRun r = runSim(c.args);
        const std::string what = c.args.join(' ').toStdString();
        EXPECT_EQ(r.exitCode, 2) << what;
        EXPECT_TRUE(r.err.startsWith(QStringLiteral("mirvane-stand-sim: ") + QLatin1String(c.error)))
            << what << ": " << r.err.toStdString();
        // Empty standard output means no slave line was printed, so no pty was opened.
        EXPECT_EQ(r.out, QString()) << what << ": no slave line, no pty";
    }
}

TEST(StandSimCommandLine, HelpListsEveryOptionOnStandardOutput) {
    for (const char* help : {"--help", "-h"}) {
        // Help is followed by an invalid --baud value, yet it must still exit 0 with nothing on
        // standard error.
        const SimRun r = runSim({QLatin1String(help), "--baud", "nonsense"});
        EXPECT_EQ(r.exitCode, 0) << help;
        EXPECT_EQ(r.err, QString()) << help;
        EXPECT_TRUE(r.out.startsWith(QStringLiteral("usage: mirvane-stand-sim [options]\n"))) << help;
        for (const char* option : {"--baud", "--fault-kinds", "--fault-once", "--clean-every",
                                   "--remote-start", "--remote-link", "--dump", "--report-rate"})
            EXPECT_TRUE(r.out.contains(QLatin1String(option))) << help << " " << option;
    }
}
