#pragma once

// A recording as the station makes it of a test of the simulated stand, without a line: the
// stand's course sampled at the link's 25 replies a second (with the jitter of a real poll),
// the routine block as the simulator fills it. For the charts, the printed page, the packing
// and the benchmarks.

#include "Recording.h"
#include "StandModel.h"

#include <cmath>
#include <vector>

// gapFrom/gapMs: replies missing for gapMs from gapFrom seconds into the test (a lost link).
inline Recording simulatedRecording(const StandSim::FinishedTest& t, int axles, double seconds,
                                    uint16_t measureUnit = 0, double gapFrom = -1, int gapMs = 0) {
    using namespace StandRegisters::Routine;
    std::vector<uint16_t> regs(StandSim::RegisterCount);
    Recording r;
    auto reply = [&](uint32_t ms, uint16_t state, const StandSim::CoursePoint* c) {
        RecordedReply x;
        x.tMs = ms;
        x.words[State] = state;
        x.words[Seconds] = uint16_t(ms / 1000);
        x.words[Decimals] = StandSim::readoutDecimals(measureUnit);
        x.words[LeftReadout] = x.words[RightReadout] = 0x8000;
        x.words[Axle] = uint16_t(c ? c->axle : axles);
        if (c) {
            x.words[LeftBar] = c->leftBar;
            x.words[RightBar] = c->rightBar;
            x.words[LeftReadout] = uint16_t(c->leftReadout);
            x.words[RightReadout] = uint16_t(c->rightReadout);
            x.words[LeftLamps] = c->leftLamps;
            x.words[RightLamps] = c->rightLamps;
        }
        const std::vector<uint8_t> text = StandSim::cp1251(c ? c->text : std::u16string(u"СТЕНД ГОТОВ"));
        for (int i = 0; i < TextWords; ++i) {
            const uint8_t hi = size_t(2 * i) < text.size() ? text[size_t(2 * i)] : 0;
            const uint8_t lo = size_t(2 * i + 1) < text.size() ? text[size_t(2 * i + 1)] : 0;
            x.words[size_t(Text + i)] = uint16_t(hi << 8 | lo);
        }
        r.replies.push_back(x);
    };
    reply(0, 1, nullptr);
    // The poll's turn is 40 ms, a millisecond or two late now and then.
    uint32_t ms = 40;
    for (int i = 0; ms < uint32_t(seconds * 1000) + 40; ++i) {
        const double e = (ms - 40) / 1000.0;
        const bool lost = gapFrom >= 0 && e >= gapFrom && e < gapFrom + gapMs / 1000.0;
        if (!lost) {
            const StandSim::CoursePoint c = StandSim::coursePoint(t, axles, seconds, measureUnit, std::min(e, seconds));
            reply(ms, 2, &c);
        }
        ms += 40 + uint32_t(i % 7 == 3);
    }
    reply(ms, 5, nullptr);
    return r;
}
