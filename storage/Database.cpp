#include "Database.h"

#include "Log.h"
#include "TestRecord.h"

#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QTimeZone>
#include <QUuid>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

Transaction::Transaction(QSqlDatabase db) : db_(std::move(db)) {
    if (db_.driverName() == QLatin1String("QSQLITE")) {
        QSqlQuery begin(db_);
        open_ = begin.exec(QStringLiteral("BEGIN IMMEDIATE"));
        error_ = begin.lastError().text();
    } else {
        open_ = db_.transaction();
        error_ = db_.lastError().text();
    }
}

Transaction::~Transaction() {
    if (open_)
        db_.rollback();
}

bool Transaction::commit() {
    if (!db_.commit())
        return false;
    open_ = false;
    return true;
}

void Transaction::rollback() {
    if (open_)
        db_.rollback();
    open_ = false;
}

namespace {

// The unique index that makes a second copy of a stored test fail inside its transaction, so
// two stations storing the same finished test store it once. It compares the stand (its
// controller's identity) too: stands of one centre count their orders alike. Databases of the
// previous release have TestsOrderMinute instead, which compares no stand; it is replaced on
// connect.
const QString StandOrderMinute = QStringLiteral("TestsStandOrderMinute");
const QString OrderMinute = QStringLiteral("TestsOrderMinute");
QString standOrderMinuteIndex() {
    return QStringLiteral("CREATE UNIQUE INDEX %1 ON Tests (KalvexID, OrderNumber, TestDTBegin) WHERE NOT DeleteFlag")
        .arg(StandOrderMinute);
}

// The station's own tables beside Tests and Axles, each added to an older database on connect.
// TestTimes: the offset from UTC of the station's clock for each test's stored local time, so
// that the tests of stations in different time zones can be put on one time line.
// Recordings: each test's routine replies as the stand gave them (packed: Format says how), and
// the station's signature over the test (Signed is the signed text, SignerKey the public key
// that made Signature; both empty when the station had no usable key).
struct StationTable {
    QString name;
    QString columns;
    // BYTES stands for the engine's type of raw bytes.
    QString create(bool sqlite = true) const {
        return QStringLiteral("CREATE TABLE %1 (%2)")
            .arg(name, QString(columns).replace(QStringLiteral("BYTES"),
                                                sqlite ? QStringLiteral("BLOB") : QStringLiteral("BYTEA")));
    }
};
const std::vector<StationTable>& stationTables() {
    static const std::vector<StationTable> t = {
        {QStringLiteral("TestTimes"),
         QStringLiteral("TestID INTEGER NOT NULL PRIMARY KEY REFERENCES Tests (id), UtcOffsetMinutes INTEGER NOT NULL")},
        // The verdict against the centre's limits: the limit set (the category), the conclusion
        // (pass, fail, incomplete) and, as JSON, each item with its value and limit, and the
        // set's values as they were used.
        {QStringLiteral("Verdicts"),
         QStringLiteral("TestID INTEGER NOT NULL PRIMARY KEY REFERENCES Tests (id), Category VARCHAR(50) NOT NULL,"
                        " Overall VARCHAR(10) NOT NULL, Items TEXT NOT NULL")},
        // The test's document for the centre's system: its id, given at the hand-over, and the
        // revision last sent (an edit or the deletion sends the next).
        {QStringLiteral("TestDocuments"),
         QStringLiteral("TestID INTEGER NOT NULL PRIMARY KEY REFERENCES Tests (id), DocumentID VARCHAR(36) NOT NULL,"
                        " Revision INTEGER NOT NULL")},
        {QStringLiteral("Recordings"),
         QStringLiteral("TestID INTEGER NOT NULL PRIMARY KEY REFERENCES Tests (id), Format INTEGER NOT NULL, "
                        "SampleCount INTEGER NOT NULL, DurationMs INTEGER NOT NULL, Data BYTES NOT NULL, "
                        "Signed TEXT, Signature TEXT, SignerKey TEXT")},
    };
    return t;
}

// The indexes the database page reads by, each added to an older database on connect like the
// station's tables: the list of a range in its order (TestDTBegin, id) without deleted tests,
// the same for one stand (its serial), and order numbers for finding a test. On PostgreSQL the
// list's indexes also carry the columns a find looks at most, so that a find over a centre's
// years reads the index alone. They hold the tests the page's statements name by
// "DeleteFlag = FALSE": other statements, which say "NOT DeleteFlag", keep to the index on the
// test time as before.
struct StationIndex {
    QString name;
    QString sqlite;
    QString postgres;
    QString create(bool sqliteEngine) const {
        return QStringLiteral("CREATE INDEX %1 ON Tests %2").arg(name, sqliteEngine ? sqlite : postgres);
    }
};
const std::vector<StationIndex>& stationIndexes() {
    static const QString covered = QStringLiteral(" INCLUDE (OrderNumber, CarNumber, VIN)");
    static const QString listed = QStringLiteral(" WHERE DeleteFlag = FALSE");
    static const std::vector<StationIndex> i = {
        {QStringLiteral("TestsListed"), QStringLiteral("(TestDTBegin, id)") + listed,
         QStringLiteral("(TestDTBegin, id)") + covered + listed},
        {QStringLiteral("TestsStandListed"), QStringLiteral("(KalvexSerial, TestDTBegin, id)") + listed,
         QStringLiteral("(KalvexSerial, TestDTBegin, id)") + covered + listed},
        {QStringLiteral("TestsOrderNumber"), QStringLiteral("(OrderNumber)"), QStringLiteral("(OrderNumber)")},
    };
    return i;
}

// The texts an operator looks for in a centre's years of tests, the registration number and the
// VIN, indexed by their runs of three characters: a find of a number then reads the few tests
// that hold its digits, not every test. SQLite: a full-text table of trigrams over Tests' own
// rows (it keeps no copy of the texts), kept up by triggers, so that a station of an earlier
// release sharing the file keeps it up too; PostgreSQL: a trigram index of the pg_trgm extension.
// It is optional: a SQLite without FTS5, or a role that may not add the extension, leaves it
// out, and a find then reads every test as before.
const QString TextIndex = QStringLiteral("TestsText");
const QStringList& textTriggers() {
    static const QStringList t = {QStringLiteral("TestsTextAdded"), QStringLiteral("TestsTextRemoved"),
                                  QStringLiteral("TestsTextChanged")};
    return t;
}
QStringList textIndexSteps(bool sqlite) {
    if (!sqlite)
        return {QStringLiteral("CREATE EXTENSION IF NOT EXISTS pg_trgm"),
                // Indexing a centre's years of tests takes longer than a statement of the station may.
                QStringLiteral("SET LOCAL statement_timeout = 0"),
                QStringLiteral("CREATE INDEX IF NOT EXISTS %1 ON Tests USING gin (CarNumber gin_trgm_ops, VIN gin_trgm_ops)")
                    .arg(TextIndex)};
    const QString add = QStringLiteral("INSERT INTO %1 (rowid, CarNumber, VIN) VALUES (new.id, new.CarNumber, new.VIN);")
                            .arg(TextIndex);
    const QString remove = QStringLiteral("INSERT INTO %1 (%1, rowid, CarNumber, VIN) VALUES ('delete', old.id, "
                                          "old.CarNumber, old.VIN);")
                               .arg(TextIndex);
    return {QStringLiteral("CREATE VIRTUAL TABLE IF NOT EXISTS %1 USING fts5(CarNumber, VIN, content='Tests', "
                           "content_rowid='id', tokenize='trigram case_sensitive 1', detail='column')")
                .arg(TextIndex),
            QStringLiteral("CREATE TRIGGER IF NOT EXISTS %1 AFTER INSERT ON Tests BEGIN %2 END").arg(textTriggers()[0], add),
            QStringLiteral("CREATE TRIGGER IF NOT EXISTS %1 AFTER DELETE ON Tests BEGIN %2 END").arg(textTriggers()[1], remove),
            QStringLiteral("CREATE TRIGGER IF NOT EXISTS %1 AFTER UPDATE OF CarNumber, VIN ON Tests BEGIN %2 %3 END")
                .arg(textTriggers()[2], remove, add),
            // The tests stored before.
            QStringLiteral("INSERT INTO %1 (%1) VALUES ('rebuild')").arg(TextIndex)};
}
bool hasTextIndex(const QSet<QString>& present, bool sqlite) {
    if (!present.contains(TextIndex.toLower()))
        return false;
    return !sqlite || std::all_of(textTriggers().begin(), textTriggers().end(),
                                  [&](const QString& t) { return present.contains(t.toLower()); });
}

// The schema, the same tables on both engines in each engine's types: 32-bit signed integers
// for ids, numbers and the 0..65535 words, doubles, texts of the listed sizes, a boolean
// DeleteFlag that starts false.
QStringList schema(DatabaseConfig::Engine engine) {
    const bool sqlite = engine == DatabaseConfig::Engine::SQLite;
    const QString id = sqlite ? QStringLiteral("id INTEGER PRIMARY KEY AUTOINCREMENT")
                              : QStringLiteral("id SERIAL PRIMARY KEY");
    QStringList axles;
    for (const QString& c : Database::axlesColumns())
        axles << c + QStringLiteral(" INTEGER");
    axles[0] = QStringLiteral("TestID INTEGER NOT NULL REFERENCES Tests (id)");
    axles[1] = QStringLiteral("AxleNumber INTEGER NOT NULL");
    QStringList statements = {
        QStringLiteral("CREATE TABLE Tests (") + id +
            QStringLiteral(", KalvexID INTEGER, SoftwareVersion VARCHAR(10), VerificationDate TIMESTAMP,"
                           " OrderNumber INTEGER, TestDTBegin TIMESTAMP, TestDTEnd TIMESTAMP, AxleCount INTEGER,"
                           " MeasureUnit INTEGER, VIN VARCHAR(17) DEFAULT '', CarNumber VARCHAR(10) DEFAULT '',"
                           " CarType INTEGER, KalvexType VARCHAR(50), KalvexSerial VARCHAR(50), Weight INTEGER,"
                           " BrakeWorkTotal INTEGER, BrakeStopTotal INTEGER, BrakeWorkEfficiency DOUBLE PRECISION,"
                           " BrakeStopEfficiency DOUBLE PRECISION, DeleteFlag BOOLEAN NOT NULL DEFAULT FALSE)"),
        QStringLiteral("CREATE INDEX TestsTestDTBegin ON Tests (TestDTBegin)"),
        standOrderMinuteIndex(),
        QStringLiteral("CREATE TABLE Axles (%1)").arg(axles.join(QStringLiteral(", "))),
        QStringLiteral("CREATE INDEX AxlesTestID ON Axles (TestID, AxleNumber)"),
    };
    for (const StationTable& t : stationTables())
        statements << t.create(sqlite);
    for (const StationIndex& i : stationIndexes())
        statements << i.create(sqlite);
    return statements;
}

// Brings a database made by an earlier release up to this one with additive changes only, so
// that a station of that release sharing it keeps working: the station's own tables, and the
// stand in the unique index (the earlier index is dropped: it would refuse another stand's test
// as a second copy). Nothing is run when all is there already, so a station whose role may not
// change the schema works on; a change that cannot be made now (no right, another station
// making it at the same moment) is tried again at the next connection.
//
// present: the lower-cased names of the tables and indexes the database has afterwards.
// A reader (change false) only learns what is there.
// The lower-cased names of the tables, indexes and triggers the database has.
bool readSchemaNames(const QSqlDatabase& db, QSet<QString>* present, QString* why) {
    const bool sqlite = db.driverName() == QLatin1String("QSQLITE");
    QSqlQuery q(db);
    if (!q.exec(sqlite ? QStringLiteral("SELECT name FROM sqlite_master WHERE type IN ('table', 'index', 'trigger')")
                       : QStringLiteral("SELECT tablename FROM pg_tables WHERE schemaname = current_schema() "
                                        "UNION ALL SELECT indexname FROM pg_indexes WHERE schemaname = "
                                        "current_schema()"))) {
        if (why)
            *why = q.lastError().text();
        return false;
    }
    present->clear();
    while (q.next())
        present->insert(q.value(0).toString().toLower());
    return true;
}

// Runs steps in one transaction; the engine's reason when one failed.
QString runSteps(const QSqlDatabase& db, const QStringList& steps) {
    QString error;
    Transaction tx(db);
    if (!tx.isOpen())
        error = tx.error();
    QSqlQuery q(db);
    for (const QString& step : steps)
        if (error.isEmpty() && !q.exec(step))
            error = q.lastError().text();
    if (error.isEmpty() && !tx.commit())
        error = db.lastError().text();
    return error;
}

bool upgradeSchema(const QSqlDatabase& db, bool change, QSet<QString>* present, QString* why) {
    const bool sqlite = db.driverName() == QLatin1String("QSQLITE");
    if (!readSchemaNames(db, present, why))
        return false;
    if (!change)
        return true;
    // IF [NOT] EXISTS: another station may be making the same change at the same moment.
    QStringList steps;
    for (const StationTable& t : stationTables())
        if (!present->contains(t.name.toLower()))
            steps << t.create(sqlite).replace(QStringLiteral("CREATE TABLE"), QStringLiteral("CREATE TABLE IF NOT EXISTS"));
    if (!present->contains(StandOrderMinute.toLower()))
        steps << standOrderMinuteIndex().replace(QStringLiteral("INDEX"), QStringLiteral("INDEX IF NOT EXISTS"));
    if (present->contains(OrderMinute.toLower()))
        steps << QStringLiteral("DROP INDEX IF EXISTS ") + OrderMinute;
    bool indexes = false;
    for (const StationIndex& i : stationIndexes())
        if (!present->contains(i.name.toLower())) {
            steps << i.create(sqlite).replace(QStringLiteral("CREATE INDEX"), QStringLiteral("CREATE INDEX IF NOT EXISTS"));
            indexes = true;
        }
    if (steps.isEmpty())
        return true;
    // Indexing a centre's years of tests takes longer than a statement of the station may: once,
    // at the first connection of this release.
    if (indexes && !sqlite)
        steps.prepend(QStringLiteral("SET LOCAL statement_timeout = 0"));
    const QString error = runSteps(db, steps);
    // What is there now, whoever made it: the store writes only into tables that exist.
    readSchemaNames(db, present, nullptr);
    if (!error.isEmpty() && why)
        *why = error;
    return error.isEmpty();
}

// Adds the text index to a database without it; false with the reason when it cannot be added
// now (it is tried again at the next connection).
bool addTextIndex(const QSqlDatabase& db, QSet<QString>* present, QString* why) {
    const bool sqlite = db.driverName() == QLatin1String("QSQLITE");
    if (hasTextIndex(*present, sqlite))
        return true;
    QStringList steps = textIndexSteps(sqlite);
    if (sqlite) {
        // A table left without its triggers (or triggers without their table) is made whole
        // and filled afresh: each step is one that IF NOT EXISTS passes over when it is there.
        QStringList gone = textTriggers();
        gone.prepend(TextIndex);
        for (const QString& name : gone)
            if (present->contains(name.toLower()))
                steps.prepend(QStringLiteral("DROP %1 IF EXISTS %2").arg(name == TextIndex ? QStringLiteral("TABLE")
                                                                                             : QStringLiteral("TRIGGER"),
                                                                          name));
    }
    const QString error = runSteps(db, steps);
    readSchemaNames(db, present, nullptr);
    if (!error.isEmpty() && why)
        *why = error;
    return error.isEmpty();
}

// Said once in the program's run: a connection is opened again and again in an outage.
void reportOnce(const QString& line) {
    static std::mutex m;
    static QSet<QString> said;
    std::lock_guard lock(m);
    if (said.contains(line))
        return;
    said.insert(line);
    qCWarning(lcStorage, "%s", qUtf8Printable(line));
}

// libpq's options for a server that may stop answering: a connection attempt gives up after
// connect_timeout (2 s is libpq's least); over TCP, keepalives find a silent peer of an idle
// connection and tcp_user_timeout one that leaves sent data unacknowledged, each within about
// ten seconds.
QString pgConnectOptions(int connectSeconds) {
    return QStringLiteral("connect_timeout=%1;keepalives=1;keepalives_idle=5;keepalives_interval=2;keepalives_count=2;"
                          "tcp_user_timeout=9000")
        .arg(connectSeconds);
}

// SQLite makes the write-ahead log's two files with the database file's mode of that moment,
// and a connection that could only read leaves them behind: a file that was read-only when a
// connection was opened left them read-only, and they would keep every later connection
// read-only once the file is writable again. Ours are given the file's mode back.
void restoreWalFileModes(const QString& file) {
    const QByteArray path = QFile::encodeName(file);
    struct stat db;
    if (::stat(path.constData(), &db) != 0 || ::access(path.constData(), W_OK) != 0)
        return;
    for (const char* suffix : {"-wal", "-shm"}) {
        const QByteArray side = path + suffix;
        struct stat s;
        if (::stat(side.constData(), &s) == 0 && s.st_uid == ::geteuid() &&
            ::access(side.constData(), W_OK) != 0)
            ::chmod(side.constData(), db.st_mode & 0777);
    }
}

// Where the connection goes and how it waits: the file or the server, and the engine's options.
void configure(QSqlDatabase& db, const DatabaseConfig& config, int connectSeconds) {
    if (config.engine == DatabaseConfig::Engine::SQLite) {
        restoreWalFileModes(config.file);
        db.setDatabaseName(config.readOnly ? config.sqliteReadOnlyName() : config.file);
        // Another program writing the file makes us wait this long at most: the database page
        // reads on the window's thread, and a store that waits longer is tried again later.
        QString options = QStringLiteral("QSQLITE_BUSY_TIMEOUT=1000");
        if (config.readOnly)
            options += QLatin1Char(';') + DatabaseConfig::sqliteReadOnlyOptions();
        db.setConnectOptions(options);
        return;
    }
    db.setHostName(config.host);
    db.setPort(config.port);
    db.setDatabaseName(config.name);
    db.setUserName(config.user);
    db.setPassword(config.password);
    // TLS as the settings ask; without them, libpq's defaults as before.
    const QString ssl = config.pgSslOptions();
    db.setConnectOptions(pgConnectOptions(connectSeconds) + (ssl.isEmpty() ? QString() : QLatin1Char(';') + ssl));
}

// The file's settings on an open SQLite connection; what failed, or an empty text.
QString prepareSqlite(QSqlQuery& q, const DatabaseConfig& config) {
    // Opening is lazy in SQLite: make sure the file really is a database.
    if (!q.exec(QStringLiteral("SELECT count(*) FROM sqlite_master")))
        return q.lastError().text();
    // A reader changes nothing, not even the file's journal mode.
    if (config.readOnly)
        return QString();
    // Write-ahead logging, so that other programs reading the file never hold up a store; it
    // stays set in the file, and files made before it are switched here. Switching needs the
    // file to itself for a moment: when another program has it open, or the file is read-only,
    // the next connection tries again. A commit is on disk when it returns (the outbox lets a
    // test go only then), which WAL's default would not promise.
    q.exec(QStringLiteral("PRAGMA journal_mode=WAL"));
    q.exec(QStringLiteral("PRAGMA synchronous=FULL"));
    q.finish();
    return QString();
}

// The session's settings on an open PostgreSQL connection; what failed, or an empty text.
QString preparePostgres(QSqlQuery& q, const DatabaseConfig& config, int statementMs) {
    // As with SQLite's busy timeout: a lock another station holds is waited for this long at
    // most, so the poll cycle never stalls behind it.
    if (!q.exec(QStringLiteral("SET lock_timeout = '1s'")))
        return q.lastError().text();
    if (config.readOnly && !q.exec(QStringLiteral("SET default_transaction_read_only = on")))
        return q.lastError().text();
    if (statementMs > 0 && !q.exec(QStringLiteral("SET statement_timeout = %1").arg(statementMs)))
        return q.lastError().text();
    // Date-times are bound and read as the station's local time: the server's session works in
    // the same zone, whatever the server's own setting.
    const QTimeZone zone = QTimeZone::systemTimeZone();
    if (q.exec(QStringLiteral("SET TIME ZONE '%1'").arg(QString::fromLatin1(zone.id()))))
        return QString();
    const int offset = zone.offsetFromUtc(QDateTime::currentDateTime()) / 60;
    const QString hhmm = QStringLiteral("%1%2:%3")
                             .arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
                             .arg(std::abs(offset) / 60, 2, 10, QLatin1Char('0'))
                             .arg(std::abs(offset) % 60, 2, 10, QLatin1Char('0'));
    if (!q.exec(QStringLiteral("SET TIME ZONE INTERVAL '%1' HOUR TO MINUTE").arg(hhmm)))
        return q.lastError().text();
    return QString();
}

// Opens a connection of the given name on the configured engine, ready for the station's
// statements; a connection that is not open comes back closed, with the reason in error.
// statementMs (0: none) is how long the server lets one statement run.
QSqlDatabase openConnection(const DatabaseConfig& config, const QString& name, QString* error, int statementMs) {
    const bool sqlite = config.engine == DatabaseConfig::Engine::SQLite;
    QSqlDatabase db = QSqlDatabase::addDatabase(sqlite ? QStringLiteral("QSQLITE") : QStringLiteral("QPSQL"), name);
    // Connecting waits no longer than a statement may, and never long enough to hold up the
    // station's closing much.
    configure(db, config, std::clamp(statementMs / 1000, 2, 3));
    QString why;
    if (!db.open()) {
        why = db.lastError().text();
    } else {
        QSqlQuery q(db);
        why = sqlite ? prepareSqlite(q, config) : preparePostgres(q, config, statementMs);
    }
    if (!why.isEmpty()) {
        if (error)
            *error = why;
        db.close();
    }
    return db;
}

} // namespace

