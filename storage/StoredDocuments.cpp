#include "StoredDocuments.h"

#include "Database.h"
#include "Log.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTimeZone>
#include <QUuid>

#include <limits>
#include <vector>

namespace {

// The select of the tests' rows with the station's own rows beside them; a table the
// database does not have (yet) reads as NULL, as for a test stored before it was there.
QString testsSelect(Database& db, const QString& where, bool withRecording) {
    const bool times = db.has(QStringLiteral("TestTimes"));
    const bool verdicts = db.has(QStringLiteral("Verdicts"));
    const bool documents = db.has(QStringLiteral("TestDocuments"));
    const bool recordings = db.has(QStringLiteral("Recordings"));
    QString s = QStringLiteral(
        "SELECT t.id, t.KalvexID, t.SoftwareVersion, t.VerificationDate, t.OrderNumber, t.TestDTBegin, "
        "t.TestDTEnd, t.AxleCount, t.MeasureUnit, t.CarNumber, t.VIN, t.CarType, t.KalvexType, t.KalvexSerial, "
        "t.Weight, t.BrakeWorkTotal, t.BrakeStopTotal, t.BrakeWorkEfficiency, t.BrakeStopEfficiency, t.DeleteFlag, "
        "%1, %2, %3, %4 FROM Tests t")
                    .arg(times ? QStringLiteral("tt.UtcOffsetMinutes") : QStringLiteral("NULL"),
                         verdicts ? QStringLiteral("v.Category, v.Overall, v.Items")
                                  : QStringLiteral("NULL, NULL, NULL"),
                         documents ? QStringLiteral("d.DocumentID, d.Revision") : QStringLiteral("NULL, NULL"),
                         recordings ? QStringLiteral("r.Signed, r.Signature, r.SignerKey, %1")
                                          .arg(withRecording ? QStringLiteral("r.Format, r.Data")
                                                             : QStringLiteral("NULL, NULL"))
                                    : QStringLiteral("NULL, NULL, NULL, NULL, NULL"));
    if (times)
        s += QStringLiteral(" LEFT JOIN TestTimes tt ON tt.TestID = t.id");
    if (verdicts)
        s += QStringLiteral(" LEFT JOIN Verdicts v ON v.TestID = t.id");
    if (documents)
        s += QStringLiteral(" LEFT JOIN TestDocuments d ON d.TestID = t.id");
    if (recordings)
        s += QStringLiteral(" LEFT JOIN Recordings r ON r.TestID = t.id");
    return s + QStringLiteral(" WHERE ") + where + QStringLiteral(" ORDER BY t.id");
}

// A stored local minute with the offset the station had then: its own record of it, else
// the offset this machine's time zone gives that moment (a test of an earlier release).
QDateTime withOffset(const QVariant& stored, const QVariant& offsetMinutes) {
    const QDateTime local = stored.toDateTime();
    if (!local.isValid())
        return {};
    const QDateTime naive(local.date(), local.time(), Qt::LocalTime);
    const int offset = offsetMinutes.isNull() ? naive.offsetFromUtc() : offsetMinutes.toInt() * 60;
    return QDateTime(local.date(), local.time(), Qt::OffsetFromUTC, offset);
}

// The columns after the test's own, in the order testsSelect gives them.
enum Column { UtcOffset = 20, Category, Overall, Items, DocumentId, Revision, Signed, Signature, SignerKey, Format, Data };

// A recording as stored; null when there is none or it cannot be unpacked (the document then
// goes without it rather than not at all, and the reason is logged).
std::shared_ptr<const Recording> recordingOf(const QSqlQuery& q, int testId) {
    if (q.value(Data).isNull())
        return nullptr;
    QString why;
    std::optional<Recording> r = Recording::unpack(q.value(Data).toByteArray(), q.value(Format).toInt(), &why);
    if (!r) {
        qCWarning(lcStorage, "the recording of test %d goes without its replies: %s", testId, qUtf8Printable(why));
        return nullptr;
    }
    return std::make_shared<const Recording>(std::move(*r));
}

TestDocument fromRow(const QSqlQuery& q, bool withRecording) {
    TestDocument d;
    const int testId = q.value(0).toInt();
    d.storedId = testId;
    d.kalvexId = q.value(1).toInt();
    d.softwareVersion = q.value(2).toString();
    d.verificationDate = q.value(3).toDateTime().date();
    d.orderNumber = q.value(4).toInt();
    d.begin = withOffset(q.value(5), q.value(UtcOffset));
    d.end = withOffset(q.value(6), q.value(UtcOffset));
    d.axleCount = q.value(7).toInt();
    d.measureUnit = q.value(8).toInt();
    d.carNumber = q.value(9).toString();
    d.vin = q.value(10).toString();
    d.carType = q.value(11).toInt();
    d.kalvexType = q.value(12).toString();
    d.kalvexSerial = q.value(13).toString();
    d.weight = uint16_t(q.value(14).toInt());
    d.brakeWorkTotal = uint16_t(q.value(15).toInt());
    d.brakeStopTotal = uint16_t(q.value(16).toInt());
    d.brakeWorkEfficiency = q.value(17).toDouble();
    d.brakeStopEfficiency = q.value(18).toDouble();
    d.deleted = q.value(19).toBool();
    if (!q.value(Overall).isNull())
        d.verdict = Verdict::fromStored(q.value(Category).toString(), q.value(Overall).toString(),
                                        q.value(Items).toString());
    if (!q.value(DocumentId).isNull()) {
        d.id = q.value(DocumentId).toString();
        d.revision = q.value(Revision).toInt();
    } else {
        d.id = StoredDocuments::idOfUndocumented(testId, d.kalvexId, d.orderNumber, d.begin);
        d.revision = 1;
    }
    if (!q.value(Signature).isNull())
        d.signature = TestDocument::Signature{q.value(Signed).toString().toUtf8(),
                                              QByteArray::fromBase64(q.value(Signature).toString().toLatin1()),
                                              QByteArray::fromBase64(q.value(SignerKey).toString().toLatin1())};
    if (withRecording)
        d.recording = recordingOf(q, testId);
    return d;
}

TestDocument::Axle axleOf(const QSqlQuery& q, int first) {
    TestDocument::Axle a;
    a.number = q.value(first).toInt();
    for (size_t i = 0; i < a.measured.size(); ++i)
        a.measured[i] = uint16_t(q.value(first + 1 + int(i)).toInt());
    for (size_t i = 0; i < a.derived.size(); ++i)
        a.derived[i] = uint16_t(q.value(first + 1 + int(a.measured.size() + i)).toInt());
    return a;
}

QString axleColumns() {
    return QStringLiteral("a.AxleNumber, a.") + AxleRecord::valueNames().join(QStringLiteral(", a."));
}

bool failed(Database& db, const QSqlQuery& q, QString* why) {
    db.fail(q.lastError().text());
    if (why)
        *why = db.lastError();
    return false;
}

// The local bounds of the days from..to, as the test list selects them.
QVariant dayStart(const QDate& d) {
    return Database::local(d, QTime(0, 0));
}
QVariant dayEnd(const QDate& d) {
    return Database::local(d, QTime(23, 59, 59));
}

} // namespace

