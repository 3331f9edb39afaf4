#pragma once

// What every part of the simulated stand shares: its clock, its report lines on standard
// output and its way to give up on standard error.

namespace StandSim {

// Seconds since the program started.
double now();

// One line on standard output, flushed at once and whole even when two threads tell at once:
// the tests read these lines as they come.
void say(const char* format, ...) __attribute__((format(printf, 1, 2)));

// "mirvane-stand-sim: ..." on standard error, then exit code 2.
[[noreturn]] void fail(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace StandSim
