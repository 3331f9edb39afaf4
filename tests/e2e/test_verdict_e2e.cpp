// The verdict on the real things: the whole station with the sample Limits.ini against the
// simulated stand, which finishes tests that pass and tests that fail; each stored verdict
// matches what the stand served, and the program's own --export-protocol prints the panel.

#include "ProgramRun.h"
#include "StationRig.h"

#include <QSqlQuery>

#include <gtest/gtest.h>


TEST(VerdictE2E, TestsThatPassAndTestsThatFailAreJudgedStoredAndPrinted) {
    StationRig rig({"--baud", "115200", "--pieces", "--seed", "11", "--axles", "3", "--test-time", "2",
                    "--remote-start", "1", "--braking", "alternate"});
    ASSERT_FALSE(rig.sim.slavePath.isEmpty());
    QTemporaryDir dir;
    ASSERT_TRUE(QFile::copy(QStringLiteral(MIRVANE_SOURCE_DIR "/scripts/demo/Limits.ini"),
                            dir.filePath(QStringLiteral("Limits.ini"))));
    const QString db = dir.filePath(QStringLiteral("Mirvane.db"));
    QString error;
    ASSERT_TRUE(Database::create(db, &error)) << error.toStdString();
    ASSERT_TRUE(rig.start(dir.path(), DatabaseConfig::sqlite(db)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.served().size() >= 2; }, 40000));
    ASSERT_TRUE(rig.waitStored(10000));
    rig.w.reset();
    rig.core.reset();

    // Odd tests pass, even ones fail on the first axle's imbalance; a 3-axle vehicle is a truck,
    // which the sample's categories call N3.
    std::map<int, std::pair<QString, QString>> verdicts; // order -> (category, overall)
    QString failingItems;
    {
        QSqlDatabase c = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("verdicts"));
        c.setDatabaseName(db);
        ASSERT_TRUE(c.open());
        QSqlQuery q(c);
        ASSERT_TRUE(q.exec(QStringLiteral("SELECT t.OrderNumber, v.Category, v.Overall, v.Items FROM Tests t "
                                          "JOIN Verdicts v ON v.TestID = t.id")));
        while (q.next()) {
            verdicts[q.value(0).toInt()] = {q.value(1).toString(), q.value(2).toString()};
            if (q.value(2).toString() == QLatin1String("fail"))
                failingItems = q.value(3).toString();
        }
        q.finish();
        c.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("verdicts"));
    const std::vector<int> served = rig.served();
    ASSERT_EQ(verdicts.size(), served.size());
    for (int k : served) {
        const auto& [category, overall] = verdicts[StationRig::FirstOrder + k - 1];
        EXPECT_EQ(category, QStringLiteral("N3")) << "test " << k;
        EXPECT_EQ(overall, k % 2 ? QStringLiteral("pass") : QStringLiteral("fail")) << "test " << k;
    }
    EXPECT_TRUE(failingItems.contains(QStringLiteral("\"ServiceImbalanceMaxPercent\""))) << failingItems.toStdString();

    // The printed page of each: the panel, its items and the conclusion.
    for (int k : {1, 2}) {
        const QString pdf = dir.filePath(QStringLiteral("protocol-%1.pdf").arg(k));
        const ProgramRun printed = mirvane({QStringLiteral("--station-dir"), dir.path(), QStringLiteral("--export-protocol"),
                                            QString::number(StationRig::FirstOrder + k - 1), pdf});
        ASSERT_EQ(printed.exitCode, 0) << printed.err.toStdString();
        const ProgramRun text = runProgram(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
        const QString page = text.out.simplified();
        EXPECT_TRUE(page.contains(QStringLiteral("Оценка по нормативам"))) << page.toStdString();
        EXPECT_TRUE(page.contains(QStringLiteral("N3")));
        EXPECT_TRUE(page.contains(k % 2 ? QStringLiteral("Заключение: Соответствует")
                                        : QStringLiteral("Заключение: Не соответствует")))
            << page.toStdString();
    }
}
