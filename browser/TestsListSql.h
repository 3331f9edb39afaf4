#pragma once

#include "DatabaseConfig.h"

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>
#include <vector>

// The statements of the database page's test list, for a list of any size: the list is never
// read whole. It is counted, read a block of rows at a time (by position, or from a neighbouring
// block's first or last test), and searched by the database, from a test onwards in the list's
// order (TestDTBegin, then id). Every value a statement compares is bound.
namespace TestsListSql {

using Engine = DatabaseConfig::Engine;

// What the list holds: the tests (not deleted) of a range of days, of one stand or of all,
// none stored after the list was opened (a test finished meanwhile comes at the next refresh,
// and blocks read later fit the ones read before).
struct Shape {
    Engine engine = Engine::SQLite;
    QDateTime from; // the first listed TestDTBegin
    QDateTime to;   // the last
    // The stand's serial (KalvexSerial) when only that stand's tests are listed.
    std::optional<QString> stand;
    qint64 ceiling = -1; // the largest id listed; -1: not known yet
    // The joined columns' tables are there to be read (a database that lacks one lists its
    // column as empty).
    bool joined = false;
    // Registration numbers and VINs are indexed by their runs of three characters (TestsText).
    bool textIndexed = false;
};

// A test's place in the list's order: its TestDTBegin as the engine returned it, and its id.
struct Key {
    QVariant time;
    qint64 id = 0;
};

struct Statement {
    QString sql;
    QVariantList values;
};

// A column the list shows from another station table, one row per test at most: it is read
// beside the test's columns through a LEFT JOIN on the test's id.
struct JoinedColumn {
    QString name;  // the list's field name
    QString table; // the station table, with a TestID column
    QString column;
};
// The list's joined columns: the vehicle category of the test's verdict (Verdicts.Category).
const std::vector<JoinedColumn>& joinedColumns();

// The list's fields in the order a row holds them: the Tests columns, then the joined ones.
QStringList fields();

// The id of the newest test: the list's ceiling.
Statement newest();
// How many tests the list holds; how many come before a test.
Statement count(const Shape& s);
Statement countBefore(const Shape& s, const Key& k);
// How many tests come from a test on, the test itself among them.
Statement countFrom(const Shape& s, const Key& k);
// The test with this id, when the list holds it: its key.
Statement listed(const Shape& s, qint64 id);
// Up to limit rows from position offset, in the list's order; descending counts from the end
// and returns the rows last first.
Statement rows(const Shape& s, int limit, int offset, bool descending);
// Up to limit rows after a test (or from it, inclusive), in the list's order; descending goes
// towards the beginning and returns the rows last first.
Statement rowsFrom(const Shape& s, const Key& k, bool inclusive, int limit, bool descending);

// What a find compares: a list field's text as the list shows it.
struct Match {
    enum class Kind { AnyPart, Whole, Start };
    QString field;
    QString pattern;
    Kind kind = Kind::AnyPart;
    bool caseSensitive = false;
    // Date-times in the locale's format (the grid's text); else as dd.MM.yyyy HH:mm:ss.
    bool display = false;
    QLocale locale = QLocale::system();
};
enum class Direction { Down, Up };
// Where a find looks, in its direction: from a test (or from the list's first test, the last
// going up) up to a test (or to the list's end).
struct Bounds {
    std::optional<Key> from;
    bool fromInclusive = false;
    std::optional<Key> until;
    bool untilInclusive = true;
};
// The first test within the bounds in the direction whose field matches: its key.
// fold: the engine's expression that folds the letter case of its argument "%1" (see SqliteFold).
Statement find(const Shape& s, const Match& m, const Bounds& b, Direction d, const QString& fold);

// A find over a centre's years of tests, where the text index serves it (textsFound not empty):
// first a look at the next rows of the list in its order (near), where a text that many tests
// hold is met at once; then a look-up of the tests that hold the texts the field must hold
// (indexed), whichever their number, sorted. Both give what find gives.
// The texts: the runs of three or more characters the field must hold as they are (the
// caseless runs; the whole pattern when letter case counts); none when the index cannot serve.
QStringList textsFound(const Shape& s, const Match& m);
Statement findNear(const Shape& s, const Match& m, const Bounds& b, Direction d, const QString& fold, int rows);
Statement findIndexed(const Shape& s, const Match& m, const Bounds& b, Direction d, const QString& fold);

// The text of a date-time column (SQL expression col) as QLocale writes it with this format
// (date tokens when date, time tokens when time), as an SQL expression; an empty text when the
// format holds a token SQL cannot write (a time zone).
QString dateTimeText(const QString& col, const QString& format, bool date, bool time, Engine e,
                     const QLocale& locale);

// The caseless runs of a pattern: the stretches of characters that letter case leaves alone
// (digits, punctuation, blanks). A field that matches the pattern in any letter case holds each
// of them as they are, which an engine finds far faster than it folds a text.
QStringList caselessRuns(const QString& pattern);

// SQLite's fold: a function of the connection that folds letter case as the station's own
// texts do (registered by registerFold); PostgreSQL's lower() with the database's own rules,
// or with ICU's where the database's leave non-Latin letters alone.
inline const char* SqliteFold = "mirvane_fold";
bool registerFold(const QVariant& sqliteHandle);

} // namespace TestsListSql
