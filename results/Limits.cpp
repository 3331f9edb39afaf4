#include "Limits.h"

#include "IniFile.h"
#include "RegularFile.h"

#include <QRegularExpression>

#include <cmath>

namespace {

struct Key {
    const char* name;
    std::optional<double> LimitSet::*field;
};
const Key Keys[] = {
    {"ServiceBrakeEfficiencyMin", &LimitSet::ServiceBrakeEfficiencyMin},
    {"ParkingBrakeEfficiencyMin", &LimitSet::ParkingBrakeEfficiencyMin},
    {"ServiceImbalanceMaxPercent", &LimitSet::ServiceImbalanceMaxPercent},
    {"ParkingImbalanceMaxPercent", &LimitSet::ParkingImbalanceMaxPercent},
    {"RollingResistanceMaxPercent", &LimitSet::RollingResistanceMaxPercent},
    {"OvalityMaxPercent", &LimitSet::OvalityMaxPercent},
};

const QString CategoriesSection = QStringLiteral("Categories");

// A limit as the centre writes it: a decimal number with a point or a comma.
std::optional<double> number(QString text) {
    text.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double v = text.toDouble(&ok);
    if (!ok || v < 0 || !std::isfinite(v))
        return std::nullopt;
    return v;
}

} // namespace

const LimitSet* Limits::set(const QString& name) const {
    for (const LimitSet& s : sets)
        if (s.name == name)
            return &s;
    return nullptr;
}

QString Limits::categoryFor(int carType) const {
    const auto it = categories.find(carType);
    return it == categories.end() ? QString() : it->second;
}

QStringList Limits::setNames() const {
    QStringList names;
    for (const LimitSet& s : sets)
        names << s.name;
    return names;
}

Limits loadLimits(const QString& path) {
    Limits limits;
    if (!RegularFile::nameTaken(path))
        return limits;
    IniFile ini;
    QString why;
    if (!ini.load(path, &why)) {
        limits.problems << QStringLiteral("%1: %2").arg(path, why);
        return limits;
    }
    limits.present = true;
    for (const QString& section : ini.sectionNames()) {
        if (section.compare(CategoriesSection, Qt::CaseInsensitive) == 0)
            continue;
        LimitSet set;
        set.name = section;
        for (const Key& k : Keys) {
            const std::optional<QString> text = ini.value(section, QString::fromLatin1(k.name));
            if (!text)
                continue;
            set.*k.field = number(*text);
            if (!(set.*k.field)) {
                set.usable = false;
                limits.problems << QStringLiteral("%1, section [%2], key %3: '%4' is no limit (a number such as "
                                                  "0.58 or 30); the set is not evaluated")
                                       .arg(path, section, QString::fromLatin1(k.name), *text);
            }
        }
        limits.sets.push_back(set);
    }
    static const QRegularExpression carType(QStringLiteral("^CarType(\\d{1,5})$"),
                                            QRegularExpression::CaseInsensitiveOption);
    for (const QString& key : ini.keyNames(CategoriesSection)) {
        const QRegularExpressionMatch m = carType.match(key);
        const QString name = ini.readString(CategoriesSection, key, QString());
        if (!m.hasMatch() || m.captured(1).toInt() > 65535) {
            limits.problems << QStringLiteral("%1, section [Categories], key %2: not a vehicle type (CarType0, "
                                              "CarType1, ...)")
                                   .arg(path, key);
            continue;
        }
        if (!limits.set(name))
            limits.problems << QStringLiteral("%1, section [Categories], key %2: no limit set [%3]").arg(path, key, name);
        limits.categories[m.captured(1).toInt()] = name;
    }
    return limits;
}
