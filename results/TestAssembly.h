#pragma once

#include "FetchedTest.h"
#include "TestRecord.h"

#include <QDateTime>

#include <array>
#include <cstdint>
#include <vector>

// How a finished test is put together from the words the controller reported: the derived
// axle values, the totals, the efficiencies and the test time.
namespace TestAssembly {

// Unevenness of a pair in percent: |a - b| x 100 / max(a, b), halves to the even neighbour;
// 0 when both are 0.
uint16_t GetDiffPercent(uint16_t a, uint16_t b);

// The 9 derived columns of an axle from its block, marks included: sums wrap modulo 65536.
std::array<uint16_t, 9> derivedValues(const AxleBlock& words);

// The test time: the PC clock with fPCDateTime, else the controller's date, hour and minute.
// A controller time that is no valid local time falls back to the PC clock, so that a bad
// date never loses a test.
QDateTime testTime(const TestHeader& header, bool fPCDateTime, const QDateTime& now);

// Everything that is stored of a test with these measured axles (at most nine are taken).
TestRecord assemble(const TestHeader& header, const std::vector<AxleBlock>& axles, const QDateTime& testTime,
                    const QString& KalvexType, const QString& KalvexSerial);

} // namespace TestAssembly
