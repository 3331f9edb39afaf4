/*
 * Queues finished tests for the database and stores them on a thread of its own. put and
 * loadOutbox first write each test to the outbox, or keep it only in memory when the outbox
 * refuses it, then append it to queue_. run loops through nextTurn, connect and
 * TestWriter::TableTestsStore; done then pops the stored test and retires its file, or failed
 * closes the connection and sets the pause before the next attempt. The queue and the retry and
 * outage state are shared with the calling thread under m_, and cv_ wakes the storage thread.
 * loadOutbox appends, so it must run before any put for the earlier run's tests to come first;
 * setStationKey must come before start, since run reads key_ once.
 */
#include "TestStorage.h"
#include "Log.h"

#include <QThread>

#include <algorithm>
#include <chrono>

// Registered so that stored and secondCopyDocument, emitted on the storage thread, can carry these
// types through queued connections.
TestStorage::TestStorage(QString outboxDir, QObject* parent) : QObject(parent), outbox_(std::move(outboxDir)) {
    qRegisterMetaType<TestWriter::StoreResult>();
    qRegisterMetaType<FinishedTest>();
}

// The thread runs run() on this object, so it is joined before any member goes away.
TestStorage::~TestStorage() {
    stop();
}

// Each test from the earlier run gets the next serial and a timer started now, so status measures
// its wait from this load, not from when that run took it.
int TestStorage::loadOutbox() {
    QStringList problems;
    std::vector<Outbox::Waiting> waiting = outbox_.load(&problems);
    // The newest test the earlier run took over: its last waiting one, else the one it stored last.
    earlierNewest_ = waiting.empty() ? outbox_.newest() : std::optional<FinishedTest>(waiting.back().entry);
    for (const QString& p : problems)
        qCWarning(lcStorage, "a damaged test file in the outbox: %s", qUtf8Printable(p));
    if (!waiting.empty())
        qCInfo(lcStorage, "%d tests an earlier run left in the outbox %s are stored first",
                int(waiting.size()), qUtf8Printable(outbox_.dir()));
    std::lock_guard lock(m_);
    for (Outbox::Waiting& w : waiting) {
        Item item{w.file, std::move(w.entry), {}, nextSerial_++, {}};
        item.since.start();
        queue_.push_back(std::move(item));
    }
    cv_.notify_all();
    return int(waiting.size());
}

// The swap leaves earlierNewest_ empty, so only the first call returns the earlier run's newest
// test.
std::optional<FinishedTest> TestStorage::takeEarlierRunsNewest() {
    std::optional<FinishedTest> e;
    e.swap(earlierNewest_);
    return e;
}

void TestStorage::startWithoutDatabase(const QString& why, Timing timing) {
    start(DatabaseConfig(), timing);
    // start clears noDatabase_, so the reason is set after it; connect then reports it as the
    // failure of every attempt, and the notify wakes a thread already waiting.
    std::lock_guard lock(m_);
    noDatabase_ = why.isEmpty() ? QStringLiteral("no database is configured") : why;
    cv_.notify_all();
}

void TestStorage::start(const DatabaseConfig& config, Timing timing) {
    // Stopping first keeps at most one storage thread, and config_ and timing_ are written only
    // while none runs.
    stop();
    config_ = config;
    timing_ = timing;
    noDatabase_.clear();
    {
        std::lock_guard lock(m_);
        stop_ = false;
    }
    thread_ = QThread::create([this] { run(); });
    thread_->setObjectName(QStringLiteral("mirvane-storage"));
    thread_->start();
}

void TestStorage::stop() {
    // Does nothing before the first start. The queue is left as it is, so a waiting test keeps its
    // outbox file.
    if (!thread_)
        return;
    {
        std::lock_guard lock(m_);
        stop_ = true;
        // Aborted under the lock: run clears db_ under the same lock before its connection is
        // destroyed, so the pointer is alive here.
        if (db_)
            db_->abortCall();
    }
    cv_.notify_all();
    thread_->wait();
    delete thread_;
    thread_ = nullptr;
}

bool TestStorage::isRunning() const {
    return thread_ != nullptr;
}

TestStorage::Taken TestStorage::put(const FinishedTest& entry, QString* why) {
    QString reason;
    // The outbox write runs before the lock, so status and the storage thread are not held up by a
    // synced disk write.
    Item item{outbox_.put(entry, &reason), entry, {}, 0, {}};
    item.since.start();
    const Taken taken = item.file.isEmpty() ? Taken::Memory : Taken::Outbox;
    if (taken == Taken::Memory) {
        item.unsavedReason = reason;
        qCWarning(lcStorage, "test %d is NOT saved: the outbox cannot take it (%s); it is only in memory, and lost if the station ends before the database has it",
                     entry.orderNumber(), qPrintable(reason));
    }
    if (why)
        *why = reason;
    {
        std::lock_guard lock(m_);
        // Given under the lock because loadOutbox and retryUnsaved also use nextSerial_;
        // retryUnsaved finds items again by this serial.
        item.serial = nextSerial_++;
        queue_.push_back(std::move(item));
        // Started by the first test kept in memory, so retryUnsaved first writes again maxRetryMs
        // later.
        if (taken == Taken::Memory && !unsavedRetry_.isValid())
            unsavedRetry_.start();
    }
    cv_.notify_all();
    return taken;
}