namespace StoredDocuments {

QString idOfUndocumented(int testId, int32_t kalvexId, int32_t orderNumber, const QDateTime& begin) {
    // A namespace of this station software's own: ids of other origins never collide with it.
    static const QUuid ns(QStringLiteral("{5b0f3c52-3a57-4d8e-9a55-6f1d3c9e2a41}"));
    const QByteArray name = QStringLiteral("%1/%2/%3/%4")
                                .arg(testId)
                                .arg(kalvexId)
                                .arg(orderNumber)
                                .arg(begin.toString(Qt::ISODate))
                                .toUtf8();
    return QUuid::createUuidV5(ns, name).toString(QUuid::WithoutBraces);
}

std::optional<TestDocument> read(Database& db, int testId, QString* why, bool withRecording) {
    if (!db.reopenIfLost()) {
        if (why)
            *why = db.lastError();
        return std::nullopt;
    }
    const CallGuard::Scope call = db.guarded();
    QSqlQuery q(db.connection());
    q.setForwardOnly(true);
    if (!q.prepare(testsSelect(db, QStringLiteral("t.id = ?"), withRecording)))
        return failed(db, q, why), std::nullopt;
    q.addBindValue(testId);
    if (!q.exec())
        return failed(db, q, why), std::nullopt;
    if (!q.next()) {
        if (why)
            *why = QStringLiteral("test %1 is not in the database").arg(testId);
        return std::nullopt;
    }
    TestDocument d = fromRow(q, withRecording);
    q.finish();
    QSqlQuery a(db.connection());
    a.setForwardOnly(true);
    if (!a.prepare(QStringLiteral("SELECT %1 FROM Axles a WHERE a.TestID = ? ORDER BY a.AxleNumber").arg(axleColumns())))
        return failed(db, a, why), std::nullopt;
    a.addBindValue(testId);
    if (!a.exec())
        return failed(db, a, why), std::nullopt;
    while (a.next())
        d.axles.push_back(axleOf(a, 0));
    return d;
}

bool forEachInDays(Database& db, const QDate& from, const QDate& to,
                   const std::function<bool(const TestDocument&)>& each, QString* why, bool withRecording) {
    if (!db.reopenIfLost()) {
        if (why)
            *why = db.lastError();
        return false;
    }
    const QString range = QStringLiteral("(NOT t.DeleteFlag) AND t.TestDTBegin >= ? AND t.TestDTBegin <= ?");
    // Pages of tests in the order of their ids, each page's axles read after it: memory holds
    // one page whatever the number of tests, and no two queries are read side by side (which
    // the PostgreSQL driver cannot do on one connection).
    const int page = withRecording ? 50 : 500;
    int after = std::numeric_limits<int>::min();
    for (;;) {
        std::vector<TestDocument> tests;
        std::vector<int> ids;
        {
            const CallGuard::Scope call = db.guarded();
            QSqlQuery q(db.connection());
            q.setForwardOnly(true);
            if (!q.prepare(testsSelect(db, range + QStringLiteral(" AND t.id > ?"), withRecording) +
                           QStringLiteral(" LIMIT %1").arg(page)))
                return failed(db, q, why);
            q.addBindValue(dayStart(from));
            q.addBindValue(dayEnd(to));
            q.addBindValue(after);
            if (!q.exec())
                return failed(db, q, why);
            while (q.next()) {
                ids.push_back(q.value(0).toInt());
                tests.push_back(fromRow(q, withRecording));
            }
            if (q.lastError().isValid())
                return failed(db, q, why);
        }
        if (tests.empty())
            return true;
        {
            const CallGuard::Scope call = db.guarded();
            QSqlQuery a(db.connection());
            a.setForwardOnly(true);
            if (!a.prepare(QStringLiteral("SELECT a.TestID, %1 FROM Axles a WHERE a.TestID >= ? AND a.TestID <= ? "
                                          "ORDER BY a.TestID, a.AxleNumber")
                               .arg(axleColumns())))
                return failed(db, a, why);
            a.addBindValue(ids.front());
            a.addBindValue(ids.back());
            if (!a.exec())
                return failed(db, a, why);
            size_t i = 0;
            while (a.next()) {
                const int id = a.value(0).toInt();
                while (i < ids.size() && ids[i] < id)
                    ++i;
                if (i < ids.size() && ids[i] == id)
                    tests[i].axles.push_back(axleOf(a, 1));
            }
            if (a.lastError().isValid())
                return failed(db, a, why);
        }
        for (const TestDocument& d : tests)
            if (!each(d))
                return true;
        after = ids.back();
    }
}

int countInDays(Database& db, const QDate& from, const QDate& to) {
    if (!db.reopenIfLost())
        return -1;
    const CallGuard::Scope call = db.guarded();
    QSqlQuery q(db.connection());
    q.setForwardOnly(true);
    if (!q.prepare(QStringLiteral(
            "SELECT COUNT(*) FROM Tests WHERE (NOT DeleteFlag) AND TestDTBegin >= ? AND TestDTBegin <= ?")))
        return -1;
    q.addBindValue(dayStart(from));
    q.addBindValue(dayEnd(to));
    return q.exec() && q.next() ? q.value(0).toInt() : -1;
}

std::optional<TestDocument> nextRevision(Database& db, int testId, QString* why, bool withRecording) {
    if (!db.has(QStringLiteral("TestDocuments"))) {
        // A database the station could not give the table to: the document goes as the
        // undocumented test's, revision 1, every time.
        return read(db, testId, why, withRecording);
    }
    std::optional<TestDocument> current = read(db, testId, why);
    if (!current)
        return std::nullopt;
    {
        const CallGuard::Scope call = db.guarded();
        QSqlQuery q(db.connection());
        bool ok = q.prepare(QStringLiteral("UPDATE TestDocuments SET Revision = Revision + 1 WHERE TestID = ?"));
        q.addBindValue(testId);
        ok = ok && q.exec();
        if (!ok)
            return failed(db, q, why), std::nullopt;
        if (q.numRowsAffected() == 0) {
            // Stored without a document: this is its first.
            ok = q.prepare(QStringLiteral("INSERT INTO TestDocuments (TestID, DocumentID, Revision) VALUES (?, ?, 1)"));
            q.addBindValue(testId);
            q.addBindValue(current->id);
            if (!ok || !q.exec())
                return failed(db, q, why), std::nullopt;
        }
    }
    return read(db, testId, why, withRecording);
}

} // namespace StoredDocuments
