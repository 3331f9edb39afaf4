#pragma once

#include "Clock.h"
#include "DatabaseConfig.h"
#include "KalvexHost.h"
#include "Limits.h"
#include "PortOpenFailure.h"
#include "RegisterImage.h"
#include "SerialPort.h"
#include "Settings.h"
#include "StandLink.h"
#include "Station.h"
#include "TestDelivery.h"
#include "TestHandOver.h"
#include "TestStorage.h"
#include "TestWriter.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

// The station without its window: the settings, the register image, the link and its two
// ports, the storage of finished tests, the hand-over and what the automation interface works
// on. The program builds it first (app/main.cpp); the main window presents it, runs its start-up
// steps in their order and tells the operator what they report.
class StationCore : public QObject {
    Q_OBJECT
public:
    StationCore(const Station& station, Clock& clock, QObject* parent = nullptr);
    ~StationCore() override;

    const Station station;
    Settings settings;
    // The centre's limits for its vehicle categories (Limits.ini): the verdict is on when the
    // station has the file.
    Limits limits;
    RegisterImage image;
    StandLink link;
    // Finished tests wait in the station's outbox until the storage's own thread has them in
    // the database.
    TestStorage storage;
    // Each test's document for the centre's system ([Export]), queued after the outbox.
    TestDelivery delivery;
    KalvexHost automation;

    // Start-up, step by step (each reports what went wrong; the caller tells the operator).
    // The settings file; the reason it could not be read (empty: read, or not there).
    QString loadSettings();
    // The limits file; what is wrong in it, one line each (empty: all is well, or no file).
    QStringList loadLimits();
    // The controller's port and, when enabled, the remote's; why the controller's failed.
    std::optional<PortOpenFailure> openPorts();
    RegisterImage::LoadResult loadProfile();
    // The database the settings name: none, with the reason, when they name no usable one.
    struct DatabaseChoice {
        std::optional<DatabaseConfig> config;
        QString why;
    };
    DatabaseChoice databaseChoice() const;
    // The storage starts on it whatever the first connection does: tests an earlier run left
    // waiting go first, and without a usable database the tests wait in the outbox.
    void startStorage(const DatabaseChoice& database);
    // Delivery to the centre's system when [Export] names one: what an earlier run left queued
    // goes first. The reason the settings' delivery cannot be used (empty: it can, or it is off).
    QString startDelivery();
    // Shutdown: the poll stops, and a document under way is left for the next run.
    void stop() {
        link.stop();
        delivery.stop();
    }

    // The operator's choice of the controller's port when none is configured.
    void setPortChooser(std::function<QString()> choose);
    SerialPort& controllerPort() { return *cpMain_; }
    SerialPort& remotePort() { return *cpIR_; }

signals:
    // A finished test's protocol, written or not (with why). Emitted inside the link's reply
    // handling, so a receiver queues anything that could run an event loop of its own.
    void protocolMade(int orderNumber, const TestHandOver::Protocol& protocol);
    // A finished test has been handed over: where it went (the outbox, or memory when the
    // outbox could not take it), and the protocol file written for it (empty when none was).
    void testHandedOver(TestHandOver::Taken taken, const QString& protocolFile);
    // A waiting test has left the outbox: stored, or refused by the database as a second copy.
    void testStored(TestWriter::StoreResult result, int orderNumber);

private:
    // The end of a finished test: into the outbox, then its protocol file. Nothing escapes.
    void handOverTest(const FetchedTest& test);

    Clock& clock_;
    std::unique_ptr<SerialPort> cpMain_;
    std::unique_ptr<SerialPort> cpIR_;
    TestHandOver endOfTest_;
};
