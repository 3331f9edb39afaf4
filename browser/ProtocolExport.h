#pragma once

#include <QString>

class TdmMain;
struct Station;

// A stored test's protocol as a PDF file, for an inspection archive that keeps files rather
// than paper: the record view filled with the test and drawn by the print routine onto the
// page the printer gets, so the file and the printed protocol are the same page.
namespace ProtocolExport {

// How an export ended, as the program's exit code.
enum Outcome {
    Written = 0,
    NotWritten = 1, // the file could not be written (or the page not drawn)
    NoDatabase = 3, // the station's database cannot be opened or read
    NoSuchTest = 4, // no test (that is not deleted) has this order number or id
    Ambiguous = 5,  // several tests have this order number: name one by its id
    Altered = 6,    // --verify: the stored test is not as the station stored it
    Unsigned = 7,   // --verify: the test was stored without a signature
};

struct Result {
    Outcome outcome;
    QString text; // what to tell the user: the file written, or why not
};

// The file name that stands for the standard output, for a PDF piped on to another program.
inline const QString StandardOutput = QStringLiteral("-");

// The test is named by its order number, or by its id when byId is set. The file is written
// whole or not at all, and only as a regular file or a new name (never over a FIFO or a
// device); the database is only read.
Result exportProtocol(const Station& station, bool byId, int number, const QString& file);

// Opens the station's database read-only in dm and selects the one test named (by its order
// number, or by its id when byId is set) as the list's only row: Written with an empty text,
// or why not. idOption names the option that picks a test by id, for the ambiguous case.
Result findTest(const Station& station, bool byId, int number, TdmMain& dm, const QString& idOption);
// Writes a whole file as the protocol is written: whole or not at all, only as a regular file
// or a new name; StandardOutput writes to the standard output.
bool writeFile(const QString& file, const QByteArray& data, QString* error);
// "id 7 of 14.03.2026 09:00:00": the list's row as it is named to the user.
QString describeTest(const TdmMain& dm, int row);

} // namespace ProtocolExport
