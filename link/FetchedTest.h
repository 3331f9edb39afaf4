#pragma once

#include "Recording.h"
#include "StandRegisters.h"

#include <QDate>
#include <QDateTime>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

// The result header of a finished test as the controller reported it (registers 1000..1024,
// register 1000 first), read by name.
class TestHeader {
public:
    using Words = std::array<uint16_t, StandRegisters::HeaderCount>;

    TestHeader() = default;
    explicit TestHeader(const Words& words) : words_(words) {}

    const Words& words() const { return words_; }
    uint16_t operator[](int word) const { return words_[size_t(word)]; }
    uint16_t& operator[](int word) { return words_[size_t(word)]; }

    // Low and high word joined into one signed 32-bit number (65535, 65535 gives -1).
    static int32_t joinWords(uint16_t low, uint16_t high);

    int32_t kalvexId() const;
    int32_t orderNumber() const;
    void setOrderNumber(int32_t order);
    uint16_t softwareVersion() const { return (*this)[StandRegisters::Header::SoftwareVersion]; }
    // The stand's last verification, or an invalid date when the words form none.
    QDate verificationDate() const;
    // The controller's date, hour and minute of the test; invalid when they form no local time
    // (an hour of 24, month 13, a local time a clock change skips).
    QDateTime controllerTime() const;
    uint16_t axleCount() const { return (*this)[StandRegisters::Header::AxleCount]; }
    uint16_t measureUnit() const { return (*this)[StandRegisters::Header::MeasureUnit]; }
    uint16_t carType() const { return (*this)[StandRegisters::Header::CarType]; }

    bool operator==(const TestHeader& o) const { return words_ == o.words_; }

private:
    Words words_{};
};

// A calendar date the database can hold, or an invalid date.
QDate validDate(int year, int month, int day);

// One axle block as the controller reported it, read by the names of StandRegisters::Axle.
using AxleBlock = std::array<uint16_t, StandRegisters::AxleWords>;

// A finished test as the link fetched it: the header and the nine axle blocks the fetch asked
// for (each block it did not read holds NoValue in every word), and how many of them are
// measured axles: the blocks before the first that starts with NoValue. The protocol file
// prints all nine blocks, the terminating one included; what is stored are the measured ones.
struct FetchedTest {
    TestHeader header;
    std::array<AxleBlock, StandRegisters::MaxAxles> blocks = emptyBlocks();
    int measured = 0;
    // What the stand showed during the test, reply by reply (null: nothing was recorded).
    std::shared_ptr<const Recording> recording;

    // The measured axles, axle 1 first.
    std::vector<AxleBlock> axles() const;
    // A test with these measured axles (the other blocks empty).
    static FetchedTest of(const TestHeader& header, const std::vector<AxleBlock>& axles);
    static std::array<AxleBlock, StandRegisters::MaxAxles> emptyBlocks();
};
