/*
 * Drives the browser's tests list, the current test's axles and its verdict from a database. Reads
 * are posted to a PageReader as jobs that run on the reader's connection and return a delivery
 * closure, which is queued back to this object and then counted off; started and finished keep
 * outstanding_ so readingChanged tells when reading begins and when every read has ended. A list
 * select raises generation_, drops older jobs, reads the block around the kept current test and,
 * where needed, the list's size; further blocks are read as the grid asks, and finds locate a test
 * and load its block. Deliveries of an older generation are ignored. Edits and the
 * select-by-condition path run at once on db_.
 */
#include "TdmMain.h"

#include "PageReader.h"
#include "TestWriter.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QTimer>

#include <algorithm>

using namespace TestsListSql;
using Row = SqlRowsModel::Row;

namespace {

// Positions map to blocks by pos / B; block n covers rows n*B to n*B+B-1.
constexpr int B = TestsModel::BlockRows;
// Blocks asked for and not read yet beyond this many: the oldest is given up, the grid has
// scrolled past it (asked again should it be shown once more).
constexpr int MaxQueuedBlocks = 6;

// Runs a statement on the reader's connection and reads what it gives, the whole call bounded by
// the connection's call limit (a server that stopped answering may hold any of its round trips).
template <typename Read>
bool run(Database& db, const Statement& s, Read read) {
    QSqlQuery q(db.connection());
    q.setForwardOnly(true);
    // The scope spans prepare, exec and the read callback, so a stalled fetch is bounded as well.
    const CallGuard::Scope call = db.guarded();
    // An empty statement fails without being prepared, and its failure message is the fixed text
    // below, not an engine error.
    bool ok = !s.sql.isEmpty() && q.prepare(s.sql);
    // Values are bound by position, in the order the statement lists them.
    for (const QVariant& v : s.values)
        q.addBindValue(v);
    ok = ok && q.exec();
    if (ok)
        read(q);
    if (ok && q.lastError().isValid())
        ok = false; // the rows stopped coming
    if (!ok)
        db.fail(s.sql.isEmpty() ? QStringLiteral("the column cannot be searched") : q.lastError().text());
    return ok;
}

std::optional<qint64> number(Database& db, const Statement& s) {
    qint64 n = 0;
    // No row counts as 0; nullopt only when the statement itself failed.
    if (!run(db, s, [&](QSqlQuery& q) { n = q.next() ? q.value(0).toLongLong() : 0; }))
        return std::nullopt;
    return n;
}

bool rowsOf(Database& db, const Statement& s, bool reversed, std::vector<Row>* out) {
    std::vector<Row> rows;
    // Each row is cut to the list's fields, so list rows always have the same width whichever
    // statement read them.
    if (!run(db, s, [&](QSqlQuery& q) { rows = SqlRowsModel::readRows(q, static_cast<int>(fields().size())); }))
        return false;
    // Statements that read backwards from a key return rows in reverse list order; reversing
    // restores list order.
    if (reversed)
        std::reverse(rows.begin(), rows.end());
    *out = std::move(rows);
    return true;
}

// The first key a statement gives, if any; false when it failed.
bool keyOf(Database& db, const Statement& s, std::optional<Key>* key) {
    return run(db, s, [&](QSqlQuery& q) {
        // Only the first row is read: value 0 is the time, value 1 the id. With no row *key is
        // left untouched and the call still succeeds.
        if (q.next())
            *key = Key{q.value(0), q.value(1).toLongLong()};
    });
}

// A find's first test: by the text index where it serves, else by reading the list in its order.
bool findKey(Database& db, const Shape& s, const Match& m, const Bounds& b, Direction d, const QString& fold,
             int nearRows, std::optional<Key>* found) {
    // With no text to look up in the index, a plain find. Otherwise a scan limited to nearRows
    // first, and the indexed find only when that found nothing; a failing first step fails the
    // whole find.
    if (textsFound(s, m).isEmpty())
        return keyOf(db, find(s, m, b, d, fold), found);
    return keyOf(db, findNear(s, m, b, d, fold, nearRows), found) &&
           (found->has_value() || keyOf(db, findIndexed(s, m, b, d, fold), found));
}

// A listed test's place: counted from the nearer end of the list (by its time) when the list's
// size is known, so that a find near the end of a centre's years counts a few tests, not all.
std::optional<qint64> placeOf(Database& db, const Shape& s, const Key& k, int total) {
    const QDateTime time = k.time.toDateTime();
    // Later half means the test's time lies nearer the list's end: from 0 s to 100 s with the test
    // at 70 s gives 70 > 30, so the place is worked out as total minus the count taken from the
    // test.
    const bool laterHalf = time.isValid() && s.from.secsTo(time) > time.secsTo(s.to);
    if (total >= 0 && laterHalf) {
        const std::optional<qint64> from = number(db, countFrom(s, k));
        if (!from)
            return std::nullopt;
        // A count from the test larger than the list's size falls through to counting from the
        // start.
        if (*from <= total)
            return total - *from;
        // Tests came into the list since it was counted (another station's, deleted no more):
        // counted from its start.
    }
    return number(db, countBefore(s, k));
}

// The block holding the test at pos (its key k): the rows before it in the block, read
// backwards, and the rest from it on. count: set when the rows end the list.
bool blockAround(Database& db, const Shape& s, const Key& k, int pos, int* block, std::vector<Row>* rows,
                 int* count) {
    *block = pos / B;
    const int before = pos - *block * B;
    std::vector<Row> head, tail;
    // The rows before the test are read backwards from it and reversed; skipped when the test
    // opens its block.
    if (before > 0 && !rowsOf(db, rowsFrom(s, k, false, before, true), true, &head))
        return false;
    if (!rowsOf(db, rowsFrom(s, k, true, B - before, false), false, &tail))
        return false;
    // A short tail means the list ends inside this block, so the list's size is known: pos plus
    // the rows read from the test on.
    if (static_cast<int>(tail.size()) < B - before)
        *count = pos + static_cast<int>(tail.size());
    // Head then tail gives the whole block in list order.
    head.insert(head.end(), std::make_move_iterator(tail.begin()), std::make_move_iterator(tail.end()));
    *rows = std::move(head);
    return true;
}

// The engine's letter-case fold for a find on this connection.
QString foldOf(Database& db, Engine e) {
    if (e == Engine::SQLite) {
        registerFold(db.connection().driver()->handle());
        // Replacing %2 with a literal %1 leaves a placeholder, so the caller fills in the column:
        // the result reads as the fold function applied to %1.
        return QStringLiteral("%1(%2)").arg(QLatin1String(SqliteFold), QStringLiteral("%1"));
    }
    // A database made with the C locale folds Latin letters only; ICU's rules then fold the rest.
    QSqlQuery q(db.connection());
    const CallGuard::Scope call = db.guarded();
    // Probes whether plain lower folds non-Latin letters; if not, whether it does under the ICU
    // collation; failing both, plain lower is used anyway.
    if (q.exec(QStringLiteral("SELECT lower('ÀЁΣ') = 'àёσ'")) && q.next() && q.value(0).toBool())
        return QStringLiteral("lower(%1)");
    if (q.exec(QStringLiteral("SELECT lower('ÀЁΣ' COLLATE \"und-x-icu\") = 'àёσ'")) && q.next() && q.value(0).toBool())
        return QStringLiteral("lower(%1 COLLATE \"und-x-icu\")");
    return QStringLiteral("lower(%1)");
}

// The stored verdict of a test, none when the database has no verdicts or the test none; false
// when the read failed.
bool readVerdict(Database& db, int TestID, std::optional<Verdict>* verdict) {
    // Reset first, so an early return never leaves an earlier test's verdict behind.
    verdict->reset();
    // TestID 0 stands for no test; a database without the table is no failure.
    if (TestID == 0 || !db.has(QStringLiteral("Verdicts")))
        return true;
    return run(db, {QStringLiteral("SELECT Category, Overall, Items FROM Verdicts WHERE TestID = ?"), {TestID}},
               [&](QSqlQuery& q) {
                   if (q.next())
                       *verdict = Verdict::fromStored(q.value(0).toString(), q.value(1).toString(),
                                                      q.value(2).toString());
               });
}

} // namespace

