/*
 * Queues test documents on disk and sends them one at a time from a thread of their own. put
 * stores a document through DeliveryQueue, appends it to waiting_ and nudges the worker. sendNext
 * takes the front entry, reads its file and issues a PUT. answered then drops the entry (taken or
 * refused) and moves on, or hands over to failed, which schedules the next try after a growing
 * pause. waiting_, the failure counters and the reason are shared between the caller's thread and
 * the worker, so they are touched only under m_; sending_ and network_ belong to the worker
 * thread. Nothing is sent before start: put only queues until then.
 */
#include "Delivery.h"

#include "Log.h"
#include "RegularFile.h"
#include "Settings.h"

#include <QDir>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslKey>
#include <QThread>
#include <QTimer>

#include <algorithm>

namespace {

// A file of the station's settings: a relative name is taken from the station directory.
QString stationPath(const Settings& s, const QString& name) {
    return QDir::isAbsolutePath(name) ? name : QDir(s.dir).filePath(name);
}

} // namespace

// Gives nullopt with why untouched when Url is empty (delivery off), and nullopt with why set when
// the section is there but cannot be used, so callers tell the two apart by why; every file name
// first goes through stationPath.
std::optional<Delivery::Config> Delivery::configFrom(const Settings& s, QString* why) {
    auto refuse = [why](const QString& text) -> std::optional<Config> {
        if (why)
            *why = text;
        return std::nullopt;
    };
    if (s.ExportUrl.isEmpty())
        return std::nullopt;
    Config c;
    // A trailing slash is dropped so the document path joins cleanly: a Url ending in "/docs/"
    // keeps path "/docs", and sendNext then puts id X at "/docs/X".
    c.url = QUrl(s.ExportUrl.endsWith(QLatin1Char('/')) ? s.ExportUrl.chopped(1) : s.ExportUrl);
    if (!c.url.isValid() || c.url.host().isEmpty() || c.url.scheme() != QLatin1String("https"))
        return refuse(QStringLiteral("[Export] Url=%1 is no https address: a test document never travels in clear")
                          .arg(s.ExportUrl));
    c.recording = s.ExportRecording;
    c.tls = QSslConfiguration::defaultConfiguration();
    c.tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    QString error;
    if (!s.ExportCaFile.isEmpty()) {
        const QString path = stationPath(s, s.ExportCaFile);
        const std::optional<QByteArray> pem = RegularFile::read(path, &error);
        const QList<QSslCertificate> ca = pem ? QSslCertificate::fromData(*pem) : QList<QSslCertificate>();
        // An unreadable file and a file with no PEM certificate both refuse; the message says
        // which of the two it was.
        if (ca.isEmpty())
            return refuse(QStringLiteral("[Export] CaFile: %1").arg(pem ? QStringLiteral("%1 holds no certificate").arg(path) : error));
        // The centre's own authority, and only it, vouches for its system.
        c.tls.setCaCertificates(ca);
    }
    if (!s.ExportTokenFile.isEmpty()) {
        const std::optional<QByteArray> token = RegularFile::readPrivate(stationPath(s, s.ExportTokenFile), &error);
        if (!token)
            return refuse(QStringLiteral("[Export] TokenFile: %1").arg(error));
        // Only the first line of the token file counts, trimmed, so a trailing newline never
        // reaches the Authorization header.
        c.token = token->split('\n').first().trimmed();
    }
    if (s.ExportCertFile.isEmpty() != s.ExportKeyFile.isEmpty())
        return refuse(QStringLiteral("[Export] CertFile and KeyFile go together"));
    if (!s.ExportCertFile.isEmpty()) {
        const QString certPath = stationPath(s, s.ExportCertFile);
        const std::optional<QByteArray> cert = RegularFile::read(certPath, &error);
        if (!cert)
            return refuse(QStringLiteral("[Export] CertFile: %1").arg(error));
        const std::optional<QByteArray> key = RegularFile::readPrivate(stationPath(s, s.ExportKeyFile), &error);
        if (!key)
            return refuse(QStringLiteral("[Export] KeyFile: %1").arg(error));
        const QList<QSslCertificate> certs = QSslCertificate::fromData(*cert);
        // The key is tried as RSA first, then as EC; no passphrase is given, so only a key
        // readable as it stands loads.
        QSslKey k(*key, QSsl::Rsa);
        if (k.isNull())
            k = QSslKey(*key, QSsl::Ec);
        if (certs.isEmpty() || k.isNull())
            return refuse(QStringLiteral("[Export] CertFile or KeyFile holds no certificate or key"));
        // Only the first certificate of the file is presented as the client certificate.
        c.tls.setLocalCertificate(certs.first());
        c.tls.setPrivateKey(k);
    }
    return c;
}

Delivery::Delivery(QString queueDir, QObject* parent) : QObject(parent), queue_(std::move(queueDir)) {}

Delivery::~Delivery() {
    stop();
}