int TestStorage::retryUnsaved() {
    std::vector<std::pair<quint64, FinishedTest>> unsaved;
    {
        std::lock_guard lock(m_);
        // Not at every tick: a full disk fails each write at once, but a slow one would not.
        if (!unsavedRetry_.isValid() || unsavedRetry_.elapsed() < timing_.maxRetryMs)
            return int(std::count_if(queue_.begin(), queue_.end(), [](const Item& i) { return i.file.isEmpty(); }));
        unsavedRetry_.start();
        for (const Item& i : queue_)
            if (i.file.isEmpty())
                unsaved.push_back({i.serial, i.entry});
    }
    // Written outside the lock: the storage thread goes on meanwhile and may store one of them.
    std::vector<std::pair<quint64, QString>> written;
    QString why;
    for (const auto& [serial, entry] : unsaved) {
        const QString file = outbox_.put(entry, &why);
        if (file.isEmpty())
            break; // the outbox still cannot take them: the others wait for the next try
        written.push_back({serial, file});
    }
    std::lock_guard lock(m_);
    // Items are found by serial, since the queue may have changed while the lock was released.
    for (const auto& [serial, file] : written) {
        auto it = std::find_if(queue_.begin(), queue_.end(), [s = serial](const Item& i) { return i.serial == s; });
        if (it != queue_.end()) {
            it->file = file;
            it->unsavedReason.clear();
            qCInfo(lcStorage, "test %d is saved in the outbox now", it->entry.orderNumber());
        } else {
            // Stored meanwhile: the file is not needed (and would be stored again as a copy).
            outbox_.retire(file, nullptr);
        }
    }
    // With none left the timer becomes invalid, so the next memory-only put starts it again;
    // otherwise the remaining ones take the last write's reason when there is one.
    const int left = int(std::count_if(queue_.begin(), queue_.end(), [](const Item& i) { return i.file.isEmpty(); }));
    if (left == 0)
        unsavedRetry_.invalidate();
    else
        for (Item& i : queue_)
            if (i.file.isEmpty() && !why.isEmpty())
                i.unsavedReason = why;
    return left;
}

TestStorage::Status TestStorage::status() const {
    std::lock_guard lock(m_);
    Status s;
    s.waiting = int(queue_.size());
    if (!queue_.empty()) {
        s.oldestWaitingMs = queue_.front().since.elapsed();
        s.orderNumber = queue_.front().entry.orderNumber();
    }
    s.failing = attempts_ > 0;
    s.reason = reason_;
    for (const Item& i : queue_)
        if (i.file.isEmpty()) {
            if (s.unsaved++ == 0) {
                s.unsavedOrderNumber = i.entry.orderNumber();
                s.unsavedReason = i.unsavedReason;
            }
        }
    // A call under way counts as failing once it has run hangingMs; the seconds are whole, so 7300
    // ms reads as "7 s".
    if (busy_.isValid() && busy_.elapsed() >= timing_.hangingMs) {
        s.failing = true;
        s.reason = QStringLiteral("no answer from the database for %1 s").arg(busy_.elapsed() / 1000);
    }
    return s;
}

// Called only with m_ held. The line from failed carries the queue size, so each newly waiting
// test logs again, while the same failure at each pause logs once.
void TestStorage::reportOnce(const QString& line) {
    if (line == lastReported_)
        return;
    lastReported_ = line;
    qCWarning(lcStorage, "%s", qUtf8Printable(line));
}

// noDatabase_ is read under the lock because startWithoutDatabase writes it from another thread.
// failed closes the connection after each failure, so databaseReachable is emitted again at each
// reopening.
bool TestStorage::connect(Database& db, QString* why) {
    if (db.isOpen())
        return true;
    {
        std::lock_guard lock(m_);
        *why = noDatabase_;
    }
    if (!why->isEmpty())
        return false;
    if (!db.open(config_)) {
        *why = db.lastError();
        return false;
    }
    emit databaseReachable();
    return true;
}

