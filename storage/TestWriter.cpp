/*
 * Writes one finished test into the database in a single transaction. It first looks for an
 * undeleted Tests row with the same minute, order number and stand, then writes the Tests row and
 * one Axles row per axle; where the database has those tables it adds the UTC offset, the verdict,
 * the document id and the signed recording. Each table method holds the scope db_.guarded()
 * returns, binds positional values in column order, reports a failure through db_.fail and returns
 * false or -1. TableTestsStore returns Failed at the first such result, so the commit is reached
 * only when every step has worked. lastInsertDuplicate_ records whether the last insert was
 * refused as a duplicate, and storedCopyDocument_ holds what the copy lookup found.
 */
#include "TestWriter.h"

#include "StationKey.h"
#include "TestSignature.h"

#include <QSqlError>
#include <QSqlQuery>

namespace {

// A null date-time that an engine stores as NULL.
QVariant nullDateTime() {
    return QVariant(QMetaType::fromType<QDateTime>());
}

} // namespace

// The minute is compared the way TableTestsAdd stores it, so a test handed over again finds its
// own row; rows marked deleted do not count. A failed query also returns false, so callers read ok
// to tell "none" from "failed".
bool TestWriter::TableTestsCheck(int32_t OrderNumber, const QDateTime& DTBegin, int32_t KalvexID, bool* ok) {
    const CallGuard::Scope call = db_.guarded();
    QSqlQuery q(db_.connection());
    q.setForwardOnly(true);
    bool done = q.prepare(QStringLiteral("SELECT id FROM Tests WHERE (NOT DeleteFlag) AND TestDTBegin = ? AND "
                                         "OrderNumber = ? AND KalvexID = ?"));
    q.addBindValue(Database::toMinute(DTBegin));
    q.addBindValue(OrderNumber);
    q.addBindValue(KalvexID);
    done = done && q.exec();
    const bool found = done && q.next();
    if (!done)
        db_.fail(q.lastError().text());
    q.finish();
    if (ok)
        *ok = done;
    return found;
}

// The new row's id comes back through RETURNING; -1 means failure, and lastInsertDuplicate_ then
// tells whether a unique index refused the row.
int TestWriter::TableTestsAdd(const TestHeader& h, const QDateTime& testTime, const std::array<uint16_t, 3>& totals,
                              const QString& KalvexType, const QString& KalvexSerial, double BrakeWorkEfficiency,
                              double BrakeStopEfficiency) {
    const QDate verified = h.verificationDate();
    const QDateTime minute = Database::toMinute(testTime);

    const CallGuard::Scope call = db_.guarded();
    QSqlQuery q(db_.connection());
    q.setForwardOnly(true);
    const bool prepared = q.prepare(QStringLiteral(
        "INSERT INTO Tests(KalvexID, SoftwareVersion, VerificationDate, OrderNumber, TestDTBegin, TestDTEnd, "
        "AxleCount, MeasureUnit, CarNumber, VIN, CarType, KalvexType, KalvexSerial, Weight, BrakeWorkTotal, "
        "BrakeStopTotal, BrakeWorkEfficiency, BrakeStopEfficiency) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) RETURNING id"));
    q.addBindValue(h.kalvexId());
    q.addBindValue(softwareVersionText(h.softwareVersion()));
    // An invalid verification date is bound as NULL, a valid one as local midnight of that day.
    q.addBindValue(verified.isValid() ? QVariant(Database::local(verified, QTime(0, 0))) : nullDateTime());
    q.addBindValue(h.orderNumber());
    // Begin and end are both the test time cut to the minute.
    q.addBindValue(minute);
    q.addBindValue(minute);
    q.addBindValue(int(h.axleCount()));
    q.addBindValue(int(h.measureUnit()));
    // CarNumber and VIN are bound as empty texts.
    q.addBindValue(QString(QLatin1String("")));
    q.addBindValue(QString(QLatin1String("")));
    q.addBindValue(int(h.carType()));
    // The columns hold 50 characters; a longer text from the settings must not cost the test.
    q.addBindValue(KalvexType.left(50));
    q.addBindValue(KalvexSerial.left(50));
    // Bound in column order: totals[0] goes to Weight, totals[1] to BrakeWorkTotal, totals[2] to
    // BrakeStopTotal.
    q.addBindValue(int(totals[0]));
    q.addBindValue(int(totals[1]));
    q.addBindValue(int(totals[2]));
    q.addBindValue(BrakeWorkEfficiency);
    q.addBindValue(BrakeStopEfficiency);
    int id = -1;
    // Reset before each insert, so a refusal met by an earlier test is not read for this one.
    lastInsertDuplicate_ = false;
    if (prepared && q.exec() && q.next()) {
        id = q.value(0).toInt();
    } else {
        lastInsertDuplicate_ = Database::isUniqueViolation(q.lastError(), db_.connection());
        db_.fail(q.lastError().text());
    }
    q.finish();
    return id;
}

