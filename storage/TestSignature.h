#pragma once

#include "TestRecord.h"

#include <QByteArray>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

#include <optional>

class PublicKey;
class StationKey;

// The station's signature over a stored test: over what the stand gave and the station worked
// out from it (the result header's words, the stored row of Tests less the operator's texts and
// the deletion mark, each Axles row, the recording's words), not over what the operator types.
//
// What is signed is a short text, kept beside the signature:
//   mirvane signed test 1
//   header <the 25 words of the result header>
//   test <SHA-256 of the Tests row's values>
//   axle <n> <SHA-256 of Axles row n>            one line per axle
//   recording <format> <replies> <ms> <SHA-256 of the replies' words>
// so that a check names the part that no longer matches, and the signature shows that the text
// itself is the station's.
namespace TestSignature {

// The row texts the digests are taken of, the same whether made from the record that is
// stored or read back from the database.
QByteArray testRowText(const TestRecord& test);
QByteArray axleRowText(const AxleRecord& axle);
QByteArray recordingLine(int format, const Recording& recording);

// The signed text of a test that is about to be stored.
QByteArray document(const TestRecord& test);

// A stored test checked against a public key.
struct Check {
    enum Outcome {
        Intact,   // as the station stored it
        Altered,  // something differs: see differences
        Unsigned, // stored without a signature (an earlier release, or without a station key)
        Failed,   // the database could not be read (error)
    };
    Outcome outcome = Failed;
    QStringList differences; // what differs, one part a line
    QString error;
    int32_t orderNumber = 0;
};

// Reads the test with this id, its axles and its recording, and checks them.
Check verify(const QSqlDatabase& db, int testId, const PublicKey& key);

} // namespace TestSignature
