#include "TestAssembly.h"

#include <QStringList>

#include <algorithm>
#include <cstdlib>

using namespace StandRegisters;

namespace TestAssembly {

uint16_t GetDiffPercent(uint16_t a, uint16_t b) {
    const uint32_t m = std::max(a, b);
    if (m == 0)
        return 0;
    // Exact in integers: a floating quotient would put some halves on the wrong side.
    const uint32_t num = static_cast<uint32_t>(std::abs(int32_t(a) - int32_t(b))) * 100;
    uint32_t q = num / m;
    const uint32_t twiceRest = 2 * (num % m);
    if (twiceRest > m || (twiceRest == m && (q & 1)))
        ++q;
    return static_cast<uint16_t>(q);
}

static uint16_t add16(uint16_t a, uint16_t b) {
    return static_cast<uint16_t>(a + b);
}

std::array<uint16_t, 9> derivedValues(const AxleBlock& w) {
    using namespace Axle;
    return {add16(w[StaticWeightL], w[StaticWeightR]),   add16(w[ResistL], w[ResistR]),
            GetDiffPercent(w[ResistL], w[ResistR]),       add16(w[OvalityL], w[OvalityR]),
            add16(w[BrakeWorkL], w[BrakeWorkR]),         GetDiffPercent(w[BrakeWorkL], w[BrakeWorkR]),
            add16(w[MaxEffortPedalL], w[MaxEffortPedalR]), add16(w[BrakeStopL], w[BrakeStopR]),
            GetDiffPercent(w[BrakeStopL], w[BrakeStopR])};
}

QDateTime testTime(const TestHeader& header, bool fPCDateTime, const QDateTime& now) {
    if (fPCDateTime)
        return now;
    const QDateTime controller = header.controllerTime();
    return controller.isValid() ? controller : now;
}

TestRecord assemble(const TestHeader& header, const std::vector<AxleBlock>& axles, const QDateTime& time,
                    const QString& KalvexType, const QString& KalvexSerial) {
    TestRecord r;
    r.header = header;
    r.testTime = time;
    r.KalvexType = KalvexType;
    r.KalvexSerial = KalvexSerial;

    uint16_t weight = 0;
    uint16_t work = 0;
    uint16_t stop = NoValue;
    const size_t n = std::min<size_t>(axles.size(), MaxAxles);
    for (size_t i = 0; i < n; ++i) {
        AxleRecord axle;
        axle.AxleNumber = static_cast<uint16_t>(i + 1);
        axle.measured = axles[i];
        axle.derived = derivedValues(axle.measured);
        weight = add16(weight, axle.derived[0]);
        work = add16(work, axle.derived[4]);
        if (axle.measured[Axle::BrakeStopL] != NoValue) {
            if (stop == NoValue)
                stop = 0;
            stop = add16(stop, axle.derived[7]);
        }
        r.axles.push_back(axle);
    }
    r.totals = {weight, work, stop};
    if (weight != 0) {
        r.BrakeWorkEfficiency = double(work) / double(weight);
        r.BrakeStopEfficiency = double(stop) / double(weight);
    }
    return r;
}

} // namespace TestAssembly

const QStringList& AxleRecord::valueNames() {
    static const QStringList names = {
        // the controller's block, in register order
        QStringLiteral("StaticWeightL"), QStringLiteral("StaticWeightR"), QStringLiteral("DynamicWeightL"),
        QStringLiteral("DynamicWeightR"), QStringLiteral("ResistL"), QStringLiteral("ResistR"),
        QStringLiteral("OvalityL"), QStringLiteral("OvalityR"), QStringLiteral("OvalityBrakeL"),
        QStringLiteral("OvalityBrakeR"), QStringLiteral("BrakeWorkL"), QStringLiteral("BrakeWorkR"),
        QStringLiteral("BrakeStopL"), QStringLiteral("BrakeStopR"), QStringLiteral("BrakeReservL"),
        QStringLiteral("BrakeReservR"), QStringLiteral("BrakeMaxImbalanceL"), QStringLiteral("BrakeMaxImbalanceR"),
        QStringLiteral("MaxEffortPedalL"), QStringLiteral("MaxEffortPedalR"), QStringLiteral("MinPmL"),
        QStringLiteral("MinPmR"), QStringLiteral("MinPxL"), QStringLiteral("MinPxR"), QStringLiteral("MinPyL"),
        QStringLiteral("MinPyR"), QStringLiteral("TimeBreakL"), QStringLiteral("TimeBreakR"),
        QStringLiteral("TruckBlockL"), QStringLiteral("TruckBlockR"), QStringLiteral("TruckBlockStopL"),
        QStringLiteral("TruckBlockStopR"),
        // derived
        QStringLiteral("StaticWeightSum"), QStringLiteral("ResistSum"), QStringLiteral("ResistN"),
        QStringLiteral("OvalitySum"), QStringLiteral("BrakeWorkSum"), QStringLiteral("BrakeWorkN"),
        QStringLiteral("MaxEffortPedalSum"), QStringLiteral("BrakeStopSum"), QStringLiteral("BrakeStopN")};
    return names;
}

QString softwareVersionText(uint16_t v) {
    return QStringLiteral("%1.%2").arg(v / 100).arg(v % 100, 2, 10, QLatin1Char('0'));
}

VerdictInput verdictInput(const TestRecord& test) {
    VerdictInput in;
    in.serviceEfficiency = test.BrakeWorkEfficiency;
    in.parkingEfficiency = test.BrakeStopEfficiency;
    in.weightTotal = test.totals[0];
    in.parkingTotal = test.totals[2];
    for (const AxleRecord& a : test.axles)
        in.axles.push_back(a.measured);
    return in;
}
