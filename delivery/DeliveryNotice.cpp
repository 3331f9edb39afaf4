/*
 * Turns a delivery status into the operator's mark and at most one message per outage, and words
 * the notice for a document refused for good.
 */
#include "DeliveryNotice.h"

QString DeliveryNotice::title() {
    return QStringLiteral("Ошибка отправки испытаний");
}

DeliveryNotice::Told DeliveryNotice::update(const Delivery::Status& s) {
    Told t;
    // Nothing waiting means no mark and no message, even while attempts fail.
    if (s.waiting == 0)
        return t;
    if (s.failing || s.oldestWaitingMs >= MarkAfterMs)
        t.mark = QStringLiteral("Ожидают отправки: %1").arg(s.waiting);
    // A message goes out only when the outage number moves: outages 3 after told_ 2 gives one
    // message, and later updates within outage 3 give none.
    if (s.failing && s.outages != told_) {
        told_ = s.outages;
        t.message = QStringLiteral("Испытания не отправлены в информационную систему центра.\n%1\n\n"
                                   "Они хранятся на станции и будут отправлены автоматически, когда система "
                                   "станет доступна.")
                        .arg(s.reason);
    }
    return t;
}

QString DeliveryNotice::rejectedMessage(const QString& reason, const QString& keptIn) {
    return QStringLiteral("Информационная система центра не приняла испытание:\n%1\n\n"
                          "Оно больше не отправляется; документ сохранён в %2.")
        .arg(reason, keptIn);
}