// A list read's result as the job hands it to the delivery: current is the kept test's position or
// -1, count the list's size when the rows reach its end or -1 when it is still unknown.
struct TdmMain::ListRead {
    bool ok = false;
    QString why;
    qint64 ceiling = 0;
    int block = 0;
    std::vector<Row> rows;
    int current = -1;
    int count = -1;
};

// Each delivery is queued to this object's thread, run when non-empty, and then counted off,
// matching the started() that post made for its job.
TdmMain::TdmMain(QObject* parent)
    : QObject(parent), reader_(std::make_unique<PageReader>([this](PageReader::Delivery d) {
          QMetaObject::invokeMethod(
              this,
              [this, d = std::move(d)] {
                  if (d)
                      d();
                  finished();
              },
              Qt::QueuedConnection);
      })) {
    qrTests.setWriteBack([this](int id, const QString& column, const QString& text) {
        return TableTestsSetText(id, column, text);
    });
    // The generation is captured when asked; a request from an older list is forgotten in the
    // model so it can be asked again, and the started() above is still counted off.
    qrTests.setBlockReader([this](int block) {
        // Asked from inside the grid's painting: the read is posted after it (and is under
        // way from now on).
        started();
        QMetaObject::invokeMethod(
            this,
            [this, block, g = generation_] {
                if (g == generation_)
                    readBlock(block);
                else
                    qrTests.forgetRequest(block);
                finished();
            },
            Qt::QueuedConnection);
    });
    connect(&qrTests, &TestsModel::currentChanged, this, &TdmMain::dsTestsDataChange);
    connect(&qrTests, &TestsModel::edited, this, [this](int row) {
        // The record view shows the edited text; the axles it shows are the test's still.
        if (row == qrTests.currentRow() && axlesCurrent())
            emit testsDataChanged();
    });
}

