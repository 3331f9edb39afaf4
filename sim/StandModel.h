#pragma once

// The simulated stand's controller: what it keeps in its registers and the scripted course of
// a test. Plain C++ without Qt or libmodbus, so that tests can predict what the simulator serves.
//
// The register layout is the station's (StandRegisters.h); what the simulator puts there:
//   axle blocks   the last finished test's; NoValue in every word of a block without an axle, and
//                 in all nine before the first test
//   header        the last finished test's (finishedTest below); 0 before the first
//   routine block the state (Idle, Measuring, ResultsReady), the seconds into the test, the
//                 bars and readouts following the course of the test axle by axle while
//                 measuring (coursePoint below; 0 and "no value" otherwise), the decimals of
//                 the readouts (0 for kilograms, 2 for hundredths of a kilonewton: the readout is
//                 the stored unit), the lamps of the course's phases and those toggled by the
//                 codes 18, 32 and 33, the axle measured or shown (codes 34 and 35 move it), and
//                 a message text
//   status words  both cycle counts count the finished tests; sensor bit 0 while measuring,
//                 bit 1 while a brake force shows
//   anything else holds its own register number (r), so that a page read of P x 100 + A
//                 returns P x 100 + A
// The command register takes the operator's command codes.
//
// The course of a test: idle; a start code (1, 2 or 3) makes the values move for the test
// time, axle by axle; code 16 ends the test early, code 4 stops it without a result. Then
// the state is 5 with finishedTest(seed, k, axles) in the header and axle blocks until the
// next start, as the stand keeps its result lamp lit. The test counts as served once the block
// after the last axle (or axle 9) has been read; the stand cannot know whether that reply
// reached the station, so its results stay readable and a fetch the line broke can be made
// again. A start code is taken when idle or with the results ready.

#include <StandRegisters.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace StandSim {

constexpr int RegisterCount = 65536;
constexpr uint16_t Idle = 1;
constexpr uint16_t Measuring = 2;
constexpr uint16_t ResultsReady = 5;

struct FinishedTest {
    int number = 0; // k, from 1
    int32_t orderNumber = 0;
    std::array<uint16_t, StandRegisters::HeaderCount> header{};
    // Block a at index a - 1; NoValue in every word past the axle count.
    std::array<std::array<uint16_t, StandRegisters::AxleWords>, StandRegisters::MaxAxles> axles{};
};

// The k-th test (from 1) a stand run with this seed and axle count (1..9) finishes. Its
// header: the controller identity 1000000 + seed mod 1000000, software version 351,
// verification date 15.03.2026, order number firstOrder + k - 1, test time 14.03.2026 09:00
// plus 7 minutes per test, the axle count, the measure unit and the car type (1, a truck,
// from 3 axles); the words the layout does not name are 0. Axle words are drawn from the
// seed within plausible ranges; the parking brake (BrakeStop) is measured on the last axle
// only, the truck blocking values only on trucks; unmeasured values are NoValue.
FinishedTest finishedTest(uint64_t seed, int k, int axles, int32_t firstOrder = 20260001,
                          uint16_t measureUnit = 0);

// The phases of an axle's course on the rollers.
enum class Phase { Weighing, Rolling, ServiceRamp, ServiceHold, ServiceRelease, ParkingRamp, ParkingHold,
                   ParkingRelease, Rest };
const char* phaseName(Phase phase);

// What the stand shows at one moment of a test: each axle in turn is weighed (the readouts
// rise to its static weights), its rolling resistance is measured, the service brake is
// applied in a ramp whose fluctuation is the wheel's ovality (the "Овальность" lamp lit while
// it is measured) up to the brake force its block reports, held there, and released; the last
// axle's parking brake follows the same way up to its parking-brake force. The "Тормозная
// сила" lamp (bit 0) is lit while a brake force is applied, with bit 4 ("РАБОЧАЯ") for the
// service brake and bit 5 ("СТОЯНОЧНАЯ") for the parking brake on the left word; the right
// word shows the car type (bit 4 a car, bit 5 a truck) beside the phase's bits 0 and 1. So the
// largest readout of a wheel while its brake-force lamp is lit is the brake force of its block.
struct CoursePoint {
    int axle = 1;
    Phase phase = Phase::Weighing;
    int16_t leftReadout = 0, rightReadout = 0; // in the stored unit
    uint16_t leftBar = 0, rightBar = 0;        // 0..1000
    uint16_t leftLamps = 0, rightLamps = 0;
    uint16_t decimals = 0;
    std::u16string text;
};
// The course of test t (of `axles` axles, testSeconds long) at e seconds after its start.
CoursePoint coursePoint(const FinishedTest& t, int axles, double testSeconds, uint16_t measureUnit, double e);
// Decimals of the readouts for a measure unit: the readout is the stored unit.
uint16_t readoutDecimals(uint16_t measureUnit);

// Windows-1251 bytes of a text of ASCII and Cyrillic letters ('?' for anything else).
std::vector<uint8_t> cp1251(const std::u16string& text);

struct ModelOptions {
    uint64_t seed = 1;
    int axles = 3;
    double testSeconds = 4.0;
    int32_t firstOrder = 20260001;
    uint16_t measureUnit = 0;
};

class StandModel {
public:
    // input: the 65536 input registers the slave serves; filled here.
    StandModel(const ModelOptions& options, uint16_t* input);

    // Brings the live registers to the time now (seconds since the start).
    void advance(double now);
    // A code written into holding register 0.
    void command(uint16_t code, double now);
    // A read of count input registers from start has been answered.
    void served(uint16_t start, uint16_t count, double now);

    uint16_t state() const { return state_; }
    int testsStarted() const { return testNumber_; }
    int testsServed() const { return served_; }
    // Idle, or its last test served: where the remote's scenario presses start.
    bool ready() const { return state_ == Idle || (state_ == ResultsReady && resultsRead_); }
    // When the stand last became ready.
    double readySince() const { return readySince_; }

    // What happened since the last call, one line each ("state 2 test 1", "command 34").
    std::vector<std::string> takeEvents();

private:
    void setState(uint16_t state, double now);
    void setText(const std::u16string& text);
    void finish(double now);

    ModelOptions options_;
    uint16_t* input_;
    uint16_t state_ = Idle;
    int testNumber_ = 0;
    int served_ = 0;
    double stateSince_ = 0;
    double readySince_ = 0;
    bool resultsRead_ = false;
    uint16_t displayAxle_ = 1;
    uint16_t lamps_ = 0;
    uint16_t cycles_ = 0;
    // The test under way, whose course the live values follow.
    FinishedTest running_;
    std::vector<std::string> events_;
};

} // namespace StandSim