const QStringList& Database::testsColumns() {
    static const QStringList c = {QStringLiteral("id"),
                                  QStringLiteral("KalvexID"),
                                  QStringLiteral("SoftwareVersion"),
                                  QStringLiteral("VerificationDate"),
                                  QStringLiteral("OrderNumber"),
                                  QStringLiteral("TestDTBegin"),
                                  QStringLiteral("TestDTEnd"),
                                  QStringLiteral("AxleCount"),
                                  QStringLiteral("MeasureUnit"),
                                  QStringLiteral("VIN"),
                                  QStringLiteral("CarNumber"),
                                  QStringLiteral("CarType"),
                                  QStringLiteral("KalvexType"),
                                  QStringLiteral("KalvexSerial"),
                                  QStringLiteral("Weight"),
                                  QStringLiteral("BrakeWorkTotal"),
                                  QStringLiteral("BrakeStopTotal"),
                                  QStringLiteral("BrakeWorkEfficiency"),
                                  QStringLiteral("BrakeStopEfficiency"),
                                  QStringLiteral("DeleteFlag")};
    return c;
}

const QStringList& Database::axlesColumns() {
    static const QStringList c = QStringList{QStringLiteral("TestID"), QStringLiteral("AxleNumber")} +
                                 AxleRecord::valueNames();
    return c;
}