TdmMain::~TdmMain() {
    reader_->stop();
}

QSqlDatabase TdmMain::database() const {
    return db_.connection();
}

bool TdmMain::isConnected() const {
    return db_.isOpen();
}

void TdmMain::close() {
    db_.close();
}

void TdmMain::setCallLimit(int ms) {
    db_.setCallLimit(ms);
    // Before the first connection only db_ takes the limit; the reader is configured once a config
    // exists.
    if (config_)
        reader_->configure(*config_, ms);
}

QString TdmMain::lastError() const {
    // An error from a posted read takes precedence over db_'s own.
    return readError_.isEmpty() ? db_.lastError() : readError_;
}

bool TdmMain::DatabaseConnect(const QString& FileName) {
    return DatabaseConnect(DatabaseConfig::sqlite(FileName));
}

bool TdmMain::DatabaseConnect(const DatabaseConfig& config) {
    // Cleared first, so an earlier read's error does not outlive a new connection; config_ is kept
    // only once the open succeeds.
    readError_.clear();
    if (!db_.open(config))
        return false;
    config_ = config;
    reader_->configure(config, db_.callLimit());
    return true;
}

void TdmMain::started() {
    // Only the step from none to one signals; further reads just count.
    if (outstanding_++ == 0)
        emit readingChanged(true);
}

void TdmMain::finished(int n) {
    // n of zero or less (for instance no jobs replaced or dropped) changes nothing.
    if (n <= 0)
        return;
    outstanding_ -= n;
    if (outstanding_ == 0)
        emit readingChanged(false);
}

bool TdmMain::waitForReads(int ms) {
    // A read that ends may make the next at once (the rows it brought are painted, and painting
    // asks for the rows beside them): wait until none is under way, not for the first to end.
    QElapsedTimer waited;
    waited.start();
    // Each round builds a fresh loop bounded by the time still left; returns false only if time
    // runs out while reads are under way.
    while (reading()) {
        const qint64 left = ms - waited.elapsed();
        if (left <= 0)
            return false;
        QEventLoop loop;
        QTimer limit;
        limit.setSingleShot(true);
        connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
        connect(this, &TdmMain::readingChanged, &loop, [&loop](bool reading) {
            if (!reading)
                loop.quit();
        });
        limit.start(int(left));
        loop.exec();
    }
    return true;
}

