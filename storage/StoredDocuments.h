#pragma once

#include "TestDocument.h"

#include <QDate>
#include <QString>

#include <functional>
#include <optional>

class Database;

// Test documents read back from the database: the rows of Tests and Axles and the station's
// own rows of the test (its offset from UTC, its verdict, its document id and revision), made
// into the same document the hand-over made of the record.
namespace StoredDocuments {

// The document of the stored test with this id (deleted or not), as its current revision;
// none with the reason when it cannot be read or there is no such test.
std::optional<TestDocument> read(Database& db, int testId, QString* why);

// Every test that is not deleted with its stored minute on the days from..to (local dates),
// in the order they were stored, one at a time: memory does not grow with their number. The
// callback returns false to stop. False with the reason when the database cannot be read.
bool forEachInDays(Database& db, const QDate& from, const QDate& to,
                   const std::function<bool(const TestDocument&)>& each, QString* why);
// How many tests forEachInDays would give (for a progress bar); -1 when it cannot be told.
int countInDays(Database& db, const QDate& from, const QDate& to);

// A new revision of the test's document after an edit or its deletion: its revision is counted
// up in TestDocuments (a test stored without a document, by an earlier release, is given one)
// and the document read back. None with the reason when it could not be done.
std::optional<TestDocument> nextRevision(Database& db, int testId, QString* why);

// The id of a test stored without one: the same every time it is asked for, made of what
// identifies the test in its database.
QString idOfUndocumented(int testId, int32_t kalvexId, int32_t orderNumber, const QDateTime& begin);

} // namespace StoredDocuments
