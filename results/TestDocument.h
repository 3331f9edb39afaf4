#pragma once

#include "TestRecord.h"
#include "Verdict.h"

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

// A test as the centre's system and the archive receive it: one JSON document (schema
// "mirvane-test/1", docs/test.schema.json) made of the values the station stores for the test.
// It is made either from the record about to be stored (at the hand-over) or from the rows read
// back from the database (after an edit, for the archive), and the two give the same document.
struct TestDocument {
    static constexpr const char* Schema = "mirvane-test/1";

    struct Axle {
        int number = 0;
        std::array<uint16_t, 32> measured{};
        std::array<uint16_t, 9> derived{};
    };
    struct Signature {
        QByteArray signedText; // what the station key signed
        QByteArray value;      // the signature (raw bytes)
        QByteArray publicKey;  // the station's public key (raw bytes)
    };

    QString id; // a UUID given at the hand-over, without braces
    int revision = 1;
    bool deleted = false;

    // The stand.
    int32_t kalvexId = 0;
    QString kalvexType;
    QString kalvexSerial;
    QString softwareVersion; // "major.minor" as stored
    QDate verificationDate;  // invalid: none

    int32_t orderNumber = 0;
    QDateTime begin; // the stored minute, with the station's offset from UTC at that moment
    QDateTime end;
    int measureUnit = 0; // 0: kilograms, else hundredths of a kilonewton
    int carType = 0;     // 0: passenger car, else truck
    int axleCount = 0;   // as the stand reported it
    QString carNumber;
    QString vin;
    std::vector<Axle> axles;
    uint16_t weight = 0;
    uint16_t brakeWorkTotal = 0;
    uint16_t brakeStopTotal = 0;
    double brakeWorkEfficiency = 0;
    double brakeStopEfficiency = 0;
    std::optional<Verdict> verdict;
    std::optional<Signature> signature;

    // The document of a record about to be stored, revision 1.
    static TestDocument fromRecord(const TestRecord& record, const QString& id);
    // The stored minute of a test time, with the offset it has at the station.
    static QDateTime storedMinute(const QDateTime& testTime);
    // A new document id.
    static QString newId();

    QJsonObject toJson() const;
    QByteArray toBytes() const; // compact UTF-8
};
