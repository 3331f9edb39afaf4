#pragma once

#include "FetchedTest.h"
#include "TestRecord.h"

#include <QDateTime>
#include <QMetaType>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

// A finished test as the stand gave it (the header and the measured axles), with what the
// station added at the hand-over: the PC clock reading of that moment and the settings that go
// into its row. Everything else that is stored (derived values, totals, efficiencies, the test
// time) is worked out from these, so this is what is kept until the database has the test.
struct FinishedTest {
    TestHeader header;
    std::vector<AxleBlock> axles; // the measured axles, axle 1 first
    QDateTime taken;              // the PC clock at the hand-over
    bool fPCDateTime = true;
    QString KalvexType;
    QString KalvexSerial;
    // The verdict worked out at the hand-over, with the limits of that moment: a later change of
    // Limits.ini never changes it.
    std::optional<Verdict> verdict;
    // The id of its document for the centre's system, given at the hand-over.
    QString documentId;
    // What the stand showed during the test (null: nothing was recorded, as with a test an
    // earlier release left in the outbox).
    std::shared_ptr<const Recording> recording;

    int32_t orderNumber() const { return header.orderNumber(); }
    // What is stored for it: the test time from the controller or the clock, and the rest.
    TestRecord record() const;
    // The same finished test: the same words from the stand and the same settings (the time
    // it was taken over may differ).
    bool sameTest(const FinishedTest& other) const;
};

Q_DECLARE_METATYPE(FinishedTest)

// Where the hand-over puts a finished test: the station's storage, which makes it durable and
// stores it in the database.
class FinishedTestSink {
public:
    enum class Taken {
        Outbox, // durable in the outbox
        Memory, // the outbox could not take it (full disk, ...): kept in memory until stored
    };

    virtual ~FinishedTestSink() = default;
    // Whether tests are taken at all (the database is in use).
    virtual bool isRunning() const = 0;
    // The newest test an earlier run took over, once: the first hand-over of this run may be
    // the stand's kept results of that very test, read again.
    virtual std::optional<FinishedTest> takeEarlierRunsNewest() = 0;
    // Takes the test; Memory with the reason in why when it could not be made durable.
    virtual Taken put(const FinishedTest& test, QString* why) = 0;
};