void TdmMain::post(const QString& slot, bool later,
                   std::function<std::function<void()>(Database&, bool, const QString&)> work) {
    started();
    // The reader may hand back jobs this one replaced in the same slot; they are counted off here
    // so outstanding_ matches the jobs still pending.
    std::vector<PageReader::Job> replaced = reader_->post(
        {slot, later ? PageReader::Priority::Later : PageReader::Priority::Now, generation_,
         [work = std::move(work)](PageReader::Context& c) { return work(c.db, c.open, c.why); }});
    finished(static_cast<int>(replaced.size()));
}

std::optional<Key> TdmMain::keyOf(int row) const {
    // Only a row whose block is held gives a key, made of TestDTBegin and id.
    if (!qrTests.holds(row))
        return std::nullopt;
    return Key{qrTests.stored(row, QStringLiteral("TestDTBegin")), qrTests.stored(row, QStringLiteral("id")).toLongLong()};
}

void TdmMain::TableTestsSelect(const QDateTime& DTBegin, const QDateTime& DTEnd) {
    if (!wanted())
        return;
    // A new generation drops the older jobs, counts them off and forgets the blocks queued for the
    // old list.
    ++generation_;
    finished(static_cast<int>(reader_->dropOlder(generation_).size()));
    blocksQueued_.clear();
    Shape s;
    s.engine = config_ ? config_->engine : DatabaseConfig::Engine::SQLite;
    // The list covers whole local days: from midnight of the first day to 23:59:59 of the last.
    s.from = Database::local(DTBegin.toLocalTime().date(), QTime(0, 0, 0));
    s.to = Database::local(DTEnd.toLocalTime().date(), QTime(23, 59, 59));
    s.stand = stand_;
    // Verdicts are joined only when they are shown and the table exists.
    s.joined = verdictsShown_ && db_.has(QStringLiteral("Verdicts"));
    s.textIndexed = db_.hasTextIndex();
    // The current test's key, so the new list opens at the same test when it is still listed.
    const std::optional<Key> keep = keyOf(qrTests.currentRow());
    const int g = generation_;
    post(QStringLiteral("list"), false, [this, s, keep, g](Database& db, bool open, const QString& why) {
        ListRead r;
        r.ok = open;
        r.why = why;
        Shape shape = s;
        // The newest value read first goes into shape.ceiling, which every later statement of this
        // list (blocks, count, finds) reuses through shape_.
        const std::optional<qint64> newest = open ? number(db, TestsListSql::newest()) : std::nullopt;
        r.ok = newest.has_value();
        if (r.ok) {
            shape.ceiling = r.ceiling = *newest;
            std::optional<Key> kept;
            // The kept test is looked up in the new list; when it is not there, the list opens at
            // its first block.
            if (keep)
                r.ok = ::keyOf(db, listed(shape, keep->id), &kept);
            if (r.ok && kept) {
                const std::optional<qint64> pos = number(db, countBefore(shape, *kept));
                // The kept test's position is the count of tests listed before it, and its block
                // is read around it.
                r.ok = pos && blockAround(db, shape, *kept, int(*pos), &r.block, &r.rows, &r.count);
                r.current = pos ? int(*pos) : -1;
            } else if (r.ok) {
                // The first block from the start; fewer than B rows means the whole list is in it,
                // so its size is known.
                r.ok = rowsOf(db, rows(shape, B, 0, false), false, &r.rows);
                if (static_cast<int>(r.rows.size()) < B)
                    r.count = static_cast<int>(r.rows.size());
            }
        }
        // A closed connection keeps the reader's reason; an open one reports the statement's
        // error.
        if (!r.ok && open)
            r.why = db.lastError();
        return [this, shape, g, r = std::move(r)]() mutable {
            if (g != generation_)
                return; // a newer list is on its way
            shape_ = shape;
            readError_ = r.ok ? QString() : r.why;
            // A list that could not be read is empty.
            qrTests.open(fields(), Database::testsDateColumns(), r.ok ? r.block : 0, std::move(r.rows),
                         r.ok ? r.current : -1, r.ok ? r.count : 0);
            // The size is read only when the rows did not reveal it, as a Later job, under the
            // same generation check.
            if (r.ok && r.count < 0)
                post(QStringLiteral("count"), true, [this, shape, g](Database& db, bool open, const QString& why) {
                    const std::optional<qint64> n = open ? number(db, count(shape)) : std::nullopt;
                    const QString failed = n ? QString() : (open ? db.lastError() : why);
                    return [this, g, n, failed] {
                        if (g != generation_)
                            return;
                        if (n)
                            qrTests.setCount(int(*n));
                        readError_ = failed;
                        emit readDone(n.has_value(), failed);
                    };
                });
            emit readDone(r.ok, readError_);
            // Updates the current row's signals and starts the axles read for it.
            dsTestsDataChange();
        };
    });
}