bool TestWriter::TableAxlesAdd(int TestID, uint16_t AxleNumber, const AxleBlock& values,
                               const std::array<uint16_t, 9>& derived) {
    // Built once from Database::axlesColumns, with one placeholder per column. The values bind as
    // TestID, AxleNumber, the measured values, then the nine derived ones, so the column list must
    // name them in that order and number.
    static const QString statement = [] {
        const QStringList& c = Database::axlesColumns();
        return QStringLiteral("INSERT INTO Axles(%1) VALUES (%2)")
            .arg(c.join(QStringLiteral(", ")), QStringList(c.size(), QStringLiteral("?")).join(QStringLiteral(", ")));
    }();
    const CallGuard::Scope call = db_.guarded();
    QSqlQuery q(db_.connection());
    bool ok = q.prepare(statement);
    q.addBindValue(TestID);
    q.addBindValue(int(AxleNumber));
    for (uint16_t v : values)
        q.addBindValue(int(v));
    for (uint16_t v : derived)
        q.addBindValue(int(v));
    ok = ok && q.exec();
    if (!ok)
        db_.fail(q.lastError().text());
    return ok;
}

bool TestWriter::TableTestTimesAdd(int TestID, const QDateTime& testTime) {
    const CallGuard::Scope call = db_.guarded();
    QSqlQuery q(db_.connection());
    bool ok = q.prepare(QStringLiteral("INSERT INTO TestTimes (TestID, UtcOffsetMinutes) VALUES (?, ?)"));
    q.addBindValue(TestID);
    // offsetFromUtc is in seconds: 7200 is stored as 120 minutes.
    q.addBindValue(Database::toMinute(testTime).offsetFromUtc() / 60);
    ok = ok && q.exec();
    if (!ok)
        db_.fail(q.lastError().text());
    return ok;
}

bool TestWriter::TableDocumentsAdd(int TestID, const QString& documentId) {
    const CallGuard::Scope call = db_.guarded();
    QSqlQuery q(db_.connection());
    // A new test's document is always revision 1.
    bool ok = q.prepare(QStringLiteral("INSERT INTO TestDocuments (TestID, DocumentID, Revision) VALUES (?, ?, 1)"));
    q.addBindValue(TestID);
    q.addBindValue(documentId);
    ok = ok && q.exec();
    if (!ok)
        db_.fail(q.lastError().text());
    return ok;
}

bool TestWriter::TableVerdictsPut(int TestID, const Verdict& verdict) {
    const CallGuard::Scope call = db_.guarded();
    QSqlQuery q(db_.connection());
    // A vehicle type without a set is judged all the same: its category is an empty text.
    const QString category = verdict.category.isEmpty() ? QString(QLatin1String("")) : verdict.category.left(50);
    // A verdict that is there is replaced in place, a new test's is added: a station whose role
    // may not delete rows (docs/central-db.sql) does both.
    bool ok = q.prepare(QStringLiteral("UPDATE Verdicts SET Category = ?, Overall = ?, Items = ? WHERE TestID = ?"));
    q.addBindValue(category);
    q.addBindValue(Verdict::overallKey(verdict.overall));
    q.addBindValue(verdict.itemsJson());
    q.addBindValue(TestID);
    ok = ok && q.exec();
    // No row changed means this test has no verdict yet; the same query is prepared again and
    // bound anew for the insert.
    if (ok && q.numRowsAffected() == 0) {
        ok = q.prepare(QStringLiteral("INSERT INTO Verdicts (TestID, Category, Overall, Items) VALUES (?, ?, ?, ?)"));
        q.addBindValue(TestID);
        q.addBindValue(category);
        q.addBindValue(Verdict::overallKey(verdict.overall));
        q.addBindValue(verdict.itemsJson());
        ok = ok && q.exec();
    }
    if (!ok)
        db_.fail(q.lastError().text());
    return ok;
}

bool TestWriter::TableRecordingsAdd(int TestID, const TestRecord& test) {
    const Recording none;
    // Without a recording an empty one is packed, so the Recordings row is still written.
    const Recording& r = test.recording ? *test.recording : none;
    // Typed null values: without a key the three signature columns are stored as NULL.
    QVariant signedText(QMetaType::fromType<QString>()), signature(QMetaType::fromType<QString>()),
        signer(QMetaType::fromType<QString>());
    if (key_) {
        // The signed text is built from the record as it was handed over; the signature and the
        // public key are stored as Base64 beside it.
        const QByteArray document = TestSignature::document(test);
        signedText = QString::fromUtf8(document);
        signature = QString::fromLatin1(key_->sign(document).toBase64());
        signer = QString::fromLatin1(key_->publicRaw().toBase64());
    }
    const CallGuard::Scope call = db_.guarded();
    QSqlQuery q(db_.connection());
    bool ok = q.prepare(QStringLiteral("INSERT INTO Recordings (TestID, Format, SampleCount, DurationMs, Data, Signed, "
                                       "Signature, SignerKey) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"));
    q.addBindValue(TestID);
    q.addBindValue(Recording::Format);
    q.addBindValue(r.sampleCount());
    q.addBindValue(qint64(r.durationMs()));
    q.addBindValue(r.pack());
    q.addBindValue(signedText);
    q.addBindValue(signature);
    q.addBindValue(signer);
    ok = ok && q.exec();
    if (!ok)
        db_.fail(q.lastError().text());
    return ok;
}

