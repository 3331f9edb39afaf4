#include "Verdict.h"

#include "TestAssembly.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace StandRegisters;

namespace {

struct LimitKey {
    const char* key;  // in Limits.ini and in the stored limits
    const char* item; // the items it makes
    std::optional<double> LimitSet::*field;
};
const LimitKey LimitKeys[] = {
    {"ServiceBrakeEfficiencyMin", "ServiceBrakeEfficiency", &LimitSet::ServiceBrakeEfficiencyMin},
    {"ParkingBrakeEfficiencyMin", "ParkingBrakeEfficiency", &LimitSet::ParkingBrakeEfficiencyMin},
    {"ServiceImbalanceMaxPercent", "ServiceImbalance", &LimitSet::ServiceImbalanceMaxPercent},
    {"ParkingImbalanceMaxPercent", "ParkingImbalance", &LimitSet::ParkingImbalanceMaxPercent},
    {"RollingResistanceMaxPercent", "RollingResistance", &LimitSet::RollingResistanceMaxPercent},
    {"OvalityMaxPercent", "Ovality", &LimitSet::OvalityMaxPercent},
};

bool measured(uint16_t w) {
    return w != NoValue;
}

// A wheel's value as a percentage of another of the same wheel; none when either is unmeasured
// or the base is 0.
std::optional<double> percentOf(uint16_t part, uint16_t whole) {
    if (!measured(part) || !measured(whole) || whole == 0)
        return std::nullopt;
    return 100.0 * part / whole;
}

std::optional<double> pairUnevenness(uint16_t l, uint16_t r) {
    if (!measured(l) || !measured(r))
        return std::nullopt;
    return TestAssembly::GetDiffPercent(l, r);
}

} // namespace

Verdict evaluate(const VerdictInput& in, const QString& category, const LimitSet* set) {
    Verdict v;
    v.category = category;
    if (!set || !set->usable)
        return v; // no set, or one the file spoilt: not evaluated
    v.limits = *set;
    auto add = [&](const char* name, const std::optional<double>& limit, int axle, QChar side,
                   std::optional<double> value, bool minimum) {
        if (limit)
            v.items.push_back({QString::fromLatin1(name), axle, side, value, *limit, minimum});
    };
    // The vehicle's efficiencies; without a weight there is none, without a parking brake
    // value the parking efficiency was not measured.
    add("ServiceBrakeEfficiency", set->ServiceBrakeEfficiencyMin, 0, QChar(),
        in.weightTotal ? std::optional<double>(in.serviceEfficiency) : std::nullopt, true);
    add("ParkingBrakeEfficiency", set->ParkingBrakeEfficiencyMin, 0, QChar(),
        in.weightTotal && measured(in.parkingTotal) ? std::optional<double>(in.parkingEfficiency) : std::nullopt,
        true);
    // Each axle's figures apply where the stand measured the axle's row (its left value, as
    // the protocol shows it); a right value missing beside it leaves the item unevaluated.
    for (size_t i = 0; i < in.axles.size(); ++i) {
        const AxleBlock& w = in.axles[i];
        const int axle = int(i) + 1;
        if (measured(w[Axle::BrakeWorkL]))
            add("ServiceImbalance", set->ServiceImbalanceMaxPercent, axle, QChar(),
                pairUnevenness(w[Axle::BrakeWorkL], w[Axle::BrakeWorkR]), false);
        if (measured(w[Axle::BrakeStopL]))
            add("ParkingImbalance", set->ParkingImbalanceMaxPercent, axle, QChar(),
                pairUnevenness(w[Axle::BrakeStopL], w[Axle::BrakeStopR]), false);
        if (measured(w[Axle::ResistL])) {
            add("RollingResistance", set->RollingResistanceMaxPercent, axle, QLatin1Char('L'),
                percentOf(w[Axle::ResistL], w[Axle::StaticWeightL]), false);
            add("RollingResistance", set->RollingResistanceMaxPercent, axle, QLatin1Char('R'),
                percentOf(w[Axle::ResistR], w[Axle::StaticWeightR]), false);
        }
        if (measured(w[Axle::OvalityL])) {
            add("Ovality", set->OvalityMaxPercent, axle, QLatin1Char('L'),
                percentOf(w[Axle::OvalityL], w[Axle::BrakeWorkL]), false);
            add("Ovality", set->OvalityMaxPercent, axle, QLatin1Char('R'),
                percentOf(w[Axle::OvalityR], w[Axle::BrakeWorkR]), false);
        }
    }
    bool failed = false, unevaluated = v.items.empty();
    for (const Verdict::Item& item : v.items) {
        failed |= item.value && !item.met();
        unevaluated |= !item.value;
    }
    v.overall = failed ? Verdict::Overall::Fail : unevaluated ? Verdict::Overall::Incomplete : Verdict::Overall::Pass;
    return v;
}

