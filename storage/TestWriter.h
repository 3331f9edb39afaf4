#pragma once

#include "Database.h"
#include "TestRecord.h"

#include <QDateTime>
#include <QMetaType>

#include <array>
#include <cstdint>
#include <memory>

class StationKey;

// Writing a finished test into the database: the duplicate check, the test's row, its axles'
// rows and the station's own rows for it, in one transaction, all or none.
class TestWriter {
public:
    enum class StoreResult { Stored, Duplicate, NotConnected, Failed };

    explicit TestWriter(Database& db) : db_(db) {}

    // The key tests are signed with; without one they are stored unsigned.
    void setStationKey(std::shared_ptr<const StationKey> key) { key_ = std::move(key); }

    // Stores the test: the duplicate check, then the test row, then its axles with the new id.
    StoreResult TableTestsStore(const TestRecord& test);

    // True when a test that is not deleted has this order number and DTBegin cut to the
    // minute and came from the same stand (KalvexID, its controller's identity): stands that
    // share a database count their orders alike. ok (when given) tells whether the check could
    // be made at all.
    bool TableTestsCheck(int32_t OrderNumber, const QDateTime& DTBegin, int32_t KalvexID, bool* ok = nullptr);
    // Inserts one Tests row and returns the id the engine gave it, or -1 when nothing was
    // inserted. An invalid verification date is stored as NULL.
    int TableTestsAdd(const TestHeader& FinalOKData, const QDateTime& testTime, const std::array<uint16_t, 3>& totals,
                      const QString& KalvexType, const QString& KalvexSerial, double BrakeWorkEfficiency,
                      double BrakeStopEfficiency);
    // Inserts one Axles row; false when the engine refused it.
    bool TableAxlesAdd(int TestID, uint16_t AxleNumber, const AxleBlock& values, const std::array<uint16_t, 9>& derived);
    // Keeps the offset from UTC of the test's stored local time; false when the engine refused.
    bool TableTestTimesAdd(int TestID, const QDateTime& testTime);
    // Keeps the id of the test's document for the centre's system, at its first revision.
    bool TableDocumentsAdd(int TestID, const QString& documentId);
    // Keeps the test's verdict (replacing one it had: a new category judges it again).
    bool TableVerdictsPut(int TestID, const Verdict& verdict);
    // Keeps the test's recording (packed; an empty one when it has none) with the station's
    // signature over the test; false when the engine refused.
    bool TableRecordingsAdd(int TestID, const TestRecord& test);

    QString lastError() const { return db_.lastError(); }
    // After a Duplicate: the document id of the test stored before (empty: none, or it could
    // not be read). A second copy handed over with another id has been sent as a document of
    // its own, which is then withdrawn.
    QString storedCopyDocument() const { return storedCopyDocument_; }

private:
    StoreResult duplicateOf(const TestRecord& test);
    Database& db_;
    std::shared_ptr<const StationKey> key_;
    // The last insert of a test was refused by the unique index.
    bool lastInsertDuplicate_ = false;
    QString storedCopyDocument_;
};

Q_DECLARE_METATYPE(TestWriter::StoreResult)
