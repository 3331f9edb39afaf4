#pragma once

#include "FetchedTest.h"
#include "Limits.h"

#include <QString>

#include <optional>
#include <vector>

// The verdict on a test: each of its values the category's limit set applies to, compared with
// the limit, and one conclusion. A value exactly at its limit meets it; a value the stand did
// not measure is not evaluated.
struct Verdict {
    enum class Overall { Pass, Fail, Incomplete };

    struct Item {
        QString name; // the limit's key: ServiceBrakeEfficiency, ServiceImbalance, ...
        int axle = 0; // 1..9; 0 for the whole vehicle
        QChar side;   // 'L' or 'R' for a wheel; none for an axle or the vehicle
        std::optional<double> value; // none: not measured, not evaluated
        double limit = 0;
        bool minimum = false; // the value must reach the limit (an efficiency); else stay under it
        bool met() const { return value && (minimum ? *value >= limit : *value <= limit); }
    };

    QString category;      // the limit set's name; empty when the vehicle type has none
    Overall overall = Overall::Incomplete;
    std::vector<Item> items;
    std::optional<LimitSet> limits; // the set's values as they were used

    // "pass", "fail", "incomplete" as stored; "Соответствует", "Не соответствует", "Не оценено".
    static QString overallKey(Overall o);
    static std::optional<Overall> overallFromKey(const QString& key);
    static QString overallText(Overall o);
    // The operator's words for an item: "Ось 2: неравномерность рабочей тормозной системы, %".
    static QString itemText(const Item& item);

    // The items and the limits as the Items column keeps them (JSON), and back.
    QString itemsJson() const;
    static std::optional<Verdict> fromStored(const QString& category, const QString& overall, const QString& items);

    // Whether an item of this name on this axle (and wheel) failed: the record view draws its
    // figure in red.
    bool failed(const QString& name, int axle = 0, QChar side = QChar()) const;
};

// What a verdict is worked out from: the stored efficiencies and totals and the axles' words.
struct VerdictInput {
    double serviceEfficiency = 0;
    double parkingEfficiency = 0;
    uint16_t weightTotal = 0;
    uint16_t parkingTotal = StandRegisters::NoValue;
    std::vector<AxleBlock> axles;
};

// Evaluates the input against the set (none: no set for the category, the verdict is incomplete).
Verdict evaluate(const VerdictInput& input, const QString& category, const LimitSet* set);
