#include "StationCore.h"
#include "Log.h"
#include "StationKey.h"

#include <exception>

StationCore::StationCore(const Station& st, Clock& clock, QObject* parent)
    : QObject(parent), station(st), link(image), storage(station.path(QStringLiteral("Outbox"))),
      delivery(station.path(QStringLiteral("Export"))), automation(link, image, settings, clock), clock_(clock),
      endOfTest_(settings, limits, storage, clock, station.titlesFile()) {
    automation.setStationDir(station.dir);
    // Neither port opens by itself; start-up opens them.
    cpMain_ = serialPortFactory()(4096);
    cpIR_ = serialPortFactory()(40960);
    link.setPorts(cpMain_.get(), cpIR_.get());
    connect(&link, &StandLink::handOver, this, &StationCore::handOverTest);
    connect(&storage, &TestStorage::stored, this, &StationCore::testStored);
    connect(&storage, &TestStorage::secondCopyDocument, this, [this](const FinishedTest& test) {
        QString why;
        if (!delivery.withdraw(test, &why))
            qCWarning(lcDelivery, "the withdrawal of test %d's second document was not queued: %s",
                      test.orderNumber(), qUtf8Printable(why));
    });
}

StationCore::~StationCore() = default;

void StationCore::setPortChooser(std::function<QString()> choose) {
    cpMain_->setChooser(std::move(choose));
}

QString StationCore::loadSettings() {
    QString unreadable;
    settings = ::loadSettings(station.settingsFile, &unreadable);
    return unreadable;
}

QStringList StationCore::loadLimits() {
    limits = ::loadLimits(station.path(limitsFileName()));
    return limits.problems;
}

std::optional<PortOpenFailure> StationCore::openPorts() {
    if (link.openPorts(settings))
        return std::nullopt;
    return cpMain_->openFailure();
}

RegisterImage::LoadResult StationCore::loadProfile() {
    return image.loadProfile(station.path(settings.ProfileFile));
}

StationCore::DatabaseChoice StationCore::databaseChoice() const {
    DatabaseChoice d;
    d.config = DatabaseConfig::fromSettings(settings, station.databaseFile(), &d.why);
    return d;
}

void StationCore::startStorage(const DatabaseChoice& database) {
    // The station signs every test it stores; its key pair is made at the first start.
    QString noKey;
    std::optional<StationKey> key = StationKey::loadOrCreate(station.dir, &noKey);
    if (key)
        storage.setStationKey(std::make_shared<const StationKey>(std::move(*key)));
    else
        qCWarning(lcStorage, "tests are stored without the station's signature: %s", qUtf8Printable(noKey));
    storage.loadOutbox();
    if (database.config)
        storage.start(*database.config);
    else
        storage.startWithoutDatabase(database.why);
}

QString StationCore::startDelivery() {
    const QString why = delivery.start(settings);
    endOfTest_.setDocuments(delivery.isOn() ? &delivery : nullptr);
    return why;
}

void StationCore::handOverTest(const FetchedTest& test) {
    // This runs inside the link's reply handling: nothing may escape from here. The database is
    // never waited for: the test goes into the outbox and the storage stores it.
    const int order = test.header.orderNumber();
    TestHandOver::Taken taken = TestHandOver::Taken::NotStored;
    try {
        taken = endOfTest_.StoreTest(test);
        if (!endOfTest_.documentError().isEmpty())
            qCWarning(lcDelivery, "the document of test %d was not queued for the centre's system: %s", order,
                      qUtf8Printable(endOfTest_.documentError()));
    } catch (const std::exception& e) {
        qCWarning(lcResults, "test %d was not taken over: %s", order, e.what());
    } catch (...) {
        qCWarning(lcResults, "test %d was not taken over", order);
    }
    TestHandOver::Protocol p;
    try {
        p = endOfTest_.WriteProtocol(test);
    } catch (const std::exception& e) {
        // A protocol that cannot be made is no reason to stop polling.
        p.error = QString::fromLocal8Bit(e.what());
    } catch (...) {
        p.error = QStringLiteral("unknown error");
    }
    if (!p.written && settings.fPrintAct)
        qCWarning(lcResults, "the protocol of test %d was not written: %s", order, qUtf8Printable(p.error));
    emit protocolMade(order, p);
    emit testHandedOver(taken, p.written ? p.path : QString());
}
