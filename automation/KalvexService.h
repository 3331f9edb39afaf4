#pragma once

#include "TKalvex.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusObjectPath>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QHash>
#include <QObject>
#include <QSet>

#include <map>
#include <memory>
#include <vector>

class KalvexHost;
class KalvexService;

// One automation object on the bus, owned by the client that created it.
class KalvexObject : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "Mirvane.IKalvex")
    Q_PROPERTY(bool Visible READ Visible WRITE setVisible)
    Q_PROPERTY(int CurrentPage READ CurrentPage WRITE setCurrentPage)
    Q_PROPERTY(int PageStatus READ PageStatus WRITE setPageStatus)
    Q_PROPERTY(bool Connect READ Connect)
public:
    KalvexObject(KalvexHost& host, KalvexService& service) : members_(host), service_(service) {}

    bool Visible() const { return members_.Visible(); }
    void setVisible(bool v) { members_.setVisible(v); }
    int CurrentPage() const { return members_.CurrentPage(); }
    void setCurrentPage(int v) { members_.setCurrentPage(v); }
    int PageStatus() const { return members_.PageStatus(); }
    void setPageStatus(int v) { members_.setPageStatus(v); }
    bool Connect() const { return members_.Connect(); }

public slots:
    QDBusVariant RequestTag(const QDBusVariant& ATag);
    int GetTagAsWord(const QDBusVariant& ATag);

private:
    void fail(const QString& text);
    TKalvex members_;
    KalvexService& service_;
};

// The class factory on the session bus: bus name Mirvane.Kalvex, factory at /Kalvex. Each
// Create gives the calling client an object of its own; an object goes with Release or when
// its client leaves the bus. A client holds at most MaxObjectsPerClient objects at a time.
class KalvexService : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "Mirvane.KalvexFactory")
public:
    static constexpr const char* ServiceName = "Mirvane.Kalvex";
    static constexpr const char* FactoryPath = "/Kalvex";
    // Every object is served and released on the window's thread, between the poll cycle's
    // ticks: a client that creates objects in a loop and never releases them must not grow the
    // station without end, nor stall the cycle when it leaves with all of them.
    static constexpr int MaxObjectsPerClient = 1000;
    // The error a Create beyond that bound answers.
    static constexpr const char* LimitsExceeded = "org.freedesktop.DBus.Error.LimitsExceeded";

    KalvexService(KalvexHost& host, const QDBusConnection& bus, QObject* parent = nullptr);
    ~KalvexService() override;

    // Exports the factory and takes the bus name; false with the reason when it cannot.
    bool start(QString* error = nullptr);
    int objectCount() const { return static_cast<int>(objects_.size()); }

    // A program the bus started for a client serves objects only: when none has been made
    // within ms (the bus started it for an introspection, or its client went away first),
    // noClient is signalled, so that it does not hold the stand's port for nobody.
    void expectClientWithin(int ms);
    static constexpr int ClientWaitMs = 30000;

public slots:
    QDBusObjectPath Create();
    void Release(const QDBusObjectPath& path);

signals:
    void lastObjectReleased();
    void noClient();

private:
    friend class KalvexObject;
    // A call that writes the debug log may wait for its lock while the station's events go
    // on, among them its client leaving: an object released during a call is kept until no
    // call is under way.
    class CallUnderWay {
    public:
        explicit CallUnderWay(KalvexService& s) : s_(s) { ++s_.callsUnderWay_; }
        ~CallUnderWay();

    private:
        KalvexService& s_;
    };

    struct Entry {
        std::unique_ptr<KalvexObject> object;
        QString owner; // the client's unique bus name; empty for one made inside the station
    };
    using Objects = std::map<QString, Entry>;

    void releaseObject(const QString& path);
    // Takes the object off the bus and out of objects_, to end later; the index by owner is
    // the caller's to keep.
    void unexport(Objects::iterator it);
    void clientLeft(const QString& client);
    // Ending an object waits until the bus connection's own thread has forgotten it, a round
    // trip between threads for each: released objects end later, a slice of the window's
    // thread at a time between its other events, and only while no call is under way.
    void disposeReleased();
    static constexpr qint64 DisposalSliceNs = 2'000'000;

    KalvexHost& host_;
    QDBusConnection bus_;
    QDBusServiceWatcher watcher_;
    Objects objects_;
    // The paths of each bus client's objects: a client's count and its leaving need no walk
    // over every object.
    QHash<QString, QSet<QString>> byOwner_;
    std::vector<std::unique_ptr<KalvexObject>> released_; // off the bus, yet to end
    bool disposalQueued_ = false;
    int callsUnderWay_ = 0;
    quint64 nextId_ = 1;
    quint64 created_ = 0;
    bool started_ = false;
};
