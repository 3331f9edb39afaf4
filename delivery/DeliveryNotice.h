#pragma once

#include "Delivery.h"

#include <QString>

#include <optional>

// What the operator is told about test documents that wait for the centre's system: a mark
// with their number beside the storage's while any has waited for more than a moment, and one
// message when an outage begins (not one per test, nor one per try). The reasons of every try
// go to the error output (Delivery).
class DeliveryNotice {
public:
    static constexpr qint64 MarkAfterMs = 2000;

    struct Told {
        QString mark;                   // empty: no mark
        std::optional<QString> message; // the outage's one message, when it begins
    };

    Told update(const Delivery::Status& s);
    static QString title();
    // A document the centre's system refused for good: what the operator is told of it.
    static QString rejectedMessage(const QString& reason, const QString& keptIn);

private:
    // The outages told of so far. Counted by the delivery rather than seen here: the window
    // looks now and then, and may miss the moment between the end of one outage and the next.
    int told_ = 0;
};
