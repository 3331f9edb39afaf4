#pragma once

// The simulated stand's command line.

#include "FaultPeriods.h"
#include "LineFaults.h"
#include "StandModel.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace StandSim {

struct Options {
    int baud = 9600;
    int address = 1;
    double turnaroundMs = 1.0;
    bool pieces = false;
    uint64_t seed = 1;
    int axles = 3;
    double testSeconds = 4.0;
    int tests = 0; // 0: run until stopped
    double faultRate = 0;
    std::vector<LineFault> faultKinds{LineFault::Corrupt, LineFault::Cut, LineFault::Split, LineFault::Count,
                                      LineFault::Address};
    std::set<int> faultOnce; // first registers whose first reply is faulted
    bool echo = false;
    int noiseBefore = 0;
    bool twice = false;
    FaultPeriod silent, unplug;
    // Periods in which the line corrupts, cuts and splits nothing (the fault rate pauses).
    FaultPeriod clean;
    double remoteStart = -1;
    int32_t firstOrder = 20260001;
    int measureUnit = 0;
    Braking braking = Braking::Drawn;
    std::string link;
    std::string remoteLink;
    int dump = 0;
    bool reportRate = false;
};

// The options of a command line. Prints the usage and exits on --help; fails (exit code 2) on
// an unknown option or a value out of its range.
Options parseOptions(int argc, char** argv);

} // namespace StandSim
