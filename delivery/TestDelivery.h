#pragma once

#include "Delivery.h"
#include "TestDocument.h"
#include "TestHandOver.h"

#include <QObject>
#include <QString>

#include <memory>
#include <optional>

struct Settings;
class StationKey;

// The station's deliveries of test documents: each finished test's document at the hand-over
// (revision 1), a second copy's withdrawal, and the next revision after the operator's edit or
// deletion, all through one queue (Delivery). Off, and touching nothing, without [Export] Url.
class TestDelivery : public QObject, public TestDocumentSink {
    Q_OBJECT
public:
    explicit TestDelivery(QString queueDir, QObject* parent = nullptr);

    // Starts from the settings: nothing without [Export] Url; with one that cannot be used,
    // documents are still queued and the reason is what every attempt reports (and returned).
    QString start(const Settings& settings, Delivery::Timing timing = Delivery::Timing());
    void stop() { delivery_.stop(); }
    bool isOn() const { return on_; }
    // The key the station signs its tests with (none: documents go unsigned).
    void setStationKey(std::shared_ptr<const StationKey> key) { key_ = std::move(key); }

    // The hand-over's test: its document, revision 1.
    bool put(const FinishedTest& test, QString* why) override;
    // A test the database refused as a second copy of another document: that document is
    // withdrawn (its next revision is marked deleted).
    bool withdraw(const FinishedTest& test, QString* why);
    // A document read back from the database at its new revision.
    bool putRevision(const TestDocument& document, QString* why);

    // The document the hand-over sends for this test.
    TestDocument documentOf(const FinishedTest& test) const;

    Delivery::Status status() const { return delivery_.status(); }
    Delivery& delivery() { return delivery_; }

private:
    Delivery delivery_;
    std::shared_ptr<const StationKey> key_;
    bool on_ = false;
    bool recording_ = false;
};
