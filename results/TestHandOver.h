#pragma once

#include "FetchedTest.h"
#include "FinishedTest.h"
#include "Limits.h"

#include <QString>
#include <QStringList>

class Clock;
struct Settings;

// Where the hand-over sends a finished test's document for the centre's system, once the test
// is in the outbox (delivery/TestDelivery).
class TestDocumentSink {
public:
    virtual ~TestDocumentSink() = default;
    // Queues the test's document; false with the reason when it could not be kept.
    virtual bool put(const FinishedTest& test, QString* why) = 0;
};

// The end of a finished test: the link has fetched the header and the axle blocks; StoreTest
// takes the test over into the storage (its outbox), from which it is stored, then
// WriteProtocol writes its protocol file. Neither waits for the database or shows anything:
// the window decides how the operator learns of a failure.
class TestHandOver {
public:
    enum class Taken {
        Outbox,    // durable in the outbox; the storage stores it
        Memory,    // the outbox could not take it; kept in memory until stored
        NotStored, // the database is not in use
    };

    struct Protocol {
        bool written = false;
        QStringList lines; // the protocol's lines; empty when none could be made
        QString path;      // the file written
        QString error;     // why no file was written
    };

    // limits: the centre's (Limits.ini); a test is judged against them when they are there.
    TestHandOver(const Settings& settings, const Limits& limits, FinishedTestSink& storage, const Clock& clock,
                 QString titlesFile);

    // Hands the measured axles of the test to the storage while it runs. The duplicate rule is
    // the database's: a test already stored is refused there and leaves the outbox as such.
    Taken StoreTest(const FetchedTest& test);
    // Writes the protocol file when PrintAct is on; nothing when Titles.txt is missing or
    // unusable. Nine axle columns, the blocks the fetch did not read blank.
    Protocol WriteProtocol(const FetchedTest& test);

    // Why the last test went into memory only.
    QString storeError() const { return storeError_; }
    // Why the last test's document could not be queued for the centre's system (empty: it was).
    QString documentError() const { return documentError_; }
    // The tests' documents go here after the outbox has the test (none: delivery is off).
    void setDocuments(TestDocumentSink* documents) { documents_ = documents; }

private:
    const Settings& settings_;
    const Limits& limits_;
    FinishedTestSink& storage_;
    const Clock& clock_;
    const QString titlesFile_;
    QString storeError_;
    TestDocumentSink* documents_ = nullptr;
    QString documentError_;
};
