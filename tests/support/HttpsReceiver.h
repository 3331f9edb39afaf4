#pragma once

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>
#include <QTest>

#include <map>

// A test authority's files made by openssl (support/test_ca.sh): the authority's certificate,
// a server certificate for localhost and 127.0.0.1, a client certificate, and their keys.
struct TestAuthority {
    QString ca, serverCert, serverKey, clientCert, clientKey;

    static TestAuthority make(const QString& dir, const QString& name) {
        QProcess p;
        p.start(QStringLiteral("bash"), {QStringLiteral(MIRVANE_SOURCE_DIR "/tests/support/test_ca.sh"), dir, name});
        if (!p.waitForFinished(60000) || p.exitCode() != 0)
            qFatal("test_ca.sh failed: %s", p.readAllStandardError().constData());
        const QDir d(dir);
        return {d.filePath(name + QStringLiteral("-ca.pem")), d.filePath(name + QStringLiteral("-server.pem")),
                d.filePath(name + QStringLiteral("-server.key")), d.filePath(name + QStringLiteral("-client.pem")),
                d.filePath(name + QStringLiteral("-client.key"))};
    }
};

// The centre's system as the tests meet it: a real HTTPS server (support/https_receiver.py)
// that keeps each PUT document as DIR/ID/REVISION.json. Its misbehaviour is set by writing
// its mode file (ok, slow, 503, hang, reset, reject); stop() and start() take it off the network
// and bring it back on the same port, with another certificate when one is set between them.
class HttpsReceiver {
public:
    struct Options {
        QString clientCa; // ask the client for a certificate of this authority
        QString token;    // insist on this bearer token
    };

    HttpsReceiver(QString dir, TestAuthority tls, Options options = {})
        : dir_(std::move(dir)), tls_(std::move(tls)), options_(std::move(options)) {
        QDir().mkpath(dir_);
        setMode(QStringLiteral("ok"));
    }
    ~HttpsReceiver() { stop(); }

    bool start() {
        process_ = std::make_unique<QProcess>();
        process_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QStringList args = {QStringLiteral(MIRVANE_SOURCE_DIR "/tests/support/https_receiver.py"),
                            QString::number(port_), dir_, tls_.serverCert, tls_.serverKey,
                            QStringLiteral("--mode-file"), modeFile()};
        if (!options_.clientCa.isEmpty())
            args << QStringLiteral("--client-ca") << options_.clientCa;
        if (!options_.token.isEmpty())
            args << QStringLiteral("--token") << options_.token;
        process_->start(QStringLiteral("python3"), args);
        QString line;
        const bool up = QTest::qWaitFor(
            [&] {
                if (!process_->canReadLine())
                    return process_->state() == QProcess::NotRunning;
                line = QString::fromUtf8(process_->readLine()).trimmed();
                return true;
            },
            15000);
        if (!up || !line.startsWith(QLatin1String("listening ")))
            return false;
        port_ = line.mid(10).toInt();
        return true;
    }
    void stop() {
        if (!process_)
            return;
        process_->kill();
        process_->waitForFinished(5000);
        process_.reset();
    }

    // The certificate and key it presents from its next start on.
    void setAuthority(const TestAuthority& tls) { tls_ = tls; }

    int port() const { return port_; }
    QString url() const { return QStringLiteral("https://localhost:%1/tests").arg(port_); }
    void setMode(const QString& mode) {
        QFile f(modeFile());
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            f.write(mode.toUtf8());
    }

    // The documents kept: id -> revision -> document.
    std::map<QString, std::map<int, QJsonObject>> documents() const {
        std::map<QString, std::map<int, QJsonObject>> out;
        for (const QString& id : QDir(dir_).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            for (const QString& name : QDir(QDir(dir_).filePath(id)).entryList({QStringLiteral("*.json")})) {
                QFile f(QDir(dir_).filePath(id + QLatin1Char('/') + name));
                if (f.open(QIODevice::ReadOnly))
                    out[id][name.section(QLatin1Char('.'), 0, 0).toInt()] = QJsonDocument::fromJson(f.readAll()).object();
            }
        return out;
    }
    int documentCount() const {
        int n = 0;
        for (const auto& [id, revisions] : documents())
            n += int(revisions.size());
        return n;
    }
    // The request log: one line per PUT ("TIME PUT PATH LENGTH MODE") or refused handshake
    // ("TIME refused REASON", the reason as OpenSSL names it).
    QStringList log() const {
        QFile f(QDir(dir_).filePath(QStringLiteral("requests.log")));
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    QString dir() const { return dir_; }

private:
    QString modeFile() const { return QDir(dir_).filePath(QStringLiteral("mode")); }

    QString dir_;
    TestAuthority tls_;
    Options options_;
    int port_ = 0;
    std::unique_ptr<QProcess> process_;
};
