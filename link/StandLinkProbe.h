#pragma once

#include "StandLink.h"

// Sets the link's state directly: for the tests, the benchmarks and the fuzz target, which need
// states the line would take long to bring about (a board with given lamps, a fetch under way).
// Nothing of the station uses it; the station's code asks the link through its methods.
class StandLinkProbe {
public:
    explicit StandLinkProbe(StandLink& link) : l_(link) {}

    StandLink::PollFields& poll() { return l_.poll_; }
    StandLink::LiveValues& live() { return l_.live_; }
    StandLink::Statistics& statistics() { return l_.stats_; }
    StandLink::FetchFields& fetch() { return l_.fetch_; }
    StandLink::LineBuffers& line() { return l_.line_; }

private:
    StandLink& l_;
};
