// The verdict: each value a limit applies to, compared with its limit, and one conclusion; the
// limits read from the centre's Limits.ini.

#include "Limits.h"
#include "TestAssembly.h"
#include "TestSupport.h"
#include "Verdict.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace StandRegisters;

namespace {

// An axle with weights and brake forces; resistance and ovality measured, the parking brake
// only when given.
AxleBlock axle(uint16_t weightL, uint16_t weightR, uint16_t workL, uint16_t workR, uint16_t stopL = NoValue,
               uint16_t stopR = NoValue) {
    // Every register starts as NoValue, so whatever the builder does not set below reads as not
    // measured.
    AxleBlock w;
    w.fill(NoValue);
    w[Axle::StaticWeightL] = weightL;
    w[Axle::StaticWeightR] = weightR;
    w[Axle::BrakeWorkL] = workL;
    w[Axle::BrakeWorkR] = workR;
    w[Axle::BrakeStopL] = stopL;
    w[Axle::BrakeStopR] = stopR;
    // Resistance is weight / 50, so 250 gives 5, which is exactly 2 % of 250; the wheel test below
    // sets its limit at that value.
    w[Axle::ResistL] = uint16_t(weightL / 50); // 2 % of the wheel's weight
    w[Axle::ResistR] = uint16_t(weightR / 50);
    // Ovality is force / 10, so 150 gives 15 and 140 gives 14, each 10 % of its brake force.
    w[Axle::OvalityL] = uint16_t(workL / 10); // 10 % of the wheel's brake force
    w[Axle::OvalityR] = uint16_t(workR / 10);
    return w;
}

// What the hand-over judges: the test assembled from its axles, as it is stored.
VerdictInput input(const std::vector<AxleBlock>& axles) {
    // The header is default-constructed, so these tests judge in the kilogram unit; the unit test
    // below sets MeasureUnit 1 to contrast with it.
    return verdictInput(TestAssembly::assemble(TestHeader(), axles, QDateTime(), QString(), QString()));
}

// Only service efficiency, parking efficiency and service imbalance are set; every other limit
// stays empty, so it is not judged.
LimitSet m1() {
    LimitSet s;
    s.name = QStringLiteral("M1");
    s.ServiceBrakeEfficiencyMin = 0.58;
    s.ParkingBrakeEfficiencyMin = 0.16;
    s.ServiceImbalanceMaxPercent = 30;
    return s;
}

} // namespace

// Each case sits on, just below or just above one limit. In "exactly 0.58" the service forces are
// 150 + 150 + 140 + 140 = 580 over 1000 kg, and parking is 160 / 1000 = 0.16. In "exactly 30 %"
// the first axle has 200 against 140, a difference of 60 over the larger 200, while the total
// stays 580. Missing values give Incomplete, and a failure outranks them.
TEST(VerdictRules, EachLimitIsMetAtItsValueAndFailedJustBeyondIt) {
    struct Case {
        const char* name;
        std::vector<AxleBlock> axles;
        Verdict::Overall overall;
        int failing; // items that failed
    };
    // 1000 kg on two axles; service efficiency = service total / 1000.
    const Case cases[] = {
        {"efficiency exactly 0.58", {axle(250, 250, 150, 150), axle(250, 250, 140, 140, 80, 80)},
         Verdict::Overall::Pass, 0},
        {"efficiency just below, 0.579", {axle(250, 250, 150, 150), axle(250, 250, 140, 139, 80, 80)},
         Verdict::Overall::Fail, 1},
        {"efficiency just above, 0.581", {axle(250, 250, 151, 150), axle(250, 250, 140, 140, 80, 80)},
         Verdict::Overall::Pass, 0},
        {"parking exactly 0.16", {axle(250, 250, 150, 150), axle(250, 250, 140, 140, 80, 80)},
         Verdict::Overall::Pass, 0},
        {"parking just below, 0.159", {axle(250, 250, 150, 150), axle(250, 250, 140, 140, 80, 79)},
         Verdict::Overall::Fail, 1},
        {"imbalance exactly 30 %", {axle(250, 250, 200, 140), axle(250, 250, 120, 120, 80, 80)},
         Verdict::Overall::Pass, 0},
        {"imbalance 31 %", {axle(250, 250, 200, 138), axle(250, 250, 122, 120, 80, 80)},
         Verdict::Overall::Fail, 1},
        {"imbalance 29 %", {axle(250, 250, 200, 142), axle(250, 250, 120, 118, 80, 80)},
         Verdict::Overall::Pass, 0},
        {"parking brake not measured", {axle(250, 250, 150, 150), axle(250, 250, 140, 140)},
         Verdict::Overall::Incomplete, 0},
        {"a right brake force not measured", {axle(250, 250, 150, NoValue), axle(250, 250, 290, 290, 80, 80)},
         Verdict::Overall::Incomplete, 0},
        {"a failure wins over what was not measured", {axle(250, 250, 150, NoValue), axle(250, 250, 100, 100)},
         Verdict::Overall::Fail, 1},
        {"no axle at all", {}, Verdict::Overall::Incomplete, 0},
    };
    const LimitSet set = m1();
    for (const Case& c : cases) {
        // The limit set is passed by pointer together with the category name; the name can be
        // empty.
        const Verdict v = evaluate(input(c.axles), QStringLiteral("M1"), &set);
        EXPECT_EQ(int(v.overall), int(c.overall)) << c.name;
        int failing = 0;
        // Only items that carry a measured value and miss their limit are counted, so an
        // unmeasured item is never a failure.
        for (const Verdict::Item& i : v.items)
            failing += i.value && !i.met();
        EXPECT_EQ(failing, c.failing) << c.name;
    }
}

