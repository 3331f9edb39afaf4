#pragma once

#include "TestAssembly.h"

#include <QDateTime>
#include <QString>

// A plausible finished test for the database benchmarks: n axles with measured values and the
// derived ones worked out as the hand-over does; every fifth order a truck.
inline TestRecord finishedTest(int order, const QDateTime& time, int axles) {
    using namespace StandRegisters;
    TestHeader h;
    h[Header::KalvexIdLow] = 3082;
    h[Header::KalvexIdHigh] = 2564;
    h[Header::SoftwareVersion] = 351;
    h[Header::VerificationDay] = 15;
    h[Header::VerificationMonth] = 6;
    h[Header::VerificationYear] = 2025;
    h.setOrderNumber(order);
    h[Header::AxleCount] = static_cast<uint16_t>(axles);
    h[Header::CarType] = static_cast<uint16_t>(order % 5 == 0);
    std::vector<AxleBlock> blocks(static_cast<size_t>(axles));
    for (int a = 1; a <= axles; ++a)
        for (int j = 1; j <= 32; ++j)
            blocks[size_t(a - 1)][size_t(j - 1)] = static_cast<uint16_t>(100 * a + j + order % 7);
    return TestAssembly::assemble(h, blocks, time, QStringLiteral("Калвекс-3500"), QStringLiteral("00042"));
}
