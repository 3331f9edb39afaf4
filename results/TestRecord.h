#pragma once

#include "FetchedTest.h"
#include "Verdict.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

// One measured axle as it is stored: the controller's block of 32 words as received and the
// 9 values derived from it, in the order of the columns of Axles.
struct AxleRecord {
    uint16_t AxleNumber = 0;
    AxleBlock measured{};
    std::array<uint16_t, 9> derived{};

    // The names of the stored values in the order of the Axles columns after TestID and
    // AxleNumber: the 32 measured words, then the 9 derived values.
    static const QStringList& valueNames();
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
    // The verdict against the centre's limits, when the station has them (Limits.ini).
    std::optional<Verdict> verdict;
    // The id of the test's document for the centre's system; empty when it was handed over
    // without one (by an earlier release).
    QString documentId;
    // The test's recording, stored beside it when the database has the table (null: none).
    std::shared_ptr<const Recording> recording;
};

// The text a stand's software version is stored as ("3.05").
QString softwareVersionText(uint16_t version);

// What a verdict on the test is worked out from.
VerdictInput verdictInput(const TestRecord& test);
