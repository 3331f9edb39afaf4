#pragma once

// The course a run takes by its command line: the remote presses start a while after the
// stand became ready (--remote-start), the run ends once its tests have been read (--tests),
// and the replies put on the line are counted every second (--report-rate).

namespace StandSim {

class Controller;
class Remote;
struct Options;

class Scenario {
public:
    Scenario(const Options& o, Controller& controller, Remote& remote);

    // One turn of the loop at time t: presses start when due, notes when the tests are served.
    void turn(double t);
    // True once the tests asked for are served and the line has had a while to deliver.
    bool over(double t, bool lineIdle) const;
    // "rate N" when a second has passed, N the replies put on the line in it; replies: all
    // put on the line so far.
    void reportRate(double t, long replies);

private:
    const Options& o_;
    Controller& controller_;
    Remote& remote_;
    double remoteSentAt_ = -1; // when the remote last pressed start
    double doneAt_ = -1;       // when the last test asked for was served
    double secondStart_;
    long repliesBefore_ = 0; // the replies put on the line before this second
};

} // namespace StandSim
