#pragma once

#include <QString>
#include <QStringList>

#include <map>
#include <optional>
#include <vector>

// The centre's limits for its vehicle categories, from Limits.ini in the station directory: one
// section a limit set, named as the centre names its categories ("M1", "M1 до 2012", "N3",
// "O4 полуприцеп"), and a section [Categories] that names the set for each vehicle type the stand
// reports (CarType0=M1). Every key of a set is optional: an absent key is not evaluated.
struct LimitSet {
    QString name;
    std::optional<double> ServiceBrakeEfficiencyMin;   // ratios, as the station stores efficiencies
    std::optional<double> ParkingBrakeEfficiencyMin;
    std::optional<double> ServiceImbalanceMaxPercent;  // GetDiffPercent of an axle's left and right
    std::optional<double> ParkingImbalanceMaxPercent;
    std::optional<double> RollingResistanceMaxPercent; // of the wheel's weight
    std::optional<double> OvalityMaxPercent;           // of the wheel's brake force
    // A value of the set could not be read: the set is not evaluated at all.
    bool usable = true;
};

struct Limits {
    std::vector<LimitSet> sets;        // in the file's order
    std::map<int, QString> categories; // vehicle type -> set name
    QStringList problems;              // what was wrong in the file, one line each (English)
    bool present = false;              // the station has a Limits.ini: the verdict is on

    // The set of this name (case-sensitive, as the centre writes it), or null.
    const LimitSet* set(const QString& name) const;
    // The set's name [Categories] gives the vehicle type; empty when none.
    QString categoryFor(int carType) const;
    QStringList setNames() const;
};

// Reads Limits.ini (only a regular file; a missing file gives limits that are not present).
// A value that is not a number, or is negative, is named in problems with the file, section
// and key, and its set is not evaluated.
Limits loadLimits(const QString& path);

// The sample file's name in the station directory.
inline QString limitsFileName() {
    return QStringLiteral("Limits.ini");
}
