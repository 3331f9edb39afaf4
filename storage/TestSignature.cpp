#include "TestSignature.h"

#include "Database.h"
#include "StationKey.h"

#include <openssl/evp.h>
#include <openssl/sha.h>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

#include <map>

namespace TestSignature {

namespace {

const QByteArray Title = "mirvane signed test 1";

// OpenSSL's SHA-256, which uses the processor's own instructions for it where there are any:
// a recording of fifteen minutes is a megabyte to hash.
QByteArray sha256(const QByteArray& bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    unsigned int n = 0;
    EVP_Digest(bytes.constData(), size_t(bytes.size()), digest, &n, EVP_sha256(), nullptr);
    return QByteArray(reinterpret_cast<const char*>(digest), int(n)).toHex();
}

QByteArray number(qint64 v) {
    return QByteArray::number(v);
}
// Every double comes back from either engine as the same bits; 17 digits write them exactly.
QByteArray number(double v) {
    return QByteArray::number(v, 'g', 17);
}
QByteArray minute(const QDateTime& dt) {
    return dt.isValid() ? Database::toMinute(dt).toString(QStringLiteral("yyyy-MM-dd HH:mm")).toLatin1() : QByteArray();
}
QByteArray day(const QDate& d) {
    return d.isValid() ? d.toString(QStringLiteral("yyyy-MM-dd")).toLatin1() : QByteArray();
}
QByteArray escaped(const QString& s) {
    return s.toUtf8().toPercentEncoding();
}

// The values in the order of the Tests columns they are written to.
struct TestRow {
    qint64 KalvexID, OrderNumber, AxleCount, MeasureUnit, CarType, Weight, BrakeWorkTotal, BrakeStopTotal;
    QString SoftwareVersion, KalvexType, KalvexSerial;
    QDate VerificationDate;
    QDateTime TestDTBegin, TestDTEnd;
    double BrakeWorkEfficiency, BrakeStopEfficiency;

    QByteArray text() const {
        const std::pair<const char*, QByteArray> fields[] = {
            {"KalvexID", number(KalvexID)},
            {"SoftwareVersion", escaped(SoftwareVersion)},
            {"VerificationDate", day(VerificationDate)},
            {"OrderNumber", number(OrderNumber)},
            {"TestDTBegin", minute(TestDTBegin)},
            {"TestDTEnd", minute(TestDTEnd)},
            {"AxleCount", number(AxleCount)},
            {"MeasureUnit", number(MeasureUnit)},
            {"CarType", number(CarType)},
            {"KalvexType", escaped(KalvexType)},
            {"KalvexSerial", escaped(KalvexSerial)},
            {"Weight", number(Weight)},
            {"BrakeWorkTotal", number(BrakeWorkTotal)},
            {"BrakeStopTotal", number(BrakeStopTotal)},
            {"BrakeWorkEfficiency", number(BrakeWorkEfficiency)},
            {"BrakeStopEfficiency", number(BrakeStopEfficiency)},
        };
        QByteArray out;
        for (const auto& [name, value] : fields)
            out += QByteArray(name) + ' ' + value + '\n';
        return out;
    }
};

QString versionText(uint16_t v) {
    return QStringLiteral("%1.%2").arg(v / 100).arg(v % 100, 2, 10, QLatin1Char('0'));
}

} // namespace

// Written as TestWriter writes the row: the same conversions, so that reading it back gives
// the same text.
QByteArray testRowText(const TestRecord& t) {
    const TestHeader& h = t.header;
    TestRow r{h.kalvexId(),
              h.orderNumber(),
              h.axleCount(),
              h.measureUnit(),
              h.carType(),
              t.totals[0],
              t.totals[1],
              t.totals[2],
              versionText(h.softwareVersion()),
              t.KalvexType.left(50),
              t.KalvexSerial.left(50),
              h.verificationDate(),
              t.testTime,
              t.testTime,
              t.BrakeWorkEfficiency,
              t.BrakeStopEfficiency};
    return r.text();
}

QByteArray axleRowText(const AxleRecord& a) {
    QByteArray out = number(qint64(a.AxleNumber));
    for (uint16_t v : a.measured)
        out += ' ' + number(qint64(v));
    for (uint16_t v : a.derived)
        out += ' ' + number(qint64(v));
    return out;
}

QByteArray recordingLine(int format, const Recording& r) {
    return "recording " + number(qint64(format)) + ' ' + number(qint64(r.sampleCount())) + ' ' +
           number(qint64(r.durationMs())) + ' ' + sha256(r.canonicalBytes());
}

QByteArray document(const TestRecord& t) {
    QByteArray out = Title + '\n';
    out += "header";
    for (uint16_t w : t.header.words())
        out += ' ' + number(qint64(w));
    out += '\n';
    out += "test " + sha256(testRowText(t)) + '\n';
    for (const AxleRecord& a : t.axles)
        out += "axle " + number(qint64(a.AxleNumber)) + ' ' + sha256(axleRowText(a)) + '\n';
    out += recordingLine(Recording::Format, t.recording ? *t.recording : Recording()) + '\n';
    return out;
}

namespace {

Check failed(const QString& error) {
    Check c;
    c.outcome = Check::Failed;
    c.error = error;
    return c;
}

// The stored Tests row as the text it was signed as; none when there is no such row.
std::optional<QByteArray> storedTestRow(const QSqlDatabase& db, int testId, int32_t* order, QString* error) {
    QSqlQuery q(db);
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("SELECT KalvexID, SoftwareVersion, VerificationDate, OrderNumber, TestDTBegin, "
                             "TestDTEnd, AxleCount, MeasureUnit, CarType, KalvexType, KalvexSerial, Weight, "
                             "BrakeWorkTotal, BrakeStopTotal, BrakeWorkEfficiency, BrakeStopEfficiency "
                             "FROM Tests WHERE id = ?"));
    q.addBindValue(testId);
    if (!q.exec()) {
        *error = q.lastError().text();
        return std::nullopt;
    }
    if (!q.next())
        return std::nullopt;
    auto i = [&](int c) { return q.value(c).toLongLong(); };
    auto dt = [&](int c) { return q.value(c).toDateTime(); };
    TestRow r{i(0),
              i(3),
              i(6),
              i(7),
              i(8),
              i(11),
              i(12),
              i(13),
              q.value(1).toString(),
              q.value(9).toString(),
              q.value(10).toString(),
              q.value(2).isNull() ? QDate() : dt(2).date(),
              dt(4),
              dt(5),
              q.value(14).toDouble(),
              q.value(15).toDouble()};
    *order = int32_t(r.OrderNumber);
    return r.text();
}

} // namespace

