#pragma once

#include "FetchedTest.h"

#include <QDateTime>
#include <QString>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

// One measured axle as it is stored: the controller's block of 32 words as received and the
// 9 values derived from it, in the order of the columns of Axles.
struct AxleRecord {
    uint16_t AxleNumber = 0;
    AxleBlock measured{};
    std::array<uint16_t, 9> derived{};
};

// A finished test as it is stored: the result header as the controller reported it, the test
// time, the three totals (weight, service brake, parking brake), the stand's identity from the
// settings, the two efficiencies and the measured axles.
struct TestRecord {
    TestHeader header;
    QDateTime testTime;
    std::array<uint16_t, 3> totals{};
    QString KalvexType;
    QString KalvexSerial;
    double BrakeWorkEfficiency = 0;
    double BrakeStopEfficiency = 0;
    std::vector<AxleRecord> axles;
    // The test's recording, stored beside it when the database has the table (null: none).
    std::shared_ptr<const Recording> recording;
};