const QStringList& Database::testsDateColumns() {
    static const QStringList c = {QStringLiteral("VerificationDate"), QStringLiteral("TestDTBegin"),
                                  QStringLiteral("TestDTEnd")};
    return c;
}

QDateTime Database::local(const QDate& d, const QTime& t) {
    return QDateTime(d, t, Qt::LocalTime);
}

QDateTime Database::toMinute(const QDateTime& dt) {
    const QDateTime l = dt.toLocalTime();
    return local(l.date(), QTime(l.time().hour(), l.time().minute()));
}

bool Database::isUniqueViolation(const QSqlError& e, const QSqlDatabase& db) {
    if (db.driverName() == QLatin1String("QPSQL"))
        return e.nativeErrorCode() == QLatin1String("23505");
    return e.databaseText().contains(QLatin1String("UNIQUE constraint failed"));
}

Database::Database() : connectionName_(QStringLiteral("mirvane-") + QUuid::createUuid().toString()) {}

Database::~Database() {
    close();
    QSqlDatabase::removeDatabase(connectionName_);
}

QSqlDatabase Database::connection() const {
    return QSqlDatabase::database(connectionName_, false);
}

bool Database::isOpen() const {
    const QSqlDatabase db = connection();
    return db.isValid() && db.isOpen();
}