QString Verdict::overallKey(Overall o) {
    switch (o) {
    case Overall::Pass:
        return QStringLiteral("pass");
    case Overall::Fail:
        return QStringLiteral("fail");
    case Overall::Incomplete:
        break;
    }
    return QStringLiteral("incomplete");
}

std::optional<Verdict::Overall> Verdict::overallFromKey(const QString& key) {
    for (Overall o : {Overall::Pass, Overall::Fail, Overall::Incomplete})
        if (overallKey(o) == key)
            return o;
    return std::nullopt;
}

QString Verdict::overallText(Overall o) {
    switch (o) {
    case Overall::Pass:
        return QStringLiteral("Соответствует");
    case Overall::Fail:
        return QStringLiteral("Не соответствует");
    case Overall::Incomplete:
        break;
    }
    return QStringLiteral("Не оценено");
}

QString Verdict::itemText(const Item& item) {
    const QString where = item.axle == 0 ? QString()
                          : item.side.isNull()
                              ? QStringLiteral("Ось %1: ").arg(item.axle)
                              : QStringLiteral("Ось %1 %2: ").arg(item.axle).arg(item.side == QLatin1Char('L')
                                                                                       ? QStringLiteral("лев.")
                                                                                       : QStringLiteral("прав."));
    static const std::pair<const char*, const char*> Names[] = {
        {"ServiceBrakeEfficiency", "удельная тормозная сила рабочей системы"},
        {"ParkingBrakeEfficiency", "удельная тормозная сила стояночной системы"},
        {"ServiceImbalance", "неравномерность рабочей системы, %"},
        {"ParkingImbalance", "неравномерность стояночной системы, %"},
        {"RollingResistance", "сопротивление качению, % веса колеса"},
        {"Ovality", "овальность, % тормозной силы"},
    };
    for (const auto& [key, text] : Names)
        if (item.name == QLatin1String(key)) {
            QString t = QString::fromUtf8(text);
            if (where.isEmpty())
                t[0] = t[0].toUpper();
            return where + t;
        }
    return where + item.name;
}

bool Verdict::failed(const QString& name, int axle, QChar side) const {
    for (const Item& i : items)
        if (i.name == name && i.axle == axle && i.side == side && i.value && !i.met())
            return true;
    return false;
}

QString Verdict::itemsJson() const {
    QJsonArray list;
    for (const Item& i : items) {
        QJsonObject o{{QStringLiteral("item"), i.name},
                      {QStringLiteral("axle"), i.axle},
                      {QStringLiteral("side"), i.side.isNull() ? QString() : QString(i.side)},
                      {QStringLiteral("value"), i.value ? QJsonValue(*i.value) : QJsonValue()},
                      {QStringLiteral("limit"), i.limit},
                      {QStringLiteral("minimum"), i.minimum},
                      {QStringLiteral("met"), i.value ? QJsonValue(i.met()) : QJsonValue()}};
        list.append(o);
    }
    QJsonObject set;
    if (limits) {
        set.insert(QStringLiteral("name"), limits->name);
        for (const LimitKey& k : LimitKeys)
            if ((*limits).*k.field)
                set.insert(QString::fromLatin1(k.key), *((*limits).*k.field));
    }
    return QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("items"), list}, {QStringLiteral("limits"), set}})
                                 .toJson(QJsonDocument::Compact));
}

std::optional<Verdict> Verdict::fromStored(const QString& category, const QString& overall, const QString& items) {
    const std::optional<Overall> o = overallFromKey(overall);
    const QJsonDocument doc = QJsonDocument::fromJson(items.toUtf8());
    if (!o || !doc.isObject())
        return std::nullopt;
    Verdict v;
    v.category = category;
    v.overall = *o;
    for (const QJsonValue& e : doc.object().value(QStringLiteral("items")).toArray()) {
        const QJsonObject j = e.toObject();
        Item i;
        i.name = j.value(QStringLiteral("item")).toString();
        i.axle = j.value(QStringLiteral("axle")).toInt();
        const QString side = j.value(QStringLiteral("side")).toString();
        i.side = side.isEmpty() ? QChar() : side[0];
        if (!j.value(QStringLiteral("value")).isNull())
            i.value = j.value(QStringLiteral("value")).toDouble();
        i.limit = j.value(QStringLiteral("limit")).toDouble();
        i.minimum = j.value(QStringLiteral("minimum")).toBool();
        v.items.push_back(i);
    }
    const QJsonObject set = doc.object().value(QStringLiteral("limits")).toObject();
    if (!set.isEmpty()) {
        LimitSet s;
        s.name = set.value(QStringLiteral("name")).toString();
        for (const LimitKey& k : LimitKeys)
            if (set.contains(QString::fromLatin1(k.key)))
                s.*k.field = set.value(QString::fromLatin1(k.key)).toDouble();
        v.limits = s;
    }
    return v;
}
