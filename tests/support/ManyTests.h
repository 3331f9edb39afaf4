#pragma once

// A centre's years of tests made by the database itself in one statement, for the tests and the
// benchmarks of the database page at scale: test k (1..n) has order number k, is stored at
// first + k * minutesApart minutes by stand k % stands (serial "0004" + that digit, controller
// identity 1000 + it), has the registration number carNumber(k) and the VIN vin(k), two axles
// counted (none stored) and every fifth a truck. No axle rows: the record view shows such a test
// with its header and totals.

#include "DatabaseConfig.h"

#include <QDateTime>
#include <QString>

namespace ManyTests {

inline QString serial(int stand) {
    return QStringLiteral("0004%1").arg(stand);
}
inline int standOf(qint64 k, int stands) {
    return int(k % stands);
}
inline QString carNumber(qint64 k) {
    return QStringLiteral("А%1ВС%2").arg(k % 1000, 3, 10, QLatin1Char('0')).arg(k % 90 + 10);
}
inline QString vin(qint64 k) {
    return QStringLiteral("XTA2109%1").arg(k, 10, 10, QLatin1Char('0'));
}
inline QDateTime timeOf(const QDateTime& first, qint64 k, int minutesApart) {
    return first.addSecs(60 * k * minutesApart);
}

// The statement; first is a local date-time on a whole minute. (Put together without
// QString::arg: the engines' format texts hold "%0...".)
inline QString insert(DatabaseConfig::Engine engine, qint64 n, const QDateTime& first, int minutesApart, int stands) {
    const QString columns = QStringLiteral(
        "KalvexID, SoftwareVersion, VerificationDate, OrderNumber, TestDTBegin, TestDTEnd, AxleCount, MeasureUnit, "
        "VIN, CarNumber, CarType, KalvexType, KalvexSerial, Weight, BrakeWorkTotal, BrakeStopTotal, "
        "BrakeWorkEfficiency, BrakeStopEfficiency");
    const QString k = QString::number(stands);
    const QString start = first.toString(QStringLiteral("yyyy-MM-dd HH:mm:00"));
    if (engine == DatabaseConfig::Engine::SQLite) {
        const QString time = QStringLiteral("strftime('%Y-%m-%dT%H:%M:00.000', '") + start + QStringLiteral("', '+' || (i * ") +
                             QString::number(minutesApart) + QStringLiteral(") || ' minutes')");
        return QStringLiteral("WITH RECURSIVE g(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM g WHERE i < ") +
               QString::number(n) + QStringLiteral(") INSERT INTO Tests (") + columns + QStringLiteral(") SELECT 1000 + i % ") +
               k + QStringLiteral(", '3.51', '2025-06-15T00:00:00.000', i, ") + time + QStringLiteral(", ") + time +
               QStringLiteral(", 2, 0, 'XTA2109' || printf('%010d', i), 'А' || printf('%03d', i % 1000) || 'ВС' || "
                              "(i % 90 + 10), CASE WHEN i % 5 = 0 THEN 1 ELSE 0 END, 'Калвекс-3500', '0004' || (i % ") +
               k + QStringLiteral("), 1500, 900, 600, 0.6, 0.4 FROM g");
    }
    const QString time = QStringLiteral("timestamp '") + start + QStringLiteral("' + i * interval '") +
                         QString::number(minutesApart) + QStringLiteral(" minutes'");
    return QStringLiteral("INSERT INTO Tests (") + columns + QStringLiteral(") SELECT 1000 + i % ") + k +
           QStringLiteral(", '3.51', date '2025-06-15', i, ") + time + QStringLiteral(", ") + time +
           QStringLiteral(", 2, 0, 'XTA2109' || lpad(i::text, 10, '0'), 'А' || lpad((i % 1000)::text, 3, '0') || 'ВС' || "
                          "(i % 90 + 10), CASE WHEN i % 5 = 0 THEN 1 ELSE 0 END, 'Калвекс-3500', '0004' || (i % ") +
           k + QStringLiteral("), 1500, 900, 600, 0.6, 0.4 FROM generate_series(1, ") + QString::number(n) +
           QStringLiteral(") AS i");
}

} // namespace ManyTests