void Database::close() {
    QSqlDatabase db = connection();
    if (db.isValid())
        db.close();
}

bool Database::fail(const QString& text) {
    lastError_ = text;
    if (guard_.fired()) {
        lastError_ = QStringLiteral("the database did not answer within %1 s").arg((callLimitMs_ + 500) / 1000.0);
        lost_ = true;
        // A server that does not answer would not answer a new connection either: the next
        // few calls fail at once instead of each waiting out the connection's time-out.
        reopenFailed_.start();
        guard_.reset();
    } else if (CallGuard::connectionLost(connection())) {
        lost_ = true;
    }
    return false;
}

CallGuard::Scope Database::guarded() {
    // Half a second more than the server's own limit, so that a server that answers ends a
    // slow statement itself and keeps the connection.
    return guard_.arm(connection(), callLimitMs_ + 500);
}

bool Database::reopenIfLost() {
    if (!config_)
        return isOpen();
    if (!lost_ && connection().isOpen())
        return true;
    if (reopenFailed_.isValid() && reopenFailed_.elapsed() < 5000)
        return false;
    const DatabaseConfig config = *config_;
    if (open(config))
        return true;
    // Keep trying later on: the connection still belongs to that database.
    config_ = config;
    reopenFailed_.start();
    return false;
}

