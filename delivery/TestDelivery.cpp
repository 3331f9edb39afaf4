#include "TestDelivery.h"

#include "StationKey.h"
#include "TestSignature.h"

#include "Log.h"
#include "Settings.h"

TestDelivery::TestDelivery(QString queueDir, QObject* parent) : QObject(parent), delivery_(std::move(queueDir)) {}

QString TestDelivery::start(const Settings& settings, Delivery::Timing timing) {
    on_ = !settings.ExportUrl.isEmpty();
    if (!on_)
        return {};
    recording_ = settings.ExportRecording;
    delivery_.loadQueue();
    QString why;
    if (const std::optional<Delivery::Config> config = Delivery::configFrom(settings, &why)) {
        delivery_.start(*config, timing);
        return {};
    }
    qCWarning(lcDelivery, "tests wait to be sent until the settings are mended: %s", qUtf8Printable(why));
    delivery_.startWithout(why);
    return why;
}

TestDocument TestDelivery::documentOf(const FinishedTest& test) const {
    const TestRecord record = test.record();
    TestDocument d = TestDocument::fromRecord(record, test.documentId);
    // The same signature the storage writes beside the test (Ed25519 signs alike every time),
    // so the document read back from the database later carries the very same one.
    if (key_) {
        const QByteArray text = TestSignature::document(record);
        d.signature = TestDocument::Signature{text, key_->sign(text), key_->publicRaw()};
    }
    if (!recording_)
        d.recording.reset();
    return d;
}

bool TestDelivery::put(const FinishedTest& test, QString* why) {
    if (!on_)
        return true;
    const TestDocument d = documentOf(test);
    return delivery_.put(d.id, d.revision, d.toBytes(), why);
}

bool TestDelivery::withdraw(const FinishedTest& test, QString* why) {
    if (!on_ || test.documentId.isEmpty())
        return true;
    TestDocument d = documentOf(test);
    d.revision = 2;
    d.deleted = true;
    qCInfo(lcDelivery, "test %d was stored before under another document: document %s is withdrawn",
           test.orderNumber(), qUtf8Printable(d.id));
    return delivery_.put(d.id, d.revision, d.toBytes(), why);
}

bool TestDelivery::putRevision(const TestDocument& document, QString* why) {
    if (!on_)
        return true;
    if (!recording_ && document.recording) {
        TestDocument without = document;
        without.recording.reset();
        return delivery_.put(without.id, without.revision, without.toBytes(), why);
    }
    return delivery_.put(document.id, document.revision, document.toBytes(), why);
}
