#pragma once

#include "Database.h"
#include "TdmMain.h"
#include "TestAssembly.h"
#include "StoringConnection.h"
#include "TestSupport.h"

#include <QDateTime>
#include <QTemporaryDir>

#include <vector>

// The values of an axle that the protocol shows, as the controller reports them; the other
// words of the block are 0.
struct AxleValues {
    uint16_t StaticWeightL, StaticWeightR;
    uint16_t ResistL, ResistR;
    uint16_t OvalityL, OvalityR;
    uint16_t BrakeWorkL, BrakeWorkR;
    uint16_t BrakeStopL, BrakeStopR;
    uint16_t MaxEffortPedalL, MaxEffortPedalR;
};

constexpr uint16_t NoValue = StandRegisters::NoValue;

// A finished test put together as the hand-over does it, derived values and totals included.
inline TestRecord makeTest(int32_t order, const QDateTime& time, const std::vector<AxleValues>& axles,
                           uint16_t MeasureUnit = 0, uint16_t CarType = 0) {
    using namespace StandRegisters;
    TestHeader h;
    h[Header::KalvexIdLow] = 3082; // KalvexID 168037386
    h[Header::KalvexIdHigh] = 2564;
    h[Header::SoftwareVersion] = 351; // version 3.51
    h[Header::VerificationDay] = 15;  // verified 15.06.2025
    h[Header::VerificationMonth] = 6;
    h[Header::VerificationYear] = 2025;
    h.setOrderNumber(order);
    h[Header::AxleCount] = static_cast<uint16_t>(axles.size());
    h[Header::MeasureUnit] = MeasureUnit;
    h[Header::CarType] = CarType;
    std::vector<AxleBlock> blocks;
    for (const AxleValues& v : axles) {
        AxleBlock r{};
        r[Axle::StaticWeightL] = v.StaticWeightL;
        r[Axle::StaticWeightR] = v.StaticWeightR;
        r[Axle::ResistL] = v.ResistL;
        r[Axle::ResistR] = v.ResistR;
        r[Axle::OvalityL] = v.OvalityL;
        r[Axle::OvalityR] = v.OvalityR;
        r[Axle::BrakeWorkL] = v.BrakeWorkL;
        r[Axle::BrakeWorkR] = v.BrakeWorkR;
        r[Axle::BrakeStopL] = v.BrakeStopL;
        r[Axle::BrakeStopR] = v.BrakeStopR;
        r[Axle::MaxEffortPedalL] = v.MaxEffortPedalL;
        r[Axle::MaxEffortPedalR] = v.MaxEffortPedalR;
        blocks.push_back(r);
    }
    return TestAssembly::assemble(h, blocks, time, QStringLiteral("Калвекс-3500"), QStringLiteral("00042"));
}

// A plausible passenger-car axle in kilograms with every value measured.
inline AxleValues carAxle(uint16_t scale = 1) {
    return {uint16_t(410 * scale), uint16_t(395 * scale), 12,  14,  3,  5,
            uint16_t(265 * scale), uint16_t(250 * scale), 180, 172, 31, 31};
}

// An empty station database made the way a station makes it.
inline QString createStationDatabase(const QTemporaryDir& dir) {
    const QString path = dir.filePath(QStringLiteral("Mirvane.db"));
    QString error;
    if (!Database::create(path, &error))
        qFatal("cannot create %s: %s", qPrintable(path), qPrintable(error));
    return path;
}
