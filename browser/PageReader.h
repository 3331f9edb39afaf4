#pragma once

#include "DatabaseConfig.h"

#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

class Database;

// The database page's reads, on a thread of their own with a connection of their own: a slow
// or stalled database then holds up the page's next read, never the window's thread, which
// polls the stand, paints the board and takes the keys. Each job runs on the reader's
// connection and gives back what the window's thread is to do with its result; that is handed
// to post, which must run it on the window's thread. Jobs run one at a time: those of priority
// Now first, in order, then those of priority Later (counting a large list can wait for the
// rows the operator looks at).
class PageReader {
public:
    using Delivery = std::function<void()>;

    // What a job runs on: the reader's connection, when it is open (else why it is not).
    struct Context {
        Database& db;
        bool open;
        QString why;
    };
    using Work = std::function<Delivery(Context&)>;

    enum class Priority { Now, Later };
    struct Job {
        // A queued job of the same slot is replaced by a newer one (an empty slot never is).
        QString slot;
        Priority priority = Priority::Now;
        // The list's generation the job belongs to (dropOlder).
        int generation = 0;
        Work work;
    };

    explicit PageReader(std::function<void(Delivery)> post);
    ~PageReader();
    PageReader(const PageReader&) = delete;
    PageReader& operator=(const PageReader&) = delete;

    // The database the next job reads; callLimitMs bounds one statement as Database does.
    void configure(const DatabaseConfig& config, int callLimitMs);
    // Queues a job; gives back the queued jobs it replaced, which will never run.
    std::vector<Job> post(Job job);
    // Takes the queued jobs of generations before this one out of the queue; they never run.
    std::vector<Job> dropOlder(int generation);
    // Takes the queued job of this slot out of the queue, if one waits; it never runs.
    std::optional<Job> take(const QString& slot);
    // Ends the job under way (a statement waiting for a server that stopped answering) and the
    // thread; the queued jobs never run.
    void stop();

private:
    void run();
    std::optional<Job> next(std::unique_lock<std::mutex>& lock);

    std::function<void(Delivery)> post_;
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<Job> queue_;
    std::optional<DatabaseConfig> config_;
    int configVersion_ = 0;
    int callLimitMs_ = 2000;
    bool quit_ = false;
    Database* live_ = nullptr; // the reader's connection while its thread runs
    std::thread thread_;
};
