#pragma once

#include "ProtocolExport.h"

#include <QDate>
#include <QString>

#include <functional>

struct Station;
struct TestDocument;

// The stored tests of a span of days written out for an archive or another system: one file
// per test (its document, or its protocol), or one table of tests and one of their axles.
// The database is only read; every file is written whole or not at all.
namespace TestsArchive {

enum class Format { Json, Csv, Pdf };

// "json", "csv", "pdf" (any case); none for anything else.
std::optional<Format> formatNamed(const QString& name);

// Called after each test: how many are done of how many (-1: not known).
using Progress = std::function<void(int done, int total)>;

// Every test that is not deleted with its stored minute on the days from..to into the
// directory dir (made when missing). Outcome as --export-protocol's: Written when every file
// is, NotWritten when any could not be (the others are still written, and text names the
// first that failed), NoDatabase, NoSuchTest when the days hold no test. text is the summary.
ProtocolExport::Result exportTests(const Station& station, const QDate& from, const QDate& to, const QString& dir,
                                   Format format, const Progress& progress = {});

// The document of the stored test with this order number into file (StandardOutput: the
// standard output).
ProtocolExport::Result exportTest(const Station& station, int orderNumber, const QString& file);

// The file a test's document or protocol is written to: its minute, order number and id, so
// that names sort by time and never collide.
QString fileNameOf(const TestDocument& d, const QString& extension);

// The two tables of the csv format: their header lines and a test's lines (the axles' one per
// axle), every field quoted where a spreadsheet's importer needs it.
QByteArray testsHeader();
QByteArray testsLine(const TestDocument& d);
QByteArray axlesHeader();
QByteArray axlesLines(const TestDocument& d);

} // namespace TestsArchive