void TdmMain::readBlock(int block) {
    if (!wanted())
        return;
    const Shape s = shape_;
    const int g = generation_;
    // From a neighbouring block held: a seek to its last (first) test; else by position, from
    // the nearer end of the list.
    const std::optional<Key> previous = keyOf(block * B - 1);
    const std::optional<Key> next = previous ? std::nullopt : keyOf((block + 1) * B);
    const int count = qrTests.countKnown() ? qrTests.rowCount() : -1;
    Statement st;
    bool reversed = false;
    if (previous) {
        st = rowsFrom(s, *previous, false, B, false);
    } else if (next) {
        st = rowsFrom(s, *next, false, B, true);
        reversed = true;
    } else if (count >= 0 && count - (block + 1) * B < block * B) {
        const int end = std::min((block + 1) * B, count);
        st = rows(s, end - block * B, count - end, true);
        reversed = true;
    } else {
        // Otherwise by offset from the list's start.
        st = rows(s, B, block * B, false);
    }
    const QString slot = QStringLiteral("block %1").arg(block);
    blocksQueued_.push_back(block);
    // Past the cap the oldest queued block is withdrawn, but only if the reader still holds its
    // job; one already running keeps its count and delivers as usual.
    if (blocksQueued_.size() > MaxQueuedBlocks) {
        const int oldest = blocksQueued_.front();
        blocksQueued_.pop_front();
        if (reader_->take(QStringLiteral("block %1").arg(oldest))) {
            qrTests.forgetRequest(oldest);
            finished();
        }
    }
    post(slot, false, [this, st, reversed, block, g](Database& db, bool open, const QString& why) {
        std::vector<Row> rows;
        const bool ok = open && rowsOf(db, st, reversed, &rows);
        const QString failed = ok ? QString() : (open ? db.lastError() : why);
        return [this, block, g, ok, failed, rows = std::move(rows)]() mutable {
            // The block leaves the queue whatever its generation, so the cap counts only pending
            // reads.
            blocksQueued_.erase(std::remove(blocksQueued_.begin(), blocksQueued_.end(), block), blocksQueued_.end());
            if (g != generation_)
                return;
            // A failed block is forgotten so the grid can ask for it again.
            if (ok)
                qrTests.putBlock(block, std::move(rows));
            else
                qrTests.forgetRequest(block);
            readError_ = failed;
            emit readDone(ok, failed);
        };
    });
}