// Two per-wheel keys on two axles, with two sides each, give 2 × 2 × 2 = 8 items.
TEST(VerdictRules, OnlyTheKeysOfTheSetAreJudgedAndEveryWheelByItself) {
    const std::vector<AxleBlock> axles = {axle(250, 250, 150, 150), axle(250, 250, 140, 140, 80, 80)};
    LimitSet wheels;
    // 5 out of 250 is exactly 2 %, so a value equal to a maximum counts as met.
    wheels.RollingResistanceMaxPercent = 2; // each wheel's resistance is exactly 2 %
    wheels.OvalityMaxPercent = 9.9;         // each wheel's ovality is 10 %: all four fail
    const Verdict v = evaluate(input(axles), QStringLiteral("wheels"), &wheels);
    ASSERT_EQ(v.items.size(), 8u);
    EXPECT_EQ(v.overall, Verdict::Overall::Fail);
    for (const Verdict::Item& i : v.items) {
        // Both keys are judged per wheel, so every item names its side.
        EXPECT_FALSE(i.side.isNull()) << i.name.toStdString();
        EXPECT_EQ(i.met(), i.name == QLatin1String("RollingResistance")) << i.name.toStdString() << i.axle;
    }
    // The lookup takes the item's name, its axle number and its side.
    EXPECT_TRUE(v.failed(QStringLiteral("Ovality"), 2, QLatin1Char('R')));
    EXPECT_FALSE(v.failed(QStringLiteral("RollingResistance"), 2, QLatin1Char('R')));

    // No set for the category, or a set without keys: nothing judged, no conclusion.
    EXPECT_EQ(evaluate(input(axles), QString(), nullptr).overall, Verdict::Overall::Incomplete);
    EXPECT_TRUE(evaluate(input(axles), QString(), nullptr).items.empty());
    // A default LimitSet has no key set, so it behaves like the missing set above.
    const LimitSet none;
    EXPECT_EQ(evaluate(input(axles), QStringLiteral("x"), &none).overall, Verdict::Overall::Incomplete);
}

// Weights and forces in hundredths of a kilonewton (about ten to a kilogram) give the same ratios
// and percentages as in kilograms: the verdict does not depend on the unit.
TEST(VerdictRules, KilogramsAndKilonewtonsJudgeAlike) {
    // These are the 31 % imbalance axles from the first test, so the kilogram verdict is a Fail.
    const std::vector<AxleBlock> kg = {axle(250, 250, 200, 138), axle(250, 250, 122, 120, 80, 80)};
    std::vector<AxleBlock> kN = kg;
    // Every measured word is multiplied by ten and NoValue markers are kept; the largest value,
    // 250, becomes 2500, which still fits in 16 bits.
    for (AxleBlock& w : kN)
        for (uint16_t& v : w)
            if (v != NoValue)
                v = uint16_t(v * 10);
    TestHeader inKilonewtons;
    inKilonewtons[Header::MeasureUnit] = 1;
    const LimitSet set = m1();
    const Verdict a = evaluate(input(kg), QStringLiteral("M1"), &set);
    const Verdict b = evaluate(
        verdictInput(TestAssembly::assemble(inKilonewtons, kN, QDateTime(), QString(), QString())), QStringLiteral("M1"),
        &set);
    ASSERT_EQ(a.items.size(), b.items.size());
    EXPECT_EQ(a.overall, Verdict::Overall::Fail);
    EXPECT_EQ(a.overall, b.overall);
    // Items are compared by position, so both verdicts must list their items in the same order.
    for (size_t i = 0; i < a.items.size(); ++i)
        EXPECT_EQ(a.items[i].met(), b.items[i].met()) << a.items[i].name.toStdString();
}

