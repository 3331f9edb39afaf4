#pragma once

// The stand controller's input registers: the one description of its layout that the link
// reads by, the simulated stand serves by, and the tests and benchmarks check against. Plain
// C++, so that the simulator (which has no Qt) shares it.

#include <cstdint>

namespace StandRegisters {

// A value the controller did not measure; as the first word of an axle block, an axle that
// does not exist.
constexpr uint16_t NoValue = 65535;

// The routine block, read at every turn of the poll cycle.
constexpr uint16_t RoutineStart = 1200;
constexpr uint16_t RoutineCount = 20;
namespace Routine {
enum : int {
    State = 0,        // the stand's state (1 idle, 2 measuring, 5 results ready)
    Seconds = 1,      // seconds into the test
    LeftBar = 2,      // bar values 0..1000
    RightBar = 3,
    LeftReadout = 4,  // readouts, signed; 0x8000 is no value
    RightReadout = 5,
    LeftLamps = 6,    // indicator words: bits 0..6 lamps, bits 8..14 flashing
    RightLamps = 7,
    Decimals = 8,     // decimal places of the readouts
    Axle = 9,         // the axle on the rollers
    Text = 10,        // 10 words of message text, Windows-1251, high byte first, zero-padded
};
constexpr int TextWords = 10;
} // namespace Routine

// The status words read after every routine reply.
constexpr uint16_t StatusStart = 1314;
constexpr uint16_t StatusCount = 3;
namespace Status {
enum : int { CycleLeft = 0, CycleRight = 1, Sensor = 2 };
}

// The result header of the last finished test.
constexpr uint16_t HeaderStart = 1000;
constexpr uint16_t HeaderCount = 25;
namespace Header {
enum : int {
    KalvexIdLow = 0, // the controller's identity, low and high word
    KalvexIdHigh = 1,
    SoftwareVersion = 2, // x 100
    VerificationDay = 3, // the stand's last verification
    VerificationMonth = 4,
    VerificationYear = 5,
    OrderLow = 8, // the order number, low and high word
    OrderHigh = 9,
    TestDay = 10, // the controller's date and time of the test
    TestMonth = 11,
    TestYear = 12,
    TestHour = 13,
    TestMinute = 14,
    AxleCount = 22,  // the axles the controller reports
    MeasureUnit = 23, // 0 kilograms, anything else hundredths of a kilonewton
    CarType = 24,     // 0 a car, anything else a truck
};
} // namespace Header

// The axle blocks of the last finished test: block a (1..9) at 100 x a.
constexpr int MaxAxles = 9;
constexpr uint16_t AxleWords = 32;
constexpr uint16_t axleStart(int axle) {
    return static_cast<uint16_t>(axle * 100);
}
namespace Axle {
enum : int {
    StaticWeightL = 0,
    StaticWeightR,
    DynamicWeightL,
    DynamicWeightR,
    ResistL,
    ResistR,
    OvalityL,
    OvalityR,
    OvalityBrakeL,
    OvalityBrakeR,
    BrakeWorkL,
    BrakeWorkR,
    BrakeStopL,
    BrakeStopR,
    BrakeReservL,
    BrakeReservR,
    BrakeMaxImbalanceL,
    BrakeMaxImbalanceR,
    MaxEffortPedalL,
    MaxEffortPedalR,
    MinPmL,
    MinPmR,
    MinPxL,
    MinPxR,
    MinPyL,
    MinPyR,
    TimeBreakL,
    TimeBreakR,
    TruckBlockL,
    TruckBlockR,
    TruckBlockStopL,
    TruckBlockStopR,
};
} // namespace Axle

// Holding register 0 takes the operator's command codes.
constexpr uint16_t CommandRegister = 0;

} // namespace StandRegisters
