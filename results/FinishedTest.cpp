#include "FinishedTest.h"

#include "TestAssembly.h"

TestRecord FinishedTest::record() const {
    TestRecord r = TestAssembly::assemble(header, axles, TestAssembly::testTime(header, fPCDateTime, taken),
                                          KalvexType, KalvexSerial);
    r.verdict = verdict;
    r.documentId = documentId;
    r.recording = recording;
    return r;
}

bool FinishedTest::sameTest(const FinishedTest& o) const {
    return header == o.header && axles == o.axles && fPCDateTime == o.fPCDateTime && KalvexType == o.KalvexType &&
           KalvexSerial == o.KalvexSerial;
}
