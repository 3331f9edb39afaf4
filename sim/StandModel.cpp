#include "StandModel.h"

#include <StandRegisters.h>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace StandSim {

using namespace StandRegisters;

namespace {

constexpr double Pi = 3.14159265358979323846;
constexpr uint16_t NoReadout = 0x8000;

uint64_t mix(uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// A value in lo..hi that depends only on the seed and where it stands.
uint16_t draw(uint64_t seed, int k, int axle, int word, int lo, int hi) {
    const uint64_t h = mix(seed ^ mix(uint64_t(k) * 1000003u + uint64_t(axle) * 1009u + uint64_t(word)));
    return static_cast<uint16_t>(lo + h % uint64_t(hi - lo + 1));
}

std::array<uint16_t, AxleWords> axleBlock(uint64_t seed, int k, int a, int axles) {
    using namespace Axle;
    const bool truck = axles >= 3;
    std::array<uint16_t, AxleWords> w{};
    auto d = [&](int word, int lo, int hi) { return draw(seed, k, a, word, lo, hi); };
    for (int side = 0; side < 2; ++side) {
        const int weight = truck ? d(StaticWeightL + side, 1500, 4000) : d(StaticWeightL + side, 300, 700);
        auto part = [&](int word, int lo, int hi) { return uint16_t(weight * d(word, lo, hi) / 100); };
        w[StaticWeightL + side] = uint16_t(weight);
        w[DynamicWeightL + side] = part(DynamicWeightL + side, 95, 105);
        w[ResistL + side] = d(ResistL + side, 5, 40);
        w[OvalityL + side] = d(OvalityL + side, 0, 25);
        w[OvalityBrakeL + side] = d(OvalityBrakeL + side, 0, 25);
        w[BrakeWorkL + side] = part(BrakeWorkL + side, 50, 90);                        // the service brake
        w[BrakeStopL + side] = a == axles ? part(BrakeStopL + side, 20, 40) : NoValue; // the parking brake
        w[BrakeReservL + side] = d(BrakeReservL + side, 0, 50);
        w[BrakeMaxImbalanceL + side] = d(BrakeMaxImbalanceL + side, 0, 30);
        w[MaxEffortPedalL + side] = d(MaxEffortPedalL + side, 200, 600);
        w[MinPmL + side] = d(MinPmL + side, 0, 100);
        w[MinPxL + side] = d(MinPxL + side, 0, 100);
        w[MinPyL + side] = d(MinPyL + side, 0, 100);
        w[TimeBreakL + side] = d(TimeBreakL + side, 200, 600); // ms
        w[TruckBlockL + side] = truck ? d(TruckBlockL + side, 0, 100) : NoValue;
        w[TruckBlockStopL + side] = truck ? d(TruckBlockStopL + side, 0, 100) : NoValue;
    }
    return w;
}

} // namespace

FinishedTest finishedTest(uint64_t seed, int k, int axles, int32_t firstOrder, uint16_t measureUnit) {
    using namespace std::chrono;
    using namespace Header;
    axles = std::clamp(axles, 1, MaxAxles);
    FinishedTest t;
    t.number = k;
    t.orderNumber = static_cast<int32_t>(static_cast<uint32_t>(firstOrder) + static_cast<uint32_t>(k - 1));
    auto& h = t.header;
    const uint32_t id = 1000000u + static_cast<uint32_t>(seed % 1000000u);
    h[KalvexIdLow] = uint16_t(id & 0xFFFF);
    h[KalvexIdHigh] = uint16_t(id >> 16);
    h[SoftwareVersion] = 351;
    h[VerificationDay] = 15;
    h[VerificationMonth] = 3;
    h[VerificationYear] = 2026;
    const auto order = static_cast<uint32_t>(t.orderNumber);
    h[OrderLow] = uint16_t(order & 0xFFFF);
    h[OrderHigh] = uint16_t(order >> 16);
    const long minutes = 9 * 60 + 7L * (k - 1);
    const year_month_day day{sys_days{2026y / March / 14} + days{minutes / 1440}};
    h[TestDay] = uint16_t(unsigned(day.day()));
    h[TestMonth] = uint16_t(unsigned(day.month()));
    h[TestYear] = uint16_t(int(day.year()));
    h[TestHour] = uint16_t(minutes % 1440 / 60);
    h[TestMinute] = uint16_t(minutes % 60);
    h[Header::AxleCount] = uint16_t(axles);
    h[MeasureUnit] = measureUnit;
    h[CarType] = axles >= 3 ? 1 : 0;
    for (int a = 1; a <= MaxAxles; ++a) {
        if (a <= axles)
            t.axles[a - 1] = axleBlock(seed, k, a, axles);
        else
            t.axles[a - 1].fill(NoValue);
    }
    return t;
}

const char* phaseName(Phase phase) {
    switch (phase) {
    case Phase::Weighing: return "weighing";
    case Phase::Rolling: return "rolling";
    case Phase::ServiceRamp: return "service-ramp";
    case Phase::ServiceHold: return "service-hold";
    case Phase::ServiceRelease: return "service-release";
    case Phase::ParkingRamp: return "parking-ramp";
    case Phase::ParkingHold: return "parking-hold";
    case Phase::ParkingRelease: return "parking-release";
    case Phase::Rest: return "rest";
    }
    return "";
}

uint16_t readoutDecimals(uint16_t measureUnit) {
    return measureUnit == 0 ? 0 : 2;
}

namespace {

// The share of an axle's time each phase takes, in their order; the service brake's hold is
// long enough for several replies to see the brake force itself.
struct PhaseShare {
    Phase phase;
    double share;
};
constexpr PhaseShare AxlePhases[] = {{Phase::Weighing, 0.10},    {Phase::Rolling, 0.10},
                                     {Phase::ServiceRamp, 0.25}, {Phase::ServiceHold, 0.20},
                                     {Phase::ServiceRelease, 0.10}, {Phase::Rest, 0.25}};
constexpr PhaseShare LastAxlePhases[] = {{Phase::Weighing, 0.10},     {Phase::Rolling, 0.10},
                                         {Phase::ServiceRamp, 0.25},  {Phase::ServiceHold, 0.20},
                                         {Phase::ServiceRelease, 0.10}, {Phase::ParkingRamp, 0.08},
                                         {Phase::ParkingHold, 0.10},  {Phase::ParkingRelease, 0.07}};

double smooth(double q) {
    return q * q * (3 - 2 * q);
}

// One wheel's readout in a phase at q (0..1 through it).
int wheel(const std::array<uint16_t, AxleWords>& b, int side, Phase phase, double q) {
    using namespace Axle;
    auto word = [&](int w) { return b[size_t(w + side)] == NoValue ? 0 : int(b[size_t(w + side)]); };
    const int resist = word(ResistL);
    switch (phase) {
    case Phase::Weighing:
        // The wheel settles on the rollers and the weight is read off while it stands.
        return int(std::lround(word(StaticWeightL) * smooth(std::min(1.0, q / 0.6))));
    case Phase::Rolling:
        return resist;
    case Phase::ServiceRamp: {
        // The wheel's ovality makes the force swing below the ramp, five turns of the wheel
        // over the ramp; at its end the force is the brake force.
        const double ovality = std::min(word(OvalityL), 50) / 100.0;
        const double swing = 1 - ovality * (1 - std::cos(2 * Pi * 5 * q)) / 2;
        return int(std::lround(resist + (word(BrakeWorkL) - resist) * q * swing));
    }
    case Phase::ServiceHold:
        return word(BrakeWorkL);
    case Phase::ServiceRelease:
        return int(std::lround(word(BrakeWorkL) * (1 - smooth(q))));
    case Phase::ParkingRamp:
        return int(std::lround(word(BrakeStopL) * smooth(q)));
    case Phase::ParkingHold:
        return word(BrakeStopL);
    case Phase::ParkingRelease:
        return int(std::lround(word(BrakeStopL) * (1 - smooth(q))));
    case Phase::Rest:
        return 0;
    }
    return 0;
}

} // namespace

CoursePoint coursePoint(const FinishedTest& t, int axles, double testSeconds, uint16_t measureUnit, double e) {
    axles = std::clamp(axles, 1, MaxAxles);
    CoursePoint c;
    const double per = testSeconds / axles;
    c.axle = per > 0 ? std::min(axles, 1 + int(e / per)) : axles;
    double p = per > 0 ? std::clamp((e - (c.axle - 1) * per) / per, 0.0, 1.0) : 1.0;
    const bool last = c.axle == axles;
    const PhaseShare* phases = last ? LastAxlePhases : AxlePhases;
    const size_t count = last ? std::size(LastAxlePhases) : std::size(AxlePhases);
    double q = 1;
    c.phase = phases[count - 1].phase;
    for (size_t i = 0; i < count; ++i) {
        if (p < phases[i].share || i + 1 == count) {
            c.phase = phases[i].phase;
            q = std::clamp(p / phases[i].share, 0.0, 1.0);
            break;
        }
        p -= phases[i].share;
    }
    const auto& block = t.axles[size_t(c.axle - 1)];
    const int left = wheel(block, 0, c.phase, q);
    const int right = wheel(block, 1, c.phase, q);
    c.leftReadout = int16_t(std::clamp(left, 0, 32767));
    c.rightReadout = int16_t(std::clamp(right, 0, 32767));
    // The bars show the forces against the heavier wheel's weight.
    const int scale = std::max({1, int(block[Axle::StaticWeightL]), int(block[Axle::StaticWeightR])});
    c.leftBar = uint16_t(std::clamp(left * 1000 / scale, 0, 1000));
    c.rightBar = uint16_t(std::clamp(right * 1000 / scale, 0, 1000));
    c.decimals = readoutDecimals(measureUnit);

    const bool service = c.phase == Phase::ServiceRamp || c.phase == Phase::ServiceHold;
    const bool parking = c.phase == Phase::ParkingRamp || c.phase == Phase::ParkingHold;
    const bool ovality = c.phase == Phase::ServiceRamp && q >= 0.2;
    const uint16_t phase = uint16_t((service || parking ? 0x01 : 0) | (ovality ? 0x02 : 0));
    const bool held = c.phase == Phase::ServiceHold || c.phase == Phase::ParkingHold;
    c.leftLamps = uint16_t(phase | (service ? 0x10 : 0) | (parking ? 0x20 : 0) | (held ? 0x0100 : 0));
    const bool truck = t.header[Header::CarType] != 0;
    c.rightLamps = uint16_t(phase | (truck ? 0x20 : 0x10) | (held ? 0x0100 : 0));

    const std::u16string axle(1, char16_t(u'0' + c.axle));
    switch (c.phase) {
    case Phase::Weighing: c.text = u"ОСЬ " + axle + u" ВЗВЕШИВАНИЕ"; break;
    case Phase::Rolling: c.text = u"ОСЬ " + axle + u" СОПРОТИВЛЕНИЕ"; break;
    case Phase::ServiceRamp:
    case Phase::ServiceHold: c.text = u"ОСЬ " + axle + u" ТОРМОЖЕНИЕ"; break;
    case Phase::ParkingRamp:
    case Phase::ParkingHold: c.text = u"ОСЬ " + axle + u" СТОЯНОЧНЫЙ"; break;
    case Phase::ServiceRelease:
    case Phase::ParkingRelease: c.text = u"ОСЬ " + axle + u" ОТПУСК"; break;
    case Phase::Rest: c.text = u"ОСЬ " + axle + u" ГОТОВО"; break;
    }
    return c;
}

std::vector<uint8_t> cp1251(const std::u16string& text) {
    std::vector<uint8_t> out;
    for (char16_t c : text) {
        if (c < 0x80)
            out.push_back(uint8_t(c));
        else if (c >= 0x0410 && c <= 0x044F)
            out.push_back(uint8_t(0xC0 + (c - 0x0410)));
        else if (c == 0x0401)
            out.push_back(0xA8);
        else if (c == 0x0451)
            out.push_back(0xB8);
        else
            out.push_back('?');
    }
    return out;
}

StandModel::StandModel(const ModelOptions& options, uint16_t* input) : options_(options), input_(input) {
    options_.axles = std::clamp(options_.axles, 1, MaxAxles);
    for (int r = 0; r < RegisterCount; ++r)
        input_[r] = uint16_t(r);
    for (int a = 1; a <= MaxAxles; ++a)
        std::fill_n(input_ + axleStart(a), AxleWords, NoValue);
    std::fill_n(input_ + HeaderStart, HeaderCount, uint16_t{0});
    std::fill_n(input_ + RoutineStart, RoutineCount, uint16_t{0});
    std::fill_n(input_ + StatusStart, StatusCount, uint16_t{0});
    setState(Idle, 0);
    events_.clear();
    advance(0);
}

std::vector<std::string> StandModel::takeEvents() {
    std::vector<std::string> e;
    e.swap(events_);
    return e;
}

void StandModel::setState(uint16_t state, double now) {
    state_ = state;
    stateSince_ = now;
    if (state == Idle)
        readySince_ = now;
}

void StandModel::setText(const std::u16string& text) {
    std::vector<uint8_t> bytes = cp1251(text);
    bytes.resize(2 * Routine::TextWords, 0);
    uint16_t* words = input_ + RoutineStart + Routine::Text;
    for (int i = 0; i < Routine::TextWords; ++i)
        words[i] = uint16_t(bytes[2 * i] << 8 | bytes[2 * i + 1]);
}

void StandModel::finish(double now) {
    const FinishedTest t =
        finishedTest(options_.seed, testNumber_, options_.axles, options_.firstOrder, options_.measureUnit);
    std::copy(t.header.begin(), t.header.end(), input_ + HeaderStart);
    for (int a = 1; a <= MaxAxles; ++a)
        std::copy(t.axles[a - 1].begin(), t.axles[a - 1].end(), input_ + axleStart(a));
    ++cycles_;
    resultsRead_ = false;
    setState(ResultsReady, now);
    events_.push_back("state 5 test " + std::to_string(testNumber_) + " order " +
                      std::to_string(t.orderNumber));
}

void StandModel::advance(double now) {
    if (state_ == Measuring && now - stateSince_ >= options_.testSeconds)
        finish(now);

    using namespace Routine;
    uint16_t* r = input_ + RoutineStart;
    r[State] = state_;
    r[Decimals] = readoutDecimals(options_.measureUnit);
    bool braking = false;
    if (state_ == Measuring) {
        const double e = now - stateSince_;
        const CoursePoint c = coursePoint(running_, options_.axles, options_.testSeconds, options_.measureUnit, e);
        braking = c.leftLamps & 0x01;
        r[Seconds] = uint16_t(e);
        r[LeftBar] = c.leftBar;
        r[RightBar] = c.rightBar;
        r[LeftReadout] = uint16_t(c.leftReadout);
        r[RightReadout] = uint16_t(c.rightReadout);
        r[LeftLamps] = uint16_t(c.leftLamps | lamps_);
        r[RightLamps] = uint16_t(c.rightLamps | lamps_);
        r[Routine::Axle] = uint16_t(c.axle);
        setText(c.text);
    } else {
        r[Seconds] = 0;
        r[LeftBar] = r[RightBar] = 0;
        r[LeftReadout] = r[RightReadout] = NoReadout;
        r[LeftLamps] = r[RightLamps] = lamps_;
        r[Routine::Axle] = state_ == ResultsReady ? uint16_t(options_.axles) : displayAxle_;
        setText(state_ == ResultsReady ? u"ИСПЫТАНИЕ ЗАВЕРШЕНО" : u"СТЕНД ГОТОВ");
    }
    uint16_t* status = input_ + StatusStart;
    status[Status::CycleLeft] = cycles_;
    status[Status::CycleRight] = cycles_;
    status[Status::Sensor] = uint16_t((state_ == Measuring ? 0x1 : 0) | (braking ? 0x2 : 0));
}

void StandModel::command(uint16_t code, double now) {
    advance(now);
    events_.push_back("command " + std::to_string(code));
    switch (code) {
    case 1:
    case 2:
    case 3:
        if (state_ == Idle || state_ == ResultsReady) {
            ++testNumber_;
            running_ = finishedTest(options_.seed, testNumber_, options_.axles, options_.firstOrder,
                                    options_.measureUnit);
            setState(Measuring, now);
            events_.push_back("state 2 test " + std::to_string(testNumber_));
        }
        break;
    case 4:
        if (state_ == Measuring) {
            setState(Idle, now);
            events_.push_back("state 1");
        }
        break;
    case 16:
        if (state_ == Measuring)
            finish(now);
        break;
    case 18:
        lamps_ ^= 0x04;
        break;
    case 32:
        lamps_ ^= 0x08;
        break;
    case 33:
        lamps_ ^= 0x10;
        break;
    case 34:
        displayAxle_ = uint16_t(std::min(MaxAxles, displayAxle_ + 1));
        break;
    case 35:
        displayAxle_ = uint16_t(std::max(1, displayAxle_ - 1));
        break;
    default:
        break;
    }
    advance(now);
}

void StandModel::served(uint16_t start, uint16_t count, double now) {
    if (state_ != ResultsReady || count == 0)
        return;
    if (start == HeaderStart) {
        events_.push_back("read header");
        return;
    }
    int axle = 0;
    for (int a = 1; a <= MaxAxles; ++a)
        if (start == axleStart(a))
            axle = a;
    if (axle == 0)
        return;
    events_.push_back("read axle " + std::to_string(axle));
    if (axle == std::min(options_.axles + 1, MaxAxles) && !resultsRead_) {
        resultsRead_ = true;
        ++served_;
        readySince_ = now;
        events_.push_back("served test " + std::to_string(testNumber_));
    }
}

} // namespace StandSim
