#include "Program.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace StandSim {

namespace {

using Clock = std::chrono::steady_clock;
const Clock::time_point started = Clock::now();

std::mutex outputMutex;

} // namespace

double now() {
    return std::chrono::duration<double>(Clock::now() - started).count();
}

void say(const char* format, ...) {
    std::lock_guard lock(outputMutex);
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::putchar('\n');
    std::fflush(stdout);
}

void fail(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::fprintf(stderr, "mirvane-stand-sim: ");
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
    std::exit(2);
}

} // namespace StandSim
