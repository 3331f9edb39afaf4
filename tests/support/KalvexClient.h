#pragma once

#include "PrivateBus.h"

#include <QEventLoop>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTimer>

#include <functional>

// An automation client in a program of its own (python3-dbus, tests/support/kalvex_client.py)
// that keeps one connection to the bus, so that the objects it creates stay until it releases
// them or leaves. The caller's event loop runs while it waits for an answer, so a station in
// the caller's process serves the client's calls meanwhile.
class KalvexClient {
public:
    explicit KalvexClient(const PrivateBus& bus) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address);
        process_.setProcessEnvironment(env);
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // The system's python, which has python3-dbus.
        process_.start(QStringLiteral("/usr/bin/python3"),
                       {QStringLiteral(MIRVANE_SOURCE_DIR "/tests/support/kalvex_client.py")});
        ready_ = readLine(10000) == QStringLiteral("ready");
    }
    ~KalvexClient() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished();
        }
    }
    KalvexClient(const KalvexClient&) = delete;
    KalvexClient& operator=(const KalvexClient&) = delete;

    bool ready() const { return ready_; }

    // Sends one command (see the script) and returns its answer line; empty when none came.
    QString ask(const QString& command, int timeoutMs = 60000) {
        process_.write((command + QLatin1Char('\n')).toUtf8());
        return readLine(timeoutMs);
    }
    // Waits until the program has ended, its connection closed with it.
    bool waitForEnd(int timeoutMs = 10000) {
        return wait([this] { return process_.state() == QProcess::NotRunning; }, timeoutMs);
    }

private:
    bool wait(const std::function<bool()>& done, int timeoutMs) {
        if (done())
            return true;
        QEventLoop loop;
        QObject::connect(&process_, &QProcess::readyReadStandardOutput, &loop, [&] {
            if (done())
                loop.quit();
        });
        QObject::connect(&process_, &QProcess::finished, &loop, &QEventLoop::quit);
        QObject::connect(&process_, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
        QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
        loop.exec();
        return done();
    }
    QString readLine(int timeoutMs) {
        wait([this] { return process_.canReadLine(); }, timeoutMs);
        return process_.canReadLine() ? QString::fromUtf8(process_.readLine()).trimmed() : QString();
    }

    QProcess process_;
    bool ready_ = false;
};