bool Database::open(const DatabaseConfig& config) {
    close();
    QSqlDatabase::removeDatabase(connectionName_);
    config_.reset();
    lost_ = false;
    guard_.reset();
    const bool sqlite = config.engine == DatabaseConfig::Engine::SQLite;
    // SQLite would create a missing file on open; the station must not.
    if (sqlite && !QFileInfo(config.file).isFile())
        return fail(QStringLiteral("%1 does not exist").arg(config.file));
    QSqlDatabase db = openConnection(config, connectionName_, &lastError_, callLimitMs_);
    if (!db.isOpen())
        return false;
    QString notUpgraded;
    if (!upgradeSchema(db, !config.readOnly, &schemaNames_, &notUpgraded))
        reportOnce(QStringLiteral("the database %1 could not be brought up to date, tried again at the next "
                                  "connection: %2")
                       .arg(config.describe(), notUpgraded.trimmed()));
    else if (!config.readOnly && !addTextIndex(db, &schemaNames_, &notUpgraded))
        reportOnce(QStringLiteral("the database %1 has no index of registration numbers and VINs, tried again at "
                                  "the next connection (a find reads every test meanwhile): %2")
                       .arg(config.describe(), notUpgraded.trimmed()));
    config_ = config;
    reopenFailed_.invalidate();
    return true;
}