// Appends each valid entry left on disk to waiting_ in DeliveryQueue::load's name order, each with
// a fresh timer, so oldestWaitingMs counts from this run. Returns the whole queue length,
// including documents already put in this run.
int Delivery::loadQueue() {
    QStringList problems;
    const std::vector<DeliveryQueue::Entry> entries = queue_.load(&problems);
    for (const QString& p : problems)
        qCWarning(lcDelivery, "%s", qUtf8Printable(p));
    std::lock_guard lock(m_);
    for (const DeliveryQueue::Entry& e : entries) {
        Waiting w{e, {}};
        w.since.start();
        waiting_.push_back(w);
    }
    if (!entries.empty())
        qCInfo(lcDelivery, "documents an earlier run left in %s go first: %d", qUtf8Printable(queue_.dir()),
               int(entries.size()));
    return int(waiting_.size());
}

void Delivery::start(const Config& config, Timing timing) {
    // A second start first tears down the running thread, so only one worker ever exists.
    stop();
    config_ = config;
    timing_ = timing;
    thread_ = new QThread;
    thread_->setObjectName(QStringLiteral("mirvane-delivery"));
    worker_ = new QObject;
    worker_->moveToThread(thread_);
    thread_->start();
    running_ = true;
    // The network manager is made inside the worker thread as a child of worker_, so it lives and
    // dies there; the first sendNext then sends whatever loadQueue or put already queued.
    QMetaObject::invokeMethod(
        worker_,
        [this] {
            network_ = new QNetworkAccessManager(worker_);
            sendNext();
        },
        Qt::QueuedConnection);
}

// Starts with an empty Config, then sets unusable_ so every sendNext turns into failed(why):
// documents keep being queued, backoff applies and status reports the failure.
void Delivery::startWithout(const QString& why) {
    start(Config(), Timing());
    std::lock_guard lock(m_);
    unusable_ = why;
}

void Delivery::stop() {
    if (!thread_)
        return;
    // The worker and what it made go in its own thread; a request under way is dropped with it
    // (its document stays queued and is sent again at the next start).
    QMetaObject::invokeMethod(worker_, [w = worker_] { delete w; }, Qt::BlockingQueuedConnection);
    // network_ was a child of worker_ and went with it, so both pointers are only cleared here.
    worker_ = nullptr;
    network_ = nullptr;
    thread_->quit();
    thread_->wait();
    delete thread_;
    thread_ = nullptr;
    running_ = false;
    // sending_ is reset because the dropped request's answered never runs.
    sending_ = false;
}

// The document is on disk before it joins waiting_; when the queue file cannot be written nothing
// is queued in memory either.
bool Delivery::put(const QString& id, int revision, const QByteArray& body, QString* why) {
    const QString file = queue_.put(id, revision, body, why);
    if (file.isEmpty())
        return false;
    {
        std::lock_guard lock(m_);
        Waiting w{{file, id, revision}, {}};
        w.since.start();
        waiting_.push_back(w);
    }
    // Before start (worker_ null) the document only waits; the queued call makes sendNext run in
    // the worker thread, not the caller's.
    if (worker_)
        QMetaObject::invokeMethod(worker_, [this] { sendNext(); }, Qt::QueuedConnection);
    return true;
}

Delivery::Status Delivery::status() const {
    std::lock_guard lock(m_);
    Status s;
    s.waiting = int(waiting_.size());
    // failing means at least one failed attempt since the last document the centre took.
    s.failing = attempts_ > 0;
    s.outages = outages_;
    s.reason = reason_;
    if (!waiting_.empty())
        s.oldestWaitingMs = waiting_.front().since.elapsed();
    return s;
}

void Delivery::sendNext() {
    // One request at a time: sending_ turns away the nudges from put, failed's timer and answered
    // while a request is under way.
    if (sending_ || !network_)
        return;
    Waiting w;
    QString unusable;
    {
        std::lock_guard lock(m_);
        // After a failure the next try waits for its pause, whatever is queued meanwhile.
        if (waiting_.empty() || (attempts_ > 0 && sinceFailure_.elapsed() < pauseMs_))
            return;
        w = waiting_.front();
        unusable = unusable_;
    }
    // Unusable settings fail each attempt without reading or sending anything, so the pause still
    // grows.
    if (!unusable.isEmpty()) {
        failed(unusable);
        return;
    }
    QString why;
    const std::optional<QByteArray> body = RegularFile::read(w.entry.file, &why);
    if (!body) {
        // A file that went (removed by hand) is no document to send; one that cannot be read
        // is kept aside with the reason.
        queue_.reject(w.entry, why, nullptr);
        {
            std::lock_guard lock(m_);
            waiting_.pop_front();
        }
        qCWarning(lcDelivery, "document %s (revision %d) cannot be read and is not sent: %s",
                  qUtf8Printable(w.entry.id), w.entry.revision, qUtf8Printable(why));
        QMetaObject::invokeMethod(worker_, [this] { sendNext(); }, Qt::QueuedConnection);
        return;
    }
    QUrl url = config_.url;
    // The document id becomes the last path segment; the body is the queued file as it stands.
    url.setPath(url.path() + QLatin1Char('/') + w.entry.id);
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    if (!config_.token.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + config_.token);
    request.setSslConfiguration(config_.tls);
    // A request with no finished answer within answerMs is aborted and reaches answered as
    // OperationCanceledError.
    request.setTransferTimeout(timing_.answerMs);
    sending_ = true;
    QNetworkReply* reply = network_->put(request, *body);
    // w is captured by value, so answered has the entry whatever happens to waiting_ meanwhile.
    connect(reply, &QNetworkReply::finished, worker_, [this, reply, w] { answered(reply, w); });
}

