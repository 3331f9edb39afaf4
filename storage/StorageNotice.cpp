#include "StorageNotice.h"

#include <QStringList>

QString StorageNotice::failureTitle() {
    return QStringLiteral("Ошибка записи в базу данных");
}

QString StorageNotice::unsavedTitle() {
    return QStringLiteral("Испытание не сохранено");
}

QString StorageNotice::closeQuestion(const TestStorage::Status& s) {
    return QStringLiteral("Не сохранено испытаний: %1 (первое — № %2). Они есть только в памяти программы "
                          "и будут потеряны при её закрытии.\n\nЗакрыть программу?")
        .arg(s.unsaved)
        .arg(s.unsavedOrderNumber);
}

StorageNotice::Told StorageNotice::update(const TestStorage::Status& s) {
    Told t;
    if (s.unsaved == 0)
        unsavedTold_ = false;
    if (s.waiting == 0) {
        inOutage_ = false;
        return t;
    }
    QStringList mark;
    if (s.unsaved > 0)
        mark << QStringLiteral("НЕ СОХРАНЕНЫ: %1").arg(s.unsaved);
    if (s.failing || s.oldestWaitingMs >= MarkAfterMs)
        mark << QStringLiteral("Ожидают записи в базу данных: %1").arg(s.waiting);
    t.mark = mark.join(QStringLiteral("   "));
    if (s.unsaved > 0 && !unsavedTold_) {
        unsavedTold_ = true;
        t.unsavedMessage = QStringLiteral("Испытание № %1 НЕ СОХРАНЕНО.\nЕго не удалось записать на диск станции: %2"
                                          "\n\nОно есть только в памяти программы: если закрыть программу до того, "
                                          "как оно будет записано в базу данных, испытание будет потеряно. "
                                          "Запись на диск повторяется автоматически.")
                               .arg(s.unsavedOrderNumber)
                               .arg(s.unsavedReason);
    }
    if (s.failing && !inOutage_) {
        inOutage_ = true;
        const QString kept =
            s.unsaved == 0
                ? QStringLiteral("Испытания хранятся на станции и будут записаны в базу данных "
                                 "автоматически, когда она станет доступна.")
                : QStringLiteral("Испытания, сохранённые на станции, будут записаны в базу данных автоматически, "
                                 "когда она станет доступна. Не сохранено на станции: %1.")
                      .arg(s.unsaved);
        t.message = QStringLiteral("Испытание № %1 не сохранено в базе данных.\n%2\n\n%3")
                        .arg(s.orderNumber)
                        .arg(s.reason, kept);
    }
    return t;
}