// Always returns Duplicate. The lookup only fills storedCopyDocument_ with the first matching
// row's document, and leaves it as it was when the table is missing, the query fails or no
// document is linked.
TestWriter::StoreResult TestWriter::duplicateOf(const TestRecord& test) {
    if (!db_.has(QStringLiteral("TestDocuments")))
        return StoreResult::Duplicate;
    // Best effort: a copy whose document cannot be looked up counts as one of another document.
    const CallGuard::Scope call = db_.guarded();
    QSqlQuery q(db_.connection());
    q.setForwardOnly(true);
    const bool ok = q.prepare(QStringLiteral("SELECT d.DocumentID FROM Tests t JOIN TestDocuments d ON d.TestID = t.id "
                                             "WHERE (NOT t.DeleteFlag) AND t.TestDTBegin = ? AND t.OrderNumber = ? AND "
                                             "t.KalvexID = ?"));
    q.addBindValue(Database::toMinute(test.testTime));
    q.addBindValue(test.header.orderNumber());
    q.addBindValue(test.header.kalvexId());
    if (ok && q.exec() && q.next())
        storedCopyDocument_ = q.value(0).toString();
    return StoreResult::Duplicate;
}

TestWriter::StoreResult TestWriter::TableTestsStore(const TestRecord& test) {
    // Returns NotConnected without touching the connection.
    if (!db_.isOpen())
        return StoreResult::NotConnected;
    const CallGuard::Scope call = db_.guarded();
    Transaction tx(db_.connection());
    if (!tx.isOpen()) {
        db_.fail(tx.error());
        return StoreResult::Failed;
    }
    bool ok = false;
    const int32_t order = test.header.orderNumber();
    const int32_t stand = test.header.kalvexId();
    // Cleared first so that a document found for an earlier test is never reported for this one.
    storedCopyDocument_.clear();
    // A test already stored returns Duplicate without writing or committing anything.
    if (TableTestsCheck(order, test.testTime, stand, &ok))
        return duplicateOf(test);
    // The lookup failed, so no insert is tried.
    if (!ok)
        return StoreResult::Failed;
    const int id = TableTestsAdd(test.header, test.testTime, test.totals, test.KalvexType, test.KalvexSerial,
                                 test.BrakeWorkEfficiency, test.BrakeStopEfficiency);
    if (id < 0) {
        if (!lastInsertDuplicate_)
            return StoreResult::Failed;
        // Two stations storing the same finished test at once: the engine lets the first one in.
        // A database whose index compares no stand (it could not be brought up to date) refuses
        // another stand's test too: that test is no copy and must wait, never be dropped.
        tx.rollback();
        // The insert's error is kept before the re-check, whose own failure would replace it; the
        // rollback above ends the failed transaction before the row another station committed is
        // looked up.
        const QString refused = db_.lastError();
        if (TableTestsCheck(order, test.testTime, stand, &ok))
            return duplicateOf(test);
        // The lookup worked but found no row, so the refusal came from the index and the message
        // says so; a failed lookup keeps its own error. Either way, Failed keeps the test waiting.
        if (ok)
            db_.fail(QStringLiteral("the database refused test %1 as a second copy of another stand's test (its "
                                    "unique index compares no stand: connect once with the right to change the "
                                    "schema): %2")
                         .arg(order)
                         .arg(refused));
        return StoreResult::Failed;
    }
    // One failed axle ends the store before the commit, and the whole test is tried again.
    for (const AxleRecord& a : test.axles)
        if (!TableAxlesAdd(id, a.AxleNumber, a.measured, a.derived))
            return StoreResult::Failed;
    // A database that could not be given the table yet takes its tests without their offset.
    if (db_.has(QStringLiteral("TestTimes")) && !TableTestTimesAdd(id, test.testTime))
        return StoreResult::Failed;
    if (test.verdict && db_.has(QStringLiteral("Verdicts")) && !TableVerdictsPut(id, *test.verdict))
        return StoreResult::Failed;
    if (!test.documentId.isEmpty() && db_.has(QStringLiteral("TestDocuments")) &&
        !TableDocumentsAdd(id, test.documentId))
        return StoreResult::Failed;
    if (db_.has(QStringLiteral("Recordings")) && !TableRecordingsAdd(id, test))
        return StoreResult::Failed;
    // A failed commit also returns Failed, so the test waits for another attempt.
    if (!tx.commit()) {
        db_.fail(db_.connection().lastError().text());
        return StoreResult::Failed;
    }
    return StoreResult::Stored;
}