void Delivery::answered(QNetworkReply* reply, const Waiting& w) {
    reply->deleteLater();
    sending_ = false;
    const int code = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // For example 201 is taken, 404 refused, while 408, 429, 503 or no status at all (code 0, a
    // network or TLS error) go to failed and are tried again.
    const bool taken = reply->error() == QNetworkReply::NoError && code >= 200 && code < 300;
    const bool refused = code >= 400 && code < 500 && code != 408 && code != 429;
    if (!taken && !refused) {
        if (code)
            failed(QStringLiteral("HTTP %1 %2").arg(code).arg(QString::fromUtf8(reply->readAll().left(200)).trimmed()));
        else if (reply->error() == QNetworkReply::OperationCanceledError)
            // The transfer timeout gives up a request this way; nothing else cancels one.
            failed(QStringLiteral("timed out: no answer within %1 s").arg(timing_.answerMs / 1000.0));
        else
            failed(reply->errorString());
        return;
    }
    QString why;
    if (refused) {
        const QString reason = QStringLiteral("refused by %1 with HTTP %2: %3")
                                   .arg(config_.url.toString(), QString::number(code),
                                        QString::fromUtf8(reply->readAll().left(500)).trimmed());
        // When the move into rejected/ fails the file stays in the queue directory, yet it still
        // leaves waiting_ below, so it is not retried until the queue is loaded again.
        if (!queue_.reject(w.entry, reason, &why))
            qCWarning(lcDelivery, "a refused document stays in the queue: %s", qUtf8Printable(why));
        qCWarning(lcDelivery, "document %s (revision %d) %s; kept in %s", qUtf8Printable(w.entry.id), w.entry.revision,
                  qUtf8Printable(reason), qUtf8Printable(queue_.rejectedDir()));
        emit rejected(w.entry.id, w.entry.revision, reason);
    } else {
        if (!queue_.remove(w.entry, &why))
            qCWarning(lcDelivery, "a delivered document stays in the queue (it is sent again, which is harmless): %s",
                      qUtf8Printable(why));
        emit delivered(w.entry.id, w.entry.revision);
    }
    bool back = false;
    {
        std::lock_guard lock(m_);
        // Pops only while the front is still the entry that was sent.
        if (!waiting_.empty() && waiting_.front().entry.file == w.entry.file)
            waiting_.pop_front();
        // An outage lasts until the queue empties, so outages_ grows once per stretch of failures
        // however many documents pass meanwhile.
        if (waiting_.empty())
            inOutage_ = false;
        // A refusal leaves the failure count, the reason and the outage report as they are; only a
        // taken document logs the recovery.
        back = outageReported_ && !refused;
        if (!refused) {
            attempts_ = 0;
            reason_.clear();
            outageReported_ = false;
        }
    }
    if (back)
        qCInfo(lcDelivery, "the centre's system takes documents again");
    // Called directly: this already runs in the worker thread and sending_ is clear, so the next
    // document goes at once.
    sendNext();
}

// The pause doubles with each failure in a row: firstRetryMs shifted by attempts-1 (at most 16),
// capped at maxRetryMs; with the defaults 1000, 2000, 4000 … 64000 ms, then 120000 from the eighth
// failure on.
void Delivery::failed(const QString& why) {
    int pause = 0;
    bool report = false;
    {
        std::lock_guard lock(m_);
        ++attempts_;
        if (!inOutage_) {
            inOutage_ = true;
            ++outages_;
        }
        pause = std::min(timing_.maxRetryMs, timing_.firstRetryMs << std::min(attempts_ - 1, 16));
        pauseMs_ = pause;
        sinceFailure_.start();
        // A warning is logged only when the reason changes, so a long outage with one error logs
        // it once.
        report = why != reason_;
        reason_ = why;
        outageReported_ = true;
    }
    if (report)
        qCWarning(lcDelivery, "documents wait to be sent (%d waiting), the centre's system did not take them: %s",
                  status().waiting, qUtf8Printable(why));
    // The timer lives on worker_ so sendNext runs in the worker thread once the pause is over;
    // sendNext itself also refuses to start earlier.
    QTimer::singleShot(pause, worker_, [this] { sendNext(); });
}