bool Database::hasTextIndex() const {
    return config_ && ::hasTextIndex(schemaNames_, config_->engine == DatabaseConfig::Engine::SQLite);
}

bool Database::create(const DatabaseConfig& config, QString* error) {
    auto refuse = [error](const QString& text) {
        if (error)
            *error = text;
        return false;
    };
    const bool sqlite = config.engine == DatabaseConfig::Engine::SQLite;
    if (sqlite && !config.createSqliteFile(error))
        return false;
    const QString name = QStringLiteral("mirvane-create-") + QUuid::createUuid().toString();
    QString failure;
    {
        QSqlDatabase db = openConnection(config, name, &failure, 0);
        if (db.isOpen()) {
            QSqlQuery q(db);
            // A shared database is never created over: its tests belong to every station.
            if (!sqlite && q.exec(QStringLiteral("SELECT 1 FROM information_schema.tables WHERE "
                                                 "table_schema = current_schema() AND table_name = 'tests'")) &&
                q.next())
                failure = QStringLiteral("%1 holds the station tables already").arg(config.describe());
            if (failure.isEmpty() && !db.transaction())
                failure = db.lastError().text();
            for (const QString& statement : schema(config.engine)) {
                if (!failure.isEmpty())
                    break;
                if (!q.exec(statement))
                    failure = q.lastError().text();
            }
            if (failure.isEmpty() && !db.commit())
                failure = db.lastError().text();
            if (!failure.isEmpty())
                db.rollback();
            q.finish();
            // Without it the database works: a find reads every test (and every connection tries again).
            QSet<QString> present;
            QString noTextIndex;
            if (failure.isEmpty() && readSchemaNames(db, &present, &noTextIndex) &&
                !addTextIndex(db, &present, &noTextIndex))
                qCWarning(lcStorage, "%s has no index of registration numbers and VINs: %s",
                          qUtf8Printable(config.describe()), qUtf8Printable(noTextIndex.trimmed()));
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(name);
    if (!failure.isEmpty()) {
        if (sqlite)
            QFile::remove(config.file);
        return refuse(failure);
    }
    return true;
}