Check verify(const QSqlDatabase& db, int testId, const PublicKey& key) {
    Check c;
    QString error;
    const std::optional<QByteArray> testRow = storedTestRow(db, testId, &c.orderNumber, &error);
    if (!testRow)
        return failed(error.isEmpty() ? QStringLiteral("no test has id %1").arg(testId) : error);

    QSqlQuery q(db);
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("SELECT Format, SampleCount, DurationMs, Data, Signed, Signature FROM Recordings "
                             "WHERE TestID = ?"));
    q.addBindValue(testId);
    if (!q.exec()) {
        // A database no station of this release has connected to holds no signatures at all.
        c.outcome = Check::Unsigned;
        return c;
    }
    if (!q.next() || q.value(5).isNull() || q.value(4).isNull()) {
        c.outcome = Check::Unsigned;
        return c;
    }
    const int format = q.value(0).toInt();
    const qint64 count = q.value(1).toLongLong();
    const qint64 duration = q.value(2).toLongLong();
    const QByteArray data = q.value(3).toByteArray();
    const QByteArray signedText = q.value(4).toString().toUtf8();
    const QByteArray signature = QByteArray::fromBase64(q.value(5).toString().toLatin1());
    q.finish();

    if (!key.verify(signedText, signature))
        c.differences << QStringLiteral("the signature: it does not match the signed text with this public key "
                                        "(signed with another key, or the signed text or signature was changed)");

    // The signed digests, part by part.
    std::map<QByteArray, QByteArray> signedParts; // "test", "axle N", "recording"
    for (const QByteArray& line : signedText.split('\n')) {
        if (line.startsWith("test "))
            signedParts["test"] = line.mid(5);
        else if (line.startsWith("axle ")) {
            const QList<QByteArray> w = line.split(' ');
            if (w.size() == 3)
                signedParts["axle " + w[1]] = w[2];
        } else if (line.startsWith("recording "))
            signedParts["recording"] = line;
    }
    if (signedParts["test"] != sha256(*testRow))
        c.differences << QStringLiteral("the test row (Tests id %1)").arg(testId);

    QSqlQuery a(db);
    a.setForwardOnly(true);
    a.prepare(QStringLiteral("SELECT %1 FROM Axles WHERE TestID = ? ORDER BY AxleNumber")
                  .arg(Database::axlesColumns().mid(1).join(QStringLiteral(", "))));
    a.addBindValue(testId);
    if (!a.exec())
        return failed(a.lastError().text());
    std::map<QByteArray, QByteArray> storedAxles;
    QStringList duplicates;
    while (a.next()) {
        QByteArray text = number(a.value(0).toLongLong());
        for (int col = 1; col < Database::axlesColumns().size() - 1; ++col)
            text += ' ' + number(a.value(col).toLongLong());
        const QByteArray name = "axle " + number(a.value(0).toLongLong());
        if (storedAxles.count(name))
            duplicates << QString::fromLatin1(name);
        storedAxles[name] = sha256(text);
    }
    for (const auto& [name, digest] : signedParts) {
        if (!name.startsWith("axle "))
            continue;
        const auto s = storedAxles.find(name);
        if (s == storedAxles.end())
            c.differences << QStringLiteral("%1 row: missing").arg(QString::fromLatin1(name));
        else if (s->second != digest)
            c.differences << QStringLiteral("the %1 row").arg(QString::fromLatin1(name));
    }
    for (const auto& [name, digest] : storedAxles)
        if (!signedParts.count(name))
            c.differences << QStringLiteral("%1 row: not of the stored test").arg(QString::fromLatin1(name));
    for (const QString& d : duplicates)
        c.differences << QStringLiteral("%1 row: stored twice").arg(d);

    QString damaged;
    const std::optional<Recording> r = Recording::unpack(data, format, &damaged);
    if (!r)
        c.differences << QStringLiteral("the recording: %1").arg(damaged);
    else if (recordingLine(format, *r) != signedParts["recording"] || r->sampleCount() != count ||
             r->durationMs() != duration)
        c.differences << QStringLiteral("the recording");

    c.outcome = c.differences.isEmpty() ? Check::Intact : Check::Altered;
    return c;
}

} // namespace TestSignature