void TestStorage::failed(Database& db, QString why, const Item* item) {
    why = why.trimmed().isEmpty() ? QStringLiteral("unknown error") : why.trimmed();
    // Whatever went wrong, the next attempt starts on a fresh connection: a server that was
    // restarted left this one dead, and a file opened read-only stays read-only until reopened.
    db.close();
    std::lock_guard lock(m_);
    if (stop_) // the call was cut short because the station closes
        return;
    ++attempts_;
    // The pause doubles from firstRetryMs: with the defaults 250, 500, 1000, 2000, then 4000 from
    // the fifth failure on. The shift stops at 16 so the value stays within int.
    retryMs_ = std::min(timing_.maxRetryMs, timing_.firstRetryMs << std::min(attempts_ - 1, 16));
    retryIn_.start();
    reason_ = why;
    if (!item) {
        // No test waits: only the connection was tried.
        reportOnce(QStringLiteral("the database is not available: %1").arg(why));
        return;
    }
    // An outage starts with the first failed test, not with a failed connection; clearing
    // lastReported_ lets its first line be logged even if the last outage ended on the same text.
    if (!outage_.isValid()) {
        outage_.start();
        storedInOutage_ = 0;
        lastReported_.clear();
    }
    reportOnce(QStringLiteral("test %1 waits to be stored (%2 waiting), the database did not take it: %3")
                   .arg(item->entry.orderNumber())
                   .arg(queue_.size())
                   .arg(why));
}

bool TestStorage::nextTurn(Database& db, std::optional<Item>* item) {
    std::unique_lock lock(m_);
    for (;;) {
        if (stop_)
            return false;
        // With no test waiting, the thread still connects until it can: the window learns that
        // the database is there (its page comes back).
        if (queue_.empty() && db.isOpen()) {
            cv_.wait(lock);
            continue;
        }
        // Example: with retryMs_ 1000 and 300 ms gone, the thread waits 700 ms; a notify only
        // makes it work out the rest again.
        const qint64 left = attempts_ > 0 ? retryMs_ - retryIn_.elapsed() : 0;
        if (left > 0) {
            cv_.wait_for(lock, std::chrono::milliseconds(left));
            continue;
        }
        break;
    }
    // The front is copied, not popped, so it stays counted by status until done removes it; with
    // an empty queue and no connection the turn comes without an item, and only a connection is
    // tried.
    if (!queue_.empty())
        *item = queue_.front();
    busy_.start();
    return true;
}

void TestStorage::done(TestWriter::StoreResult r, const Item& item) {
    QString file;
    {
        std::lock_guard lock(m_);
        // The file as it is now: a test kept in memory may have reached the outbox meanwhile.
        file = queue_.front().file;
        queue_.pop_front();
        attempts_ = 0;
        reason_.clear();
        if (outage_.isValid()) {
            ++storedInOutage_;
            if (queue_.empty()) {
                // Example: 3 tests stored after 12345 ms read "(3 stored after it had been
                // unavailable for 12.3 s)".
                reportOnce(QStringLiteral("the database took every waiting test (%1 stored after it had "
                                          "been unavailable for %2 s)")
                               .arg(storedInOutage_)
                               .arg(outage_.elapsed() / 1000.0, 0, 'f', 1));
                outage_.invalidate();
            }
        }
    }
    QString why;
    if (!file.isEmpty() && !outbox_.retire(file, &why))
        // Left behind, the file is stored again at the next start, which the database refuses
        // as a second copy.
        qCWarning(lcStorage, "a stored test's file stays in the outbox: %s", qUtf8Printable(why));
    emit stored(r, item.entry.orderNumber());
}

// The connection and the writer live on the storage thread's stack; publishing db_ under the lock
// lets stop abort a call in progress.
void TestStorage::run() {
    Database db;
    db.setCallLimit(timing_.callLimitMs);
    TestWriter writer(db);
    writer.setStationKey(key_);
    {
        std::lock_guard lock(m_);
        db_ = &db;
    }
    for (std::optional<Item> item; nextTurn(db, &item); item.reset()) {
        TestWriter::StoreResult r = TestWriter::StoreResult::NotConnected;
        QString why;
        if (connect(db, &why) && item) {
            r = writer.TableTestsStore(item->entry.record());
            why = db.lastError();
            // An empty storedCopyDocument (no TestDocuments table, or no document found) also
            // differs from a set document id, so that case raises the signal too.
            if (r == TestWriter::StoreResult::Duplicate && !item->entry.documentId.isEmpty() &&
                writer.storedCopyDocument() != item->entry.documentId)
                emit secondCopyDocument(item->entry);
        }
        {
            std::lock_guard lock(m_);
            busy_.invalidate();
        }
        // No test and an open connection: the connection attempt worked, so the failure state
        // ends. A failed connection, with or without a test, and any result other than Stored or
        // Duplicate go to failed.
        if (!item && db.isOpen()) {
            std::lock_guard lock(m_);
            attempts_ = 0;
            reason_.clear();
        } else if (!item || (r != TestWriter::StoreResult::Stored && r != TestWriter::StoreResult::Duplicate)) {
            failed(db, why, item ? &*item : nullptr);
        } else {
            done(r, *item);
        }
    }
    // Cleared before db is destroyed on return, so stop never aborts a destroyed connection.
    std::lock_guard lock(m_);
    db_ = nullptr;
}