TEST(VerdictRules, IsKeptAsItWasJudged) {
    const LimitSet set = m1();
    // The imbalance fails while the right parking force is missing, so the stored verdict holds a
    // failure alongside an unmeasured value.
    const Verdict v = evaluate(input({axle(250, 250, 200, 138), axle(250, 250, 122, 120, 80, NoValue)}),
                               QStringLiteral("M1"), &set);
    // The verdict is rebuilt from the category, the overall key and the items' JSON; the limits
    // come back as well.
    const std::optional<Verdict> back = Verdict::fromStored(v.category, Verdict::overallKey(v.overall), v.itemsJson());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->overall, v.overall);
    ASSERT_EQ(back->items.size(), v.items.size());
    for (size_t i = 0; i < v.items.size(); ++i) {
        EXPECT_EQ(back->items[i].name, v.items[i].name);
        EXPECT_EQ(back->items[i].axle, v.items[i].axle);
        EXPECT_EQ(back->items[i].value, v.items[i].value);
        EXPECT_EQ(back->items[i].met(), v.items[i].met());
    }
    ASSERT_TRUE(back->limits);
    EXPECT_EQ(back->limits->ServiceBrakeEfficiencyMin, 0.58);
    // A key the set never had stays empty after the round trip.
    EXPECT_FALSE(back->limits->OvalityMaxPercent);
    // An overall key that is not recognised gives no verdict at all.
    EXPECT_FALSE(Verdict::fromStored(QStringLiteral("M1"), QStringLiteral("maybe"), v.itemsJson()));
}

TEST(LimitsFile, SetsAndCategoriesAreReadAndABadValueTurnsItsSetOff) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Limits.ini"));
    // The key cartype1 differs in case and has spaces around "=" and is still read. CarType7 names
    // N9, which has no section. Trailer is not a CarType key. 0,45 uses a decimal comma and is
    // accepted, while "twelve" is not a number.
    writeFile(path, "; the centre's limits\n"
                    "[Categories]\nCarType0=M1\ncartype1 = O4 полуприцеп\nCarType7=N9\nTrailer=M1\n"
                    "[M1]\nServiceBrakeEfficiencyMin=0.58\nServiceImbalanceMaxPercent = 30\n"
                    "[O4 полуприцеп]\nServiceBrakeEfficiencyMin=0,45\nParkingBrakeEfficiencyMin=twelve\n");
    const Limits l = loadLimits(path);
    EXPECT_TRUE(l.present);
    EXPECT_EQ(l.setNames(), (QStringList{QStringLiteral("M1"), QStringLiteral("O4 полуприцеп")}));
    EXPECT_EQ(l.categoryFor(0), QStringLiteral("M1"));
    EXPECT_EQ(l.categoryFor(1), QStringLiteral("O4 полуприцеп"));
    // CarType2 is not listed, so it maps to an empty category.
    EXPECT_EQ(l.categoryFor(2), QString());
    ASSERT_TRUE(l.set(QStringLiteral("M1")));
    EXPECT_TRUE(l.set(QStringLiteral("M1"))->usable);
    EXPECT_EQ(l.set(QStringLiteral("M1"))->ServiceImbalanceMaxPercent, 30.0);
    EXPECT_FALSE(l.set(QStringLiteral("M1"))->OvalityMaxPercent);
    const LimitSet* trailer = l.set(QStringLiteral("O4 полуприцеп"));
    ASSERT_TRUE(trailer);
    EXPECT_EQ(trailer->ServiceBrakeEfficiencyMin, 0.45);
    // A single unreadable value marks the whole set as unusable, even though its other values were
    // read.
    EXPECT_FALSE(trailer->usable);
    // Each problem names the file, the section and the key.
    ASSERT_EQ(l.problems.size(), 3);
    EXPECT_TRUE(l.problems[0].contains(path) && l.problems[0].contains(QStringLiteral("[O4 полуприцеп]")) &&
                l.problems[0].contains(QLatin1String("ParkingBrakeEfficiencyMin")))
        << l.problems[0].toStdString();
    EXPECT_TRUE(l.problems[1].contains(QLatin1String("CarType7")) && l.problems[1].contains(QLatin1String("N9")));
    EXPECT_TRUE(l.problems[2].contains(QLatin1String("Trailer")));
    // The spoilt set judges nothing.
    EXPECT_EQ(evaluate(input({axle(250, 250, 150, 150)}), trailer->name, trailer).overall,
              Verdict::Overall::Incomplete);

    // A file that does not exist leaves the limits marked as not present.
    EXPECT_FALSE(loadLimits(dir.filePath(QStringLiteral("none.ini"))).present);
}
