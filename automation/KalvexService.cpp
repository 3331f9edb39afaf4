#include "KalvexService.h"

#include "AutomationError.h"

#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusReply>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <functional>

void KalvexObject::fail(const QString& text) {
    if (calledFromDBus())
        sendErrorReply(QDBusError::Failed, text);
}

KalvexService::CallUnderWay::~CallUnderWay() {
    // Not here: the call that ends may be one of theirs, still on its way out.
    if (--s_.callsUnderWay_ == 0)
        s_.disposeReleased();
}

QDBusVariant KalvexObject::RequestTag(const QDBusVariant& ATag) {
    const KalvexService::CallUnderWay call(service_);
    try {
        return QDBusVariant(members_.RequestTag(ATag.variant()));
    } catch (const AutomationError& e) {
        fail(e.text());
        return QDBusVariant(QVariant(QString()));
    }
}

int KalvexObject::GetTagAsWord(const QDBusVariant& ATag) {
    const KalvexService::CallUnderWay call(service_);
    try {
        return members_.GetTagAsWord(ATag.variant());
    } catch (const AutomationError& e) {
        fail(e.text());
        return 0;
    }
}

KalvexService::KalvexService(KalvexHost& host, const QDBusConnection& bus, QObject* parent)
    : QObject(parent), host_(host), bus_(bus) {
    qRegisterMetaType<QDBusVariant>();
    watcher_.setConnection(bus_);
    watcher_.setWatchMode(QDBusServiceWatcher::WatchForUnregistration);
    connect(&watcher_, &QDBusServiceWatcher::serviceUnregistered, this, &KalvexService::clientLeft);
}

KalvexService::~KalvexService() {
    for (auto it = objects_.rbegin(); it != objects_.rend(); ++it) // from the last, see clientLeft
        bus_.unregisterObject(it->first);
    if (started_) {
        bus_.unregisterObject(QString::fromLatin1(FactoryPath));
        bus_.unregisterService(QString::fromLatin1(ServiceName));
    }
}

bool KalvexService::start(QString* error) {
    auto failWith = [&](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    if (!bus_.isConnected())
        return failWith(QStringLiteral("no session bus: %1").arg(bus_.lastError().message()));
    if (!bus_.registerObject(QString::fromLatin1(FactoryPath), this, QDBusConnection::ExportAllSlots))
        return failWith(QStringLiteral("cannot export %1").arg(QString::fromLatin1(FactoryPath)));
    if (!bus_.registerService(QString::fromLatin1(ServiceName))) {
        bus_.unregisterObject(QString::fromLatin1(FactoryPath));
        return failWith(QStringLiteral("the bus name %1 is taken: %2")
                            .arg(QString::fromLatin1(ServiceName), bus_.lastError().message()));
    }
    started_ = true;
    return true;
}

QDBusObjectPath KalvexService::Create() {
    const QString owner = calledFromDBus() ? message().service() : QString();
    const auto held = owner.isEmpty() ? byOwner_.end() : byOwner_.find(owner);
    const bool firstOfOwner = !owner.isEmpty() && held == byOwner_.end();
    if (held != byOwner_.end() && held->size() >= MaxObjectsPerClient) {
        sendErrorReply(
            QString::fromLatin1(LimitsExceeded),
            QStringLiteral("Одному клиенту дают не больше %1 объектов автоматизации, и столько он "
                           "уже держит: освободите ненужные объекты (Release), прежде чем создавать "
                           "новые.")
                .arg(MaxObjectsPerClient));
        return QDBusObjectPath();
    }
    const QString path = QStringLiteral("%1/%2").arg(QString::fromLatin1(FactoryPath)).arg(nextId_++);
    Entry e;
    e.object = std::make_unique<KalvexObject>(host_, *this);
    e.owner = owner;
    if (!bus_.registerObject(path, e.object.get(),
                             QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties)) {
        if (calledFromDBus())
            sendErrorReply(QDBusError::Failed, QStringLiteral("cannot export %1").arg(path));
        return QDBusObjectPath();
    }
    objects_.emplace(path, std::move(e));
    ++created_;
    if (owner.isEmpty())
        return QDBusObjectPath(path);
    byOwner_[owner].insert(path);
    if (firstOfOwner) {
        // One watch a client, while it holds objects.
        watcher_.addWatchedService(owner);
        // A client may leave before the watch is in place; asking the bus after the watch
        // was sent on this connection closes that gap.
        QMetaObject::invokeMethod(
            this,
            [this, owner] {
                const QDBusReply<bool> there = bus_.interface()->isServiceRegistered(owner);
                if (there.isValid() && !there.value())
                    clientLeft(owner);
            },
            Qt::QueuedConnection);
    }
    return QDBusObjectPath(path);
}

void KalvexService::expectClientWithin(int ms) {
    QTimer::singleShot(ms, this, [this] {
        if (created_ == 0)
            emit noClient();
    });
}

void KalvexService::Release(const QDBusObjectPath& path) {
    if (objects_.find(path.path()) == objects_.end()) {
        if (calledFromDBus())
            sendErrorReply(QDBusError::UnknownObject, QStringLiteral("no such object: %1").arg(path.path()));
        return;
    }
    releaseObject(path.path());
}

void KalvexService::unexport(Objects::iterator it) {
    bus_.unregisterObject(it->first);
    released_.push_back(std::move(it->second.object));
    objects_.erase(it);
    disposeReleased();
}

void KalvexService::disposeReleased() {
    if (disposalQueued_ || released_.empty())
        return;
    disposalQueued_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            disposalQueued_ = false;
            if (callsUnderWay_ > 0)
                return; // the last call's end asks again
            QElapsedTimer slice;
            slice.start();
            while (!released_.empty()) {
                released_.pop_back();
                if (slice.nsecsElapsed() >= DisposalSliceNs)
                    break;
            }
            disposeReleased();
        },
        Qt::QueuedConnection);
}

void KalvexService::releaseObject(const QString& path) {
    const auto it = objects_.find(path);
    if (it == objects_.end())
        return;
    const QString owner = it->second.owner;
    unexport(it);
    if (!owner.isEmpty()) {
        const auto held = byOwner_.find(owner);
        if (held != byOwner_.end() && held->remove(path) && held->isEmpty()) {
            byOwner_.erase(held);
            watcher_.removeWatchedService(owner);
        }
    }
    if (objects_.empty())
        emit lastObjectReleased();
}

void KalvexService::clientLeft(const QString& client) {
    QStringList paths = byOwner_.take(client).values();
    if (paths.isEmpty())
        return;
    // The bus connection keeps the objects under /Kalvex in a list sorted by name: taken off from
    // the last backwards, none of the others has to move up.
    std::sort(paths.begin(), paths.end(), std::greater<>());
    for (const QString& p : paths)
        if (const auto it = objects_.find(p); it != objects_.end())
            unexport(it);
    watcher_.removeWatchedService(client);
    if (objects_.empty())
        emit lastObjectReleased();
}