// done gets -2 for a failure, a closed database or a stale list, -1 when nothing matches, else the
// found test's row.
void TdmMain::findTest(const Find& f, std::function<void(int row)> done) {
    if (!wanted() || !config_) {
        done(-2);
        return;
    }
    const Shape s = shape_;
    const int g = generation_;
    const Engine engine = config_->engine;
    // The find starts at the current test when its row is held; wrapping round needs that start.
    const std::optional<Key> at = keyOf(qrTests.currentRow());
    const int nearRows = findNearRows_;
    const int total = qrTests.countKnown() ? qrTests.rowCount() : -1;
    post(QStringLiteral("find"), false,
         [this, s, g, engine, at, f, done, nearRows, total](Database& db, bool open, const QString& why) {
        bool ok = open;
        std::optional<Key> found;
        int pos = -1, block = 0, count = -1;
        std::vector<Row> rows;
        if (ok) {
            // The fold is probed on each find, on the reader's own connection.
            const QString fold = foldOf(db, engine);
            Bounds b;
            b.from = at;
            b.fromInclusive = f.inclusive;
            ok = findKey(db, s, f.match, b, f.direction, fold, nearRows, &found);
            if (ok && !found && f.wrap && at) {
                // Round from the other end up to where the find began.
                Bounds round;
                round.until = at;
                // The inverted flag makes the starting test looked at exactly once: an inclusive
                // find takes it on the first pass, so the round pass stops short of it, and the
                // other way round.
                round.untilInclusive = !f.inclusive;
                ok = findKey(db, s, f.match, round, f.direction, fold, nearRows, &found);
            }
            if (ok && found) {
                // The known size lets the place be counted from the nearer end.
                const std::optional<qint64> before = placeOf(db, s, *found, total);
                ok = before && blockAround(db, s, *found, int(*before), &block, &rows, &count);
                pos = before ? int(*before) : -1;
            }
        }
        const QString failed = ok ? QString() : (open ? db.lastError() : why);
        return [this, g, ok, failed, found, pos, block, done, rows = std::move(rows)]() mutable {
            if (g != generation_) {
                done(-2);
                return;
            }
            readError_ = failed;
            emit readDone(ok, failed);
            if (!ok) {
                done(-2);
                return;
            }
            if (!found) {
                done(-1);
                return;
            }
            // A block already held is kept; only a missing one is filled from the rows read here.
            if (!qrTests.holds(pos))
                qrTests.putBlock(block, std::move(rows));
            done(pos);
        };
    });
}

// A delete only sets the flag, at once on db_; listed reads exclude flagged tests.
bool TdmMain::TableTestsDelete(int ID) {
    if (!db_.reopenIfLost())
        return false;
    const CallGuard::Scope call = db_.guarded();
    QSqlQuery q(db_.connection());
    bool ok = q.prepare(QStringLiteral("UPDATE Tests SET DeleteFlag = TRUE WHERE id = ?"));
    q.addBindValue(ID);
    ok = ok && q.exec();
    if (!ok)
        db_.fail(q.lastError().text());
    else
        editDone(ID);
    return ok;
}

bool TdmMain::TableTestsSetText(int id, const QString& column, const QString& text) {
    // Only the two columns the operator edits; the name never comes from the value.
    QString statement;
    if (column.compare(QLatin1String("CarNumber"), Qt::CaseInsensitive) == 0)
        statement = QStringLiteral("UPDATE Tests SET CarNumber = ? WHERE id = ?");
    else if (column.compare(QLatin1String("VIN"), Qt::CaseInsensitive) == 0)
        statement = QStringLiteral("UPDATE Tests SET VIN = ? WHERE id = ?");
    else if (column.compare(QLatin1String("Category"), Qt::CaseInsensitive) == 0)
        return TableVerdictsSetCategory(id, text);
    else
        return db_.fail(QStringLiteral("column %1 is not editable").arg(column));
    readError_.clear();
    if (!db_.reopenIfLost())
        return false;
    const CallGuard::Scope call = db_.guarded();
    QSqlQuery q(db_.connection());
    bool ok = q.prepare(statement);
    q.addBindValue(text);
    q.addBindValue(id);
    ok = ok && q.exec();
    if (!ok)
        return db_.fail(q.lastError().text());
    // Anything but exactly one row changed, such as an id not in the table, counts as a failure.
    if (q.numRowsAffected() != 1)
        return db_.fail(QStringLiteral("test %1 is not in the database").arg(id));
    editDone(id);
    return true;
}

