#include "FetchedTest.h"

#include <algorithm>

using namespace StandRegisters;

int32_t TestHeader::joinWords(uint16_t low, uint16_t high) {
    return static_cast<int32_t>((static_cast<uint32_t>(high) << 16) | low);
}

int32_t TestHeader::kalvexId() const {
    return joinWords((*this)[Header::KalvexIdLow], (*this)[Header::KalvexIdHigh]);
}

int32_t TestHeader::orderNumber() const {
    return joinWords((*this)[Header::OrderLow], (*this)[Header::OrderHigh]);
}

void TestHeader::setOrderNumber(int32_t order) {
    (*this)[Header::OrderLow] = static_cast<uint16_t>(uint32_t(order) & 0xFFFF);
    (*this)[Header::OrderHigh] = static_cast<uint16_t>(uint32_t(order) >> 16);
}

QDate validDate(int year, int month, int day) {
    // The years a date-time column of every engine we use can hold.
    if (year < 1 || year > 9999)
        return {};
    return QDate(year, month, day);
}

QDate TestHeader::verificationDate() const {
    return validDate((*this)[Header::VerificationYear], (*this)[Header::VerificationMonth],
                     (*this)[Header::VerificationDay]);
}

QDateTime TestHeader::controllerTime() const {
    const QDate d = validDate((*this)[Header::TestYear], (*this)[Header::TestMonth], (*this)[Header::TestDay]);
    const QTime t((*this)[Header::TestHour], (*this)[Header::TestMinute]);
    const QDateTime dt(d, t);
    if (!d.isValid() || !t.isValid() || !dt.isValid() || dt.time() != t)
        return {};
    return dt;
}

std::vector<AxleBlock> FetchedTest::axles() const {
    const int n = std::clamp(measured, 0, MaxAxles);
    return std::vector<AxleBlock>(blocks.begin(), blocks.begin() + n);
}

FetchedTest FetchedTest::of(const TestHeader& header, const std::vector<AxleBlock>& axles) {
    FetchedTest t;
    t.header = header;
    t.measured = int(std::min<size_t>(axles.size(), MaxAxles));
    std::copy_n(axles.begin(), t.measured, t.blocks.begin());
    return t;
}

std::array<AxleBlock, MaxAxles> FetchedTest::emptyBlocks() {
    std::array<AxleBlock, MaxAxles> b;
    for (AxleBlock& a : b)
        a.fill(NoValue);
    return b;
}
