#include "StoredDocuments.h"

#include "Database.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTimeZone>
#include <QUuid>

namespace {

// The select of the tests' rows with the station's own rows beside them; a table the
// database does not have (yet) reads as NULL, as for a test stored before it was there.
QString testsSelect(Database& db, const QString& where) {
    const bool times = db.has(QStringLiteral("TestTimes"));
    const bool verdicts = db.has(QStringLiteral("Verdicts"));
    const bool documents = db.has(QStringLiteral("TestDocuments"));
    QString s = QStringLiteral(
        "SELECT t.id, t.KalvexID, t.SoftwareVersion, t.VerificationDate, t.OrderNumber, t.TestDTBegin, "
        "t.TestDTEnd, t.AxleCount, t.MeasureUnit, t.CarNumber, t.VIN, t.CarType, t.KalvexType, t.KalvexSerial, "
        "t.Weight, t.BrakeWorkTotal, t.BrakeStopTotal, t.BrakeWorkEfficiency, t.BrakeStopEfficiency, t.DeleteFlag, "
        "%1, %2, %3 FROM Tests t")
                    .arg(times ? QStringLiteral("tt.UtcOffsetMinutes") : QStringLiteral("NULL"),
                         verdicts ? QStringLiteral("v.Category, v.Overall, v.Items")
                                  : QStringLiteral("NULL, NULL, NULL"),
                         documents ? QStringLiteral("d.DocumentID, d.Revision") : QStringLiteral("NULL, NULL"));
    if (times)
        s += QStringLiteral(" LEFT JOIN TestTimes tt ON tt.TestID = t.id");
    if (verdicts)
        s += QStringLiteral(" LEFT JOIN Verdicts v ON v.TestID = t.id");
    if (documents)
        s += QStringLiteral(" LEFT JOIN TestDocuments d ON d.TestID = t.id");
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

TestDocument fromRow(const QSqlQuery& q) {
    TestDocument d;
    const int testId = q.value(0).toInt();
    d.kalvexId = q.value(1).toInt();
    d.softwareVersion = q.value(2).toString();
    d.verificationDate = q.value(3).toDateTime().date();
    d.orderNumber = q.value(4).toInt();
    d.begin = withOffset(q.value(5), q.value(20));
    d.end = withOffset(q.value(6), q.value(20));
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
    if (!q.value(22).isNull())
        d.verdict = Verdict::fromStored(q.value(21).toString(), q.value(22).toString(), q.value(23).toString());
    if (!q.value(24).isNull()) {
        d.id = q.value(24).toString();
        d.revision = q.value(25).toInt();
    } else {
        d.id = StoredDocuments::idOfUndocumented(testId, d.kalvexId, d.orderNumber, d.begin);
        d.revision = 1;
    }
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

std::optional<TestDocument> read(Database& db, int testId, QString* why) {
    if (!db.reopenIfLost()) {
        if (why)
            *why = db.lastError();
        return std::nullopt;
    }
    const CallGuard::Scope call = db.guarded();
    QSqlQuery q(db.connection());
    q.setForwardOnly(true);
    if (!q.prepare(testsSelect(db, QStringLiteral("t.id = ?"))))
        return failed(db, q, why), std::nullopt;
    q.addBindValue(testId);
    if (!q.exec())
        return failed(db, q, why), std::nullopt;
    if (!q.next()) {
        if (why)
            *why = QStringLiteral("test %1 is not in the database").arg(testId);
        return std::nullopt;
    }
    TestDocument d = fromRow(q);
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
                   const std::function<bool(const TestDocument&)>& each, QString* why) {
    if (!db.reopenIfLost()) {
        if (why)
            *why = db.lastError();
        return false;
    }
    const QString range = QStringLiteral("(NOT t.DeleteFlag) AND t.TestDTBegin >= ? AND t.TestDTBegin <= ?");
    // Two queries read side by side in the order of the test ids, the tests and their axles,
    // so that each test is put together as its rows come and none is kept after it.
    QSqlQuery tests(db.connection());
    tests.setForwardOnly(true);
    QSqlQuery axles(db.connection());
    axles.setForwardOnly(true);
    const bool ok =
        tests.prepare(testsSelect(db, range)) &&
        axles.prepare(QStringLiteral("SELECT a.TestID, %1 FROM Axles a JOIN Tests t ON t.id = a.TestID WHERE %2 "
                                     "ORDER BY a.TestID, a.AxleNumber")
                          .arg(axleColumns(), range));
    if (!ok)
        return failed(db, tests.lastError().isValid() ? tests : axles, why);
    for (QSqlQuery* q : {&tests, &axles}) {
        q->addBindValue(dayStart(from));
        q->addBindValue(dayEnd(to));
        if (!q->exec())
            return failed(db, *q, why);
    }
    bool axleAhead = axles.next();
    while (tests.next()) {
        const int id = tests.value(0).toInt();
        TestDocument d = fromRow(tests);
        while (axleAhead && axles.value(0).toInt() < id)
            axleAhead = axles.next();
        while (axleAhead && axles.value(0).toInt() == id) {
            d.axles.push_back(axleOf(axles, 1));
            axleAhead = axles.next();
        }
        if (!each(d))
            return true;
    }
    if (tests.lastError().isValid())
        return failed(db, tests, why);
    return true;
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

std::optional<TestDocument> nextRevision(Database& db, int testId, QString* why) {
    if (!db.has(QStringLiteral("TestDocuments"))) {
        // A database the station could not give the table to: the document goes as the
        // undocumented test's, revision 1, every time.
        return read(db, testId, why);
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
    return read(db, testId, why);
}

} // namespace StoredDocuments