bool TdmMain::TableVerdictsSetCategory(int TestID, const QString& category) {
    // A category can only be set when the station has limits to judge the test by.
    if (!limits_ || !limits_->present)
        return db_.fail(QStringLiteral("the station has no limits to judge test %1 by").arg(TestID));
    readError_.clear();
    if (!db_.reopenIfLost())
        return false;
    if (!db_.has(QStringLiteral("Verdicts")))
        return db_.fail(QStringLiteral("the database has no Verdicts table"));
    // The figures the test was stored with, as the hand-over judged them.
    VerdictInput in;
    {
        const CallGuard::Scope call = db_.guarded();
        QSqlQuery q(db_.connection());
        q.setForwardOnly(true);
        bool ok = q.prepare(QStringLiteral("SELECT BrakeWorkEfficiency, BrakeStopEfficiency, Weight, BrakeStopTotal "
                                           "FROM Tests WHERE id = ?"));
        q.addBindValue(TestID);
        if (!ok || !q.exec())
            return db_.fail(q.lastError().text());
        if (!q.next())
            return db_.fail(QStringLiteral("test %1 is not in the database").arg(TestID));
        in.serviceEfficiency = q.value(0).toDouble();
        in.parkingEfficiency = q.value(1).toDouble();
        in.weightTotal = static_cast<uint16_t>(q.value(2).toUInt());
        // A null stored total becomes NoValue, the same as a missing readout.
        in.parkingTotal = q.value(3).isNull() ? StandRegisters::NoValue : static_cast<uint16_t>(q.value(3).toUInt());
        q.finish();
        // The controller's axle block is the first AxleWords values after TestID and AxleNumber.
        const QStringList measured = Database::axlesColumns().mid(2, StandRegisters::AxleWords);
        ok = q.prepare(QStringLiteral("SELECT %1 FROM Axles WHERE TestID = ? ORDER BY AxleNumber")
                           .arg(measured.join(QStringLiteral(", "))));
        q.addBindValue(TestID);
        if (!ok || !q.exec())
            return db_.fail(q.lastError().text());
        while (q.next()) {
            AxleBlock block{};
            for (int i = 0; i < StandRegisters::AxleWords; ++i)
                block[size_t(i)] = q.value(i).isNull() ? StandRegisters::NoValue : static_cast<uint16_t>(q.value(i).toUInt());
            in.axles.push_back(block);
        }
    }
    // The verdict is worked out again from the stored figures with the new category's limits.
    const Verdict verdict = evaluate(in, category, limits_->set(category));
    {
        // The verdict is written inside a transaction and the call fails unless the commit
        // succeeds.
        Transaction tx(db_.connection());
        if (!tx.isOpen())
            return db_.fail(tx.error());
        TestWriter writer(db_);
        if (!writer.TableVerdictsPut(TestID, verdict))
            return false;
        if (!tx.commit())
            return db_.fail(db_.connection().lastError().text());
    }
    // The shown verdict is replaced only for the current test and only while verdicts are shown.
    if (TestID == qrTests.currentId() && verdictsShown_)
        verdict_ = verdict;
    editDone(TestID);
    return true;
}

void TdmMain::editDone(int id) {
    // Once the statement's call is over and the list has the new value.
    QMetaObject::invokeMethod(this, [this, id] { emit testEdited(id); }, Qt::QueuedConnection);
}

void TdmMain::TableAxlesSelect(int TestID) {
    // Without a database, or without a test, there is nothing to read, which is no failure.
    if (!wanted() || TestID == 0) {
        // axlesWanted_ -1 means no axles read pending; axlesFor_ names the test whose axles are
        // shown.
        axlesWanted_ = -1;
        axlesFor_ = TestID;
        axlesReadOk_ = true;
        qrAxles.setRows(Database::axlesColumns(), {});
        verdict_.reset();
        emit testsDataChanged();
        return;
    }
    // Only the delivery for the test last asked for is applied; a later call supersedes this one.
    axlesWanted_ = TestID;
    const bool verdicts = verdictsShown_;
    post(QStringLiteral("axles"), false, [this, TestID, verdicts](Database& db, bool open, const QString& why) {
        std::vector<Row> rows;
        std::optional<Verdict> verdict;
        bool ok = open;
        if (ok)
            ok = run(db,
                     {QStringLiteral("SELECT %1 FROM Axles WHERE TestID = ? ORDER BY AxleNumber")
                          .arg(Database::axlesColumns().join(QStringLiteral(", "))),
                      {TestID}},
                     [&](QSqlQuery& q) {
                         rows = SqlRowsModel::readRows(q, static_cast<int>(Database::axlesColumns().size()));
                     });
        if (ok && verdicts)
            ok = readVerdict(db, TestID, &verdict);
        const QString failed = ok ? QString() : (open ? db.lastError() : why);
        return [this, TestID, ok, failed, rows = std::move(rows), verdict = std::move(verdict)]() mutable {
            if (TestID != axlesWanted_)
                return; // the list has moved on to another test
            axlesWanted_ = -1;
            axlesFor_ = TestID;
            axlesReadOk_ = ok;
            qrAxles.setRows(Database::axlesColumns(), std::move(rows));
            verdict_ = std::move(verdict);
            readError_ = failed;
            emit readDone(ok, failed);
            emit testsDataChanged();
        };
    });
}

