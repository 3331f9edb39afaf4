// mirvane-stand-sim: a simulated stand controller on a pseudo-terminal.
//
// The controller is a libmodbus RTU slave on a private pty pair. What the station sees is a
// second pty pair that this program relays to and from the slave, so that replies reach the
// station as they would on a real line: no sooner than the request and reply bytes take at
// the configured baud (10 bits a byte) plus a turnaround, optionally in pieces, and with the
// line faults asked for. A third pty is the remote's receiver: it sends the command codes
// read from standard input (numbers, decimal or 0x hex; the numbers of one line go out
// together, as one burst) or chosen by the scenario.
//
// Standard output, one line each: "slave PATH", "remote PATH", then what happens
// ("command 3", "state 2 test 1", "state 5 test 1 order N", "read header", "read axle 1",
// "served test 1", "state 1", "silent", "speaking", "unplugged", "remote 3", "done"), and each
// fault the line does to a reply, with the first register of its request ("fault corrupted
// 400", "fault cut 1200", "fault split 100", "fault count 200", "fault address 1200").
//
// The parts: Options (the command line), Ptys (the three pseudo-terminals and their links),
// Controller (the slave and its StandModel), Relay and Line (the way between the station and
// the controller, its timing and its faults), Remote and Scenario (the presses, the end of a
// run, the rate). The loop here turns them all on one thread; only the controller has its own.

#include "Controller.h"
#include "Options.h"
#include "Program.h"
#include "Ptys.h"
#include "Relay.h"
#include "Remote.h"
#include "Scenario.h"
#include "StandModel.h"

#include <StandRegisters.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <poll.h>
#include <unistd.h>

namespace {

using namespace StandSim;

void dump(const Options& o) {
    const FinishedTest t = finishedTest(o.seed, o.dump, o.axles, o.firstOrder, uint16_t(o.measureUnit));
    std::printf("test %d order %d axles %d\nheader %d", t.number, t.orderNumber, o.axles,
                StandRegisters::HeaderStart);
    for (uint16_t w : t.header)
        std::printf(" %u", w);
    std::printf("\n");
    for (int a = 1; a <= StandRegisters::MaxAxles; ++a) {
        std::printf("axle %d %d", a, StandRegisters::axleStart(a));
        for (uint16_t w : t.axles[a - 1])
            std::printf(" %u", w);
        std::printf("\n");
    }
    // The course of the live values, as the stand shows it 25 times a second.
    std::printf("course seconds axle phase left_readout right_readout left_lamps right_lamps decimals\n");
    const int steps = int(o.testSeconds * 25);
    for (int i = 0; i <= steps; ++i) {
        const double e = std::min(o.testSeconds, i / 25.0);
        const CoursePoint c = coursePoint(t, o.axles, o.testSeconds, uint16_t(o.measureUnit), e);
        std::printf("course %.2f %d %s %d %d %u %u %u\n", e, c.axle, phaseName(c.phase), c.leftReadout,
                    c.rightReadout, c.leftLamps, c.rightLamps, c.decimals);
    }
}

// The descriptors one turn waits on, each found again by the index add gave (-1: not asked).
class PollSet {
public:
    int add(int fd) {
        fds_[n_] = {fd, POLLIN, 0};
        return n_++;
    }
    int addIf(bool wanted, int fd) { return wanted ? add(fd) : -1; }
    // Waits for input on any of them, or until the time given has passed.
    void wait(double seconds) {
        timespec ts{0, long(seconds * 1e9)};
        if (ppoll(fds_, nfds_t(n_), &ts, nullptr) < 0 && errno != EINTR)
            fail("poll: %s", std::strerror(errno));
    }
    bool has(int index, short events = POLLIN) const { return index >= 0 && (fds_[index].revents & events); }

private:
    pollfd fds_[5];
    int n_ = 0;
};

// The loop of the running simulator: follows the scripted line faults and the scenario,
// writes the replies that are due and passes on whatever the ptys and standard input bring.
class Loop {
public:
    Loop(const Options& o, StandPtys& ptys, Relay& relay, Remote& remote, Scenario& scenario)
        : o_(o), ptys_(ptys), relay_(relay), remote_(remote), scenario_(scenario) {}

    void run() {
        for (;;) {
            const double t = now();
            followFaultScript(t);
            scenario_.turn(t);
            if (scenario_.over(t, relay_.idle()))
                return;
            relay_.flush(ptys_.station.master);
            scenario_.reportRate(t, relay_.replies());
            waitAndPassOn();
        }
    }

private:
    // --silent-* and --unplug-*: the stand stops answering, the station's pty goes away.
    void followFaultScript(double t) {
        const bool silent = o_.silent.active(t);
        if (silent != relay_.silent()) {
            relay_.setSilent(silent);
            say(silent ? "silent" : "speaking");
        }
        const bool unplugged = o_.unplug.active(t);
        if (unplugged != relay_.unplugged()) {
            relay_.setUnplugged(unplugged);
            if (unplugged)
                unplug();
            else
                plugIn();
        }
    }

    void unplug() {
        ptys_.station.close();
        stationLink().remove();
        say("unplugged");
    }

    // A new pty, as a USB adapter plugged in again gets; the link follows it.
    void plugIn() {
        ptys_.station.open();
        ptys_.exclusive.watch(ptys_.station);
        stationLink().make(ptys_.station.path);
        say("slave %s", ptys_.station.path.c_str());
    }

    // Waits until a pty has something or the next reply is due, at most 50 ms so that the
    // scripts and the scenario keep their time, and passes on what came.
    void waitAndPassOn() {
        PollSet fds;
        const int station = fds.addIf(!relay_.unplugged(), ptys_.station.master);
        const int controller = fds.add(ptys_.slave.master);
        const int remote = fds.add(ptys_.remote.master);
        const int input = fds.addIf(remote_.inputFd() >= 0, remote_.inputFd());
        const int exclusive = fds.addIf(ptys_.exclusive.fd() >= 0, ptys_.exclusive.fd());
        fds.wait(std::clamp(relay_.nextAt() - now(), 0.0, 0.05));

        uint8_t buf[512];
        if (fds.has(station)) {
            const ssize_t got = ::read(ptys_.station.master, buf, sizeof buf);
            if (got > 0)
                relay_.fromStation(buf, size_t(got), ptys_.slave.master);
        }
        if (fds.has(controller)) {
            const ssize_t got = ::read(ptys_.slave.master, buf, sizeof buf);
            if (got > 0)
                relay_.fromController(buf, size_t(got));
        }
        if (fds.has(remote))
            remote_.drain();
        if (fds.has(exclusive))
            ptys_.exclusive.onEvents({&ptys_.station, &ptys_.remote});
        if (fds.has(input, POLLIN | POLLHUP))
            remote_.readInput();
    }

    const Options& o_;
    StandPtys& ptys_;
    Relay& relay_;
    Remote& remote_;
    Scenario& scenario_;
};

} // namespace

int main(int argc, char** argv) {
    const Options o = parseOptions(argc, argv);
    if (o.dump) {
        dump(o);
        return 0;
    }
    endWithParentOrSignal();
    StandPtys ptys(o);
    Controller controller(o, ptys.slave.path);
    controller.start();
    say("slave %s", ptys.station.path.c_str());
    say("remote %s", ptys.remote.path.c_str());

    Relay relay(o);
    Remote remote(ptys.remote.master);
    Scenario scenario(o, controller, remote);
    Loop(o, ptys, relay, remote, scenario).run();

    say("done");
    controller.stop();
    removeLinks();
    return 0;
}
