#include "Scenario.h"

#include "Controller.h"
#include "Options.h"
#include "Program.h"
#include "Remote.h"

#include <algorithm>
#include <cstdint>
#include <tuple>

namespace StandSim {

namespace {

constexpr uint8_t StartCode = 3;

} // namespace

Scenario::Scenario(const Options& o, Controller& controller, Remote& remote)
    : o_(o), controller_(controller), remote_(remote), secondStart_(now()) {}

void Scenario::turn(double t) {
    // The remote presses start a while after the stand became ready (idle, or its test
    // served), and again after as long while it stays so: a start lost on the line (a silent
    // stand, an unplugged port) is pressed again, as an operator would.
    const auto [ready, readySince, served] = controller_.withModel([](StandModel& m) {
        return std::tuple{m.ready(), m.readySince(), m.testsServed()};
    });
    if (o_.remoteStart >= 0 && ready && t - std::max(readySince, remoteSentAt_) >= o_.remoteStart) {
        remoteSentAt_ = t;
        remote_.press({StartCode});
    }
    if (o_.tests > 0 && served >= o_.tests && doneAt_ < 0)
        doneAt_ = t;
}

bool Scenario::over(double t, bool lineIdle) const {
    return doneAt_ >= 0 && lineIdle && t - doneAt_ > 0.2;
}

void Scenario::reportRate(double t, long replies) {
    if (!o_.reportRate || t - secondStart_ < 1.0)
        return;
    say("rate %ld", replies - repliesBefore_);
    repliesBefore_ = replies;
    secondStart_ += 1.0;
}

} // namespace StandSim
