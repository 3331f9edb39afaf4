#include "TestDelivery.h"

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
    return TestDocument::fromRecord(test.record(), test.documentId);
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
    return delivery_.put(document.id, document.revision, document.toBytes(), why);
}
