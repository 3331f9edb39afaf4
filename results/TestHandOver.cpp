#include "TestHandOver.h"

#include "Clock.h"
#include "ProtocolFile.h"
#include "Settings.h"
#include "TestDocument.h"

TestHandOver::TestHandOver(const Settings& settings, const Limits& limits, FinishedTestSink& storage,
                           const Clock& clock, QString titlesFile)
    : settings_(settings), limits_(limits), storage_(storage), clock_(clock), titlesFile_(std::move(titlesFile)) {}

TestHandOver::Taken TestHandOver::StoreTest(const FetchedTest& test) {
    storeError_.clear();
    if (!storage_.isRunning())
        return Taken::NotStored;

    FinishedTest e;
    e.header = test.header;
    e.axles = test.axles();
    e.taken = clock_.now();
    e.fPCDateTime = settings_.fPCDateTime;
    e.KalvexType = settings_.KalvexType;
    e.KalvexSerial = settings_.KalvexSerial;
    e.recording = test.recording;
    // The stand keeps a finished test's results until its next start, so a station started
    // again meanwhile fetches the last test of its earlier run once more. That test keeps the
    // time it was given then, and the duplicate rule recognises it, whatever the clock says now.
    // It is the same document too: its second delivery replaces the first with the same words,
    // so it keeps what the earlier run saw of the course and the verdict it gave (the database
    // keeps that first copy; this run saw nothing of the course, and the limits may differ now).
    bool again = false;
    if (const std::optional<FinishedTest> earlier = storage_.takeEarlierRunsNewest(); earlier && earlier->sameTest(e)) {
        e = *earlier;
        again = true;
    }
    if (e.documentId.isEmpty())
        e.documentId = TestDocument::newId();
    if (limits_.present && !again) {
        const QString category = limits_.categoryFor(test.header.carType());
        e.verdict = evaluate(verdictInput(e.record()), category, limits_.set(category));
    }
    const Taken taken =
        storage_.put(e, &storeError_) == FinishedTestSink::Taken::Outbox ? Taken::Outbox : Taken::Memory;
    // After the outbox, so the station has the test first. A test only in memory goes too: the
    // centre's copy is then one more place it is kept.
    QString why;
    if (documents_ && !documents_->put(e, &why))
        documentError_ = why;
    else
        documentError_.clear();
    return taken;
}

TestHandOver::Protocol TestHandOver::WriteProtocol(const FetchedTest& test) {
    Protocol p;
    if (!settings_.fPrintAct)
        return p;
    const std::optional<QStringList> titles = ProtocolFile::readTitles(titlesFile_, &p.error);
    if (!titles)
        return p;
    p.lines = ProtocolFile::lines(*titles, test, clock_.now());
    // The name is a reading of its own, which may be a second later than the title.
    const QString name = ProtocolFile::fileName(clock_.now());
    p.path = settings_.protocolPath(name);
    p.written = settings_.makeProtocolDir(&p.error) && ProtocolFile::save(p.path, p.lines, &p.error);
    return p;
}
