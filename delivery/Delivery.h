#pragma once

#include "DeliveryQueue.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>

#include <deque>
#include <memory>
#include <mutex>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;
class QThread;
struct Settings;

// Delivering every finished test to the centre's system: each document waits in the station's
// queue (Export/) and is sent as PUT {Url}/{id} over verified TLS by a thread of its own, in the
// order it was queued, never holding up polling, the board or the keys. A 2xx answer lets it
// go; a refusal for good (a 4xx other than 408 and 429) puts it aside in Export/rejected/ and
// says why; anything else (a refused connection, no answer, a 5xx, a reset, a TLS failure) is
// tried again after a pause that doubles up to a few minutes, for as long as it takes. Sending
// the same id and revision twice is harmless, so a retry after a lost answer does no harm.
class Delivery : public QObject {
    Q_OBJECT
public:
    // Where and how the documents go, from the settings' [Export] section.
    struct Config {
        QUrl url;            // https only: a document never travels in clear
        QByteArray token;    // a bearer token, or empty
        QSslConfiguration tls;
        bool recording = false; // documents carry the test's recording
    };
    // The settings' delivery, when [Export] Url is set: nothing without it (delivery is off);
    // with the reason in why when it is set but cannot be used (not https, a token or key file
    // that others may read, a file that cannot be read).
    static std::optional<Config> configFrom(const Settings& s, QString* why);

    struct Timing {
        int firstRetryMs = 1000; // the first pause after a failure; it doubles...
        int maxRetryMs = 120000; // ...up to this
        int answerMs = 20000;    // a request without an answer for this long is a failure
    };

    struct Status {
        int waiting = 0;
        bool failing = false;
        QString reason;
        qint64 oldestWaitingMs = 0;
        // Outages so far: from a failed attempt until every waiting document is taken, one
        // outage however many tries and documents it takes.
        int outages = 0;
    };

    explicit Delivery(QString queueDir, QObject* parent = nullptr);
    ~Delivery() override;

    // What an earlier run left waiting goes first. Returns the number waiting.
    int loadQueue();
    void start(const Config& config, Timing timing);
    void start(const Config& config) { start(config, Timing()); }
    // [Export] names a delivery that cannot be used: documents are still queued (they wait for
    // a start with settings that can), and every attempt fails with that reason.
    void startWithout(const QString& why);
    void stop();
    bool isRunning() const { return running_; }

    // Queues a document (durable when this returns true; else why says what failed).
    bool put(const QString& id, int revision, const QByteArray& body, QString* why);
    Status status() const;
    const DeliveryQueue& queue() const { return queue_; }

signals:
    // The centre's system took the document, or refused it for good (it is kept aside).
    void delivered(const QString& id, int revision);
    void rejected(const QString& id, int revision, const QString& reason);

private:
    struct Waiting {
        DeliveryQueue::Entry entry;
        QElapsedTimer since;
    };
    // In the sending thread.
    void sendNext();
    void answered(QNetworkReply* reply, const Waiting& w);
    void failed(const QString& why);

    DeliveryQueue queue_;
    Config config_;
    Timing timing_;
    QString unusable_; // why the settings' delivery cannot be used
    bool running_ = false;

    QThread* thread_ = nullptr;
    QObject* worker_ = nullptr;            // lives in thread_
    QNetworkAccessManager* network_ = nullptr; // lives in thread_
    bool sending_ = false;                 // a request is under way (sending thread only)

    mutable std::mutex m_;
    std::deque<Waiting> waiting_;
    int attempts_ = 0; // failed attempts in a row
    int outages_ = 0;
    bool inOutage_ = false;
    int pauseMs_ = 0;  // before the next try
    QElapsedTimer sinceFailure_;
    QString reason_;
    bool outageReported_ = false;
};
