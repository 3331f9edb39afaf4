#include "TestDocument.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTimeZone>
#include <QUuid>

using namespace StandRegisters;

namespace {

// The measured words each derived value is worked out from: a derived value of a word the
// stand did not measure means nothing and is left out (null) like the word itself.
constexpr std::array<std::array<int, 2>, 9> DerivedFrom = {{
    {Axle::StaticWeightL, Axle::StaticWeightR},
    {Axle::ResistL, Axle::ResistR},
    {Axle::ResistL, Axle::ResistR},
    {Axle::OvalityL, Axle::OvalityR},
    {Axle::BrakeWorkL, Axle::BrakeWorkR},
    {Axle::BrakeWorkL, Axle::BrakeWorkR},
    {Axle::MaxEffortPedalL, Axle::MaxEffortPedalR},
    {Axle::BrakeStopL, Axle::BrakeStopR},
    {Axle::BrakeStopL, Axle::BrakeStopR},
}};

QJsonValue measuredValue(uint16_t v) {
    return v == NoValue ? QJsonValue() : QJsonValue(int(v));
}

QString isoWithOffset(const QDateTime& t) {
    return t.isValid() ? t.toString(Qt::ISODate) : QString();
}

} // namespace

QDateTime TestDocument::storedMinute(const QDateTime& testTime) {
    const QDateTime l = testTime.toLocalTime();
    const QDateTime minute(l.date(), QTime(l.time().hour(), l.time().minute()), Qt::LocalTime);
    return minute.toOffsetFromUtc(minute.offsetFromUtc());
}

QString TestDocument::newId() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

TestDocument TestDocument::fromRecord(const TestRecord& r, const QString& id) {
    TestDocument d;
    d.id = id;
    const TestHeader& h = r.header;
    d.kalvexId = h.kalvexId();
    // The columns hold 50 characters, and the document is what is stored.
    d.kalvexType = r.KalvexType.left(50);
    d.kalvexSerial = r.KalvexSerial.left(50);
    d.softwareVersion = softwareVersionText(h.softwareVersion());
    d.verificationDate = h.verificationDate();
    d.orderNumber = h.orderNumber();
    d.begin = d.end = storedMinute(r.testTime);
    d.measureUnit = h.measureUnit();
    d.carType = h.carType();
    d.axleCount = h.axleCount();
    for (const AxleRecord& a : r.axles)
        d.axles.push_back({a.AxleNumber, a.measured, a.derived});
    d.weight = r.totals[0];
    d.brakeWorkTotal = r.totals[1];
    d.brakeStopTotal = r.totals[2];
    d.brakeWorkEfficiency = r.BrakeWorkEfficiency;
    d.brakeStopEfficiency = r.BrakeStopEfficiency;
    d.verdict = r.verdict;
    return d;
}

QJsonObject TestDocument::toJson() const {
    const QStringList& names = AxleRecord::valueNames();
    QJsonArray axleList;
    for (const Axle& a : axles) {
        QJsonObject o{{QStringLiteral("number"), a.number}};
        for (size_t i = 0; i < a.measured.size(); ++i)
            o.insert(names[int(i)], measuredValue(a.measured[i]));
        for (size_t i = 0; i < a.derived.size(); ++i) {
            const bool measured = a.measured[DerivedFrom[i][0]] != NoValue && a.measured[DerivedFrom[i][1]] != NoValue;
            o.insert(names[int(a.measured.size() + i)], measured ? QJsonValue(int(a.derived[i])) : QJsonValue());
        }
        axleList.append(o);
    }
    const bool parking = brakeStopTotal != NoValue;

    QJsonValue verdictValue;
    if (verdict) {
        QJsonObject v = QJsonDocument::fromJson(verdict->itemsJson().toUtf8()).object();
        v.insert(QStringLiteral("category"), verdict->category);
        v.insert(QStringLiteral("overall"), Verdict::overallKey(verdict->overall));
        verdictValue = v;
    }
    QJsonValue signatureValue;
    if (signature) {
        signatureValue = QJsonObject{
            {QStringLiteral("algorithm"), QStringLiteral("Ed25519")},
            {QStringLiteral("keyFingerprint"),
             QStringLiteral("SHA256:") +
                 QString::fromLatin1(QCryptographicHash::hash(signature->publicKey, QCryptographicHash::Sha256).toHex())},
            {QStringLiteral("publicKey"), QString::fromLatin1(signature->publicKey.toBase64())},
            {QStringLiteral("signed"), QString::fromUtf8(signature->signedText)},
            {QStringLiteral("value"), QString::fromLatin1(signature->value.toBase64())},
        };
    }

    return QJsonObject{
        {QStringLiteral("schema"), QString::fromLatin1(Schema)},
        {QStringLiteral("id"), id},
        {QStringLiteral("revision"), revision},
        {QStringLiteral("deleted"), deleted},
        {QStringLiteral("stand"),
         QJsonObject{{QStringLiteral("controllerId"), kalvexId},
                     {QStringLiteral("type"), kalvexType},
                     {QStringLiteral("serial"), kalvexSerial},
                     {QStringLiteral("softwareVersion"), softwareVersion},
                     {QStringLiteral("verificationDate"), verificationDate.isValid()
                                                              ? QJsonValue(verificationDate.toString(Qt::ISODate))
                                                              : QJsonValue()}}},
        {QStringLiteral("orderNumber"), orderNumber},
        {QStringLiteral("begin"), isoWithOffset(begin)},
        {QStringLiteral("end"), isoWithOffset(end)},
        {QStringLiteral("unit"), measureUnit == 0 ? QStringLiteral("kg") : QStringLiteral("0.01 kN")},
        {QStringLiteral("vehicle"),
         QJsonObject{{QStringLiteral("type"), carType == 0 ? QStringLiteral("passenger") : QStringLiteral("truck")},
                     {QStringLiteral("registration"), carNumber},
                     {QStringLiteral("vin"), vin},
                     {QStringLiteral("category"), verdict && !verdict->category.isEmpty()
                                                      ? QJsonValue(verdict->category)
                                                      : QJsonValue()}}},
        {QStringLiteral("axleCount"), axleCount},
        {QStringLiteral("axles"), axleList},
        {QStringLiteral("totals"),
         QJsonObject{{QStringLiteral("weight"), int(weight)},
                     {QStringLiteral("serviceBrake"), int(brakeWorkTotal)},
                     {QStringLiteral("parkingBrake"), parking ? QJsonValue(int(brakeStopTotal)) : QJsonValue()}}},
        {QStringLiteral("efficiency"),
         QJsonObject{{QStringLiteral("serviceBrake"), brakeWorkEfficiency},
                     {QStringLiteral("parkingBrake"), parking ? QJsonValue(brakeStopEfficiency) : QJsonValue()}}},
        {QStringLiteral("verdict"), verdictValue},
        {QStringLiteral("recording"), QJsonValue()},
        {QStringLiteral("signature"), signatureValue},
    };
}

QByteArray TestDocument::toBytes() const {
    return QJsonDocument(toJson()).toJson(QJsonDocument::Compact);
}