bool TdmMain::axlesCurrent() const {
    const int row = qrTests.currentRow();
    // Current means no read pending, the current row held (or none), and the shown axles belonging
    // to the current test.
    return axlesWanted_ < 0 && (row < 0 || qrTests.holds(row)) && axlesFor_ == qrTests.currentId();
}

// Runs at once on db_: condition is SQL text with one ? placeholder, bound to value; the list
// shows only tests not flagged as deleted, in time then id order.
bool TdmMain::TableTestsSelectWhere(const QString& condition, const QVariant& value) {
    QSqlQuery q(db_.connection());
    q.setForwardOnly(true);
    const bool ok = isConnected() &&
                    q.prepare(QStringLiteral("SELECT %1 FROM Tests WHERE (NOT DeleteFlag) AND %2 ORDER BY "
                                             "TestDTBegin, id")
                                  .arg(Database::testsColumns().join(QStringLiteral(", ")), condition));
    q.addBindValue(value);
    bool done = false;
    {
        const CallGuard::Scope call = db_.guarded();
        // The guard covers the execution only; the rows are read after the scope ends.
        done = ok && q.exec();
    }
    if (!done && isConnected())
        db_.fail(q.lastError().text());
    std::vector<Row> rows;
    if (done)
        rows = SqlRowsModel::readRows(q, static_cast<int>(Database::testsColumns().size()));
    q.finish();
    // The reads of an earlier list never come into this one.
    ++generation_;
    finished(static_cast<int>(reader_->dropOlder(generation_).size()));
    // Any pending axles read is dropped, since the axles are read here.
    axlesWanted_ = -1;
    // The whole result becomes the list, with no blocks to read later.
    qrTests.openWhole(Database::testsColumns(), Database::testsDateColumns(), std::move(rows));

    // The axles of the first, read at once too.
    const int id = qrTests.currentId();
    std::vector<Row> axles;
    bool axlesOk = true;
    // Id 0 means an empty list: no axles, and that is no failure.
    if (id != 0) {
        QSqlQuery a(db_.connection());
        a.setForwardOnly(true);
        axlesOk = a.prepare(QStringLiteral("SELECT %1 FROM Axles WHERE TestID = ? ORDER BY AxleNumber")
                                .arg(Database::axlesColumns().join(QStringLiteral(", "))));
        a.addBindValue(id);
        {
            const CallGuard::Scope call = db_.guarded();
            axlesOk = axlesOk && a.exec();
        }
        if (axlesOk)
            axles = SqlRowsModel::readRows(a, static_cast<int>(Database::axlesColumns().size()));
        else
            db_.fail(a.lastError().text());
    }
    axlesFor_ = id;
    axlesReadOk_ = axlesOk;
    qrAxles.setRows(Database::axlesColumns(), std::move(axles));
    // The verdict is read at once as well, on db_.
    TableVerdictsSelect(id);
    emit currentMoved();
    emit testsDataChanged();
    return done;
}

bool TdmMain::TableTestsSelectOrder(int32_t OrderNumber) {
    return TableTestsSelectWhere(QStringLiteral("OrderNumber = ?"), OrderNumber);
}

bool TdmMain::TableTestsSelectId(int ID) {
    return TableTestsSelectWhere(QStringLiteral("id = ?"), ID);
}

void TdmMain::TableVerdictsSelect(int TestID) {
    // Reset first, so with verdicts hidden or no connection there is none.
    verdict_.reset();
    if (verdictsShown_ && isConnected())
        readVerdict(db_, TestID, &verdict_);
}

void TdmMain::dsTestsDataChange() {
    emit currentMoved();
    const int row = qrTests.currentRow();
    if (row >= 0 && !qrTests.holds(row)) {
        // Its block is being read; the list signals once it is in.
        axlesWanted_ = -1;
        return;
    }
    // With the current row held, its axles (and verdict) are read now.
    TableAxlesSelect(qrTests.currentId());
}
