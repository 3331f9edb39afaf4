/*
 * Runs the page's queued jobs one at a time on a worker thread that owns its own Database. The
 * window's thread queues jobs with post, which replaces a waiting job of the same slot, and
 * removes waiting jobs with dropOlder or take. Each turn of run takes a job under the mutex, along
 * with a copy of the configuration and its version. It then decides whether the connection is
 * open, runs the job without the lock and hands the job's Delivery to post_. stop ends the loop,
 * aborts the statement under way and joins the thread.
 */
#include "PageReader.h"

#include "Database.h"

#include <QElapsedTimer>

PageReader::PageReader(std::function<void(Delivery)> post) : post_(std::move(post)) {
    // The thread starts here, so it may touch any member; thread_ is declared last, so every other
    // member is already constructed by then.
    thread_ = std::thread([this] { run(); });
}

PageReader::~PageReader() {
    stop();
}

void PageReader::configure(const DatabaseConfig& config, int callLimitMs) {
    std::lock_guard lock(m_);
    config_ = config;
    callLimitMs_ = callLimitMs;
    // The version change makes run open the connection again at its next job, even with an
    // unchanged configuration.
    ++configVersion_;
}

std::vector<PageReader::Job> PageReader::post(Job job) {
    std::vector<Job> replaced;
    {
        std::lock_guard lock(m_);
        // After stop, the job comes back as if it had been replaced, so the caller knows it will
        // never run.
        if (quit_)
            return {std::move(job)};
        if (!job.slot.isEmpty())
            for (auto i = queue_.begin(); i != queue_.end();) {
                if (i->slot == job.slot) {
                    replaced.push_back(std::move(*i));
                    i = queue_.erase(i);
                } else {
                    ++i;
                }
            }
        queue_.push_back(std::move(job));
    }
    cv_.notify_all();
    return replaced;
}

std::vector<PageReader::Job> PageReader::dropOlder(int generation) {
    std::vector<Job> dropped;
    std::lock_guard lock(m_);
    for (auto i = queue_.begin(); i != queue_.end();) {
        if (i->generation < generation) {
            dropped.push_back(std::move(*i));
            i = queue_.erase(i);
        } else {
            ++i;
        }
    }
    return dropped;
}

std::optional<PageReader::Job> PageReader::take(const QString& slot) {
    std::lock_guard lock(m_);
    for (auto i = queue_.begin(); i != queue_.end(); ++i)
        if (i->slot == slot) {
            Job job = std::move(*i);
            queue_.erase(i);
            return job;
        }
    return std::nullopt;
}

void PageReader::stop() {
    {
        std::lock_guard lock(m_);
        quit_ = true;
        queue_.clear();
        // live_ is read under the same lock that run uses to clear it, so the connection cannot go
        // away between the check and abortCall.
        if (live_)
            live_->abortCall();
    }
    cv_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

std::optional<PageReader::Job> PageReader::next(std::unique_lock<std::mutex>& lock) {
    cv_.wait(lock, [this] { return quit_ || !queue_.empty(); });
    if (quit_)
        return std::nullopt;
    // The first job of priority Now wins, in queue order; with none, the oldest Later job runs.
    auto pick = queue_.begin();
    for (auto i = queue_.begin(); i != queue_.end(); ++i)
        if (i->priority == Priority::Now) {
            pick = i;
            break;
        }
    Job job = std::move(*pick);
    queue_.erase(pick);
    return job;
}

void PageReader::run() {
    // The connection belongs to this thread: made, used and removed here.
    Database db;
    {
        std::lock_guard lock(m_);
        live_ = &db;
    }
    int openedVersion = 0;
    // A database that could not be opened is tried again a few seconds later, as a lost
    // connection is: one look at the page during an outage costs one bounded wait.
    QElapsedTimer openFailed;
    int failedVersion = 0;
    QString openError;
    for (;;) {
        std::optional<Job> job;
        std::optional<DatabaseConfig> config;
        int version = 0;
        {
            std::unique_lock lock(m_);
            job = next(lock);
            if (!job)
                break;
            config = config_;
            version = configVersion_;
            db.setCallLimit(callLimitMs_);
        }
        Context ctx{db, false, QString()};
        // Case by case: with no configuration, the job gets a reason. With an already opened
        // version, a lost connection is reopened. A failed open of the same version within 5 s is
        // not tried again; its error is reused. For example, a failure at 0 s answers a job at 2 s
        // without trying, and a job at 6 s tries again.
        if (!config) {
            ctx.why = QStringLiteral("no database is configured");
        } else if (version == openedVersion) {
            ctx.open = db.reopenIfLost();
        } else if (failedVersion == version && openFailed.elapsed() < 5000) {
            ctx.why = openError;
        } else if (db.open(*config)) {
            ctx.open = true;
            openedVersion = version;
        } else {
            openError = db.lastError();
            openFailed.start();
            failedVersion = version;
        }
        if (!ctx.open && ctx.why.isEmpty())
            ctx.why = db.lastError();
        // The job runs without the lock, so post, take and dropOlder never wait on a slow
        // statement.
        post_(job->work(ctx));
    }
    std::lock_guard lock(m_);
    // live_ is cleared before db is destroyed at the end of the scope, so stop never aborts a
    // destroyed connection.
    live_ = nullptr;
}
