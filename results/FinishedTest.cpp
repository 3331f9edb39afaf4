#include "FinishedTest.h"

#include "TestAssembly.h"

TestRecord FinishedTest::record() const {
    return TestAssembly::assemble(header, axles, TestAssembly::testTime(header, fPCDateTime, taken), KalvexType,
                                  KalvexSerial);
}

bool FinishedTest::sameTest(const FinishedTest& o) const {
    return header == o.header && axles == o.axles && fPCDateTime == o.fPCDateTime && KalvexType == o.KalvexType &&
           KalvexSerial == o.KalvexSerial;
}
