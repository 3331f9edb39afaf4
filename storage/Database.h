#pragma once

#include "CallGuard.h"
#include "DatabaseConfig.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QSet>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

#include <optional>

class QSqlError;

// One connection to the station's test database and what it needs around it: opening on the
// configured engine (never creating a SQLite file), the engines' settings (write-ahead log,
// lock and statement time-outs, the session's time zone), bringing a database of an earlier
// release up to date, a bounded wait for a PostgreSQL server that stops answering, and a fresh
// connection after one was lost. One thread uses one Database; the schema is made here too.
//
// Every statement binds its values; none is built from them, so the same statements run on any
// engine with standard SQL.
class Database {
public:
    Database();
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // Opens the configured database, closing what was open. A SQLite file that is not there is
    // a failed connection, with the reason in lastError.
    bool open(const DatabaseConfig& config);
    bool isOpen() const;
    void close();
    QSqlDatabase connection() const;
    // Whether a database was configured by the last open that succeeded.
    bool hasConfig() const { return config_.has_value(); }
    // A connection that was lost (or never came back) is opened afresh, at most once in a few
    // seconds, so that one look at the page during an outage costs one bounded wait.
    bool reopenIfLost();

    // How long one statement may wait for a PostgreSQL server (2 s unless set): the server ends
    // a statement that runs longer, and a server that does not answer at all has the connection
    // cut half a second later. Either way the call fails with that reason, and a later call
    // opens a fresh connection. Applies to connections opened after the call.
    void setCallLimit(int ms) { callLimitMs_ = ms; }
    int callLimit() const { return callLimitMs_; }
    // Ends a call that waits for the server now, from any thread (the station is closing).
    void abortCall() { guard_.abortNow(); }
    // A statement's call, bounded by the call limit.
    CallGuard::Scope guarded();

    // Records why a statement failed (a call cut short by the guard, a lost connection); false.
    bool fail(const QString& text);
    // The engine's text for the last failure.
    QString lastError() const { return lastError_; }

    // Whether the connected database has this table or index (what this release added may be
    // missing from a database that could not be brought up to date).
    bool has(const QString& name) const { return schemaNames_.contains(name.toLower()); }
    // Whether registration numbers and VINs are indexed by their runs of three characters (the
    // table or index "TestsText"), so that a find can look them up.
    bool hasTextIndex() const;

    // Creates an empty station database: every table and index. Refuses a SQLite path where
    // anything is (a file, a link), so a station's tests are never overwritten; for PostgreSQL
    // the tables are created in the named database, which must exist and must not hold them yet.
    static bool create(const DatabaseConfig& config, QString* error);
    static bool create(const QString& sqliteFile, QString* error) {
        return create(DatabaseConfig::sqlite(sqliteFile), error);
    }

    // The columns of Tests and of Axles in the order the station reads and writes them.
    static const QStringList& testsColumns();
    static const QStringList& axlesColumns();
    // Tests' columns that hold date-times.
    static const QStringList& testsDateColumns();

    // All date-times are bound as local times: engines that keep them as text compare them as
    // text, so one time spec must be used throughout.
    static QDateTime local(const QDate& d, const QTime& t);
    static QDateTime toMinute(const QDateTime& dt);
    // A second copy refused by a unique index.
    static bool isUniqueViolation(const QSqlError& e, const QSqlDatabase& db);

private:
    QString connectionName_;
    QString lastError_;
    std::optional<DatabaseConfig> config_; // of the last connection that opened
    CallGuard guard_;
    int callLimitMs_ = 2000;
    bool lost_ = false;
    QElapsedTimer reopenFailed_;
    QSet<QString> schemaNames_;
};

// Takes the write lock at once and rolls back whatever was not committed, also when it is left
// by an exception. SQLite does not wait for a lock that a read must be promoted to (another
// program's write would fail the store at once), so it begins as a writer there.
class Transaction {
public:
    explicit Transaction(QSqlDatabase db);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    bool isOpen() const { return open_; }
    QString error() const { return error_; }
    bool commit();
    void rollback();

private:
    QSqlDatabase db_;
    bool open_ = false;
    QString error_;
};
