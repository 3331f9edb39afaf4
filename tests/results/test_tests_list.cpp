// The database page's list at any size, on each engine: read in blocks from a reader thread,
// counted, searched by the database. What a find of the database gives is checked against the
// grid's own search (TestsFindDialog::findRow, the one a list held whole uses) over the same rows.

#include "DatabasePage.h"
#include "LocaleText.h"
#include "ManyTests.h"
#include "ResultsSupport.h"
#include "RecordView.h"
#include "Settings.h"
#include "TestsFindDialog.h"
#include "TestSupport.h"
#include "TestsGrid.h"
#include "TestsGridModel.h"
#include "TestsModel.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScrollArea>
#include <QSqlQuery>
#include <QTest>

#include <functional>
#include <memory>

namespace {

constexpr int B = TestsModel::BlockRows;

class TestsList : public EngineTest {
protected:
    TdmMain& dm() { return db->dm; }
    TestsModel& list() { return db->dm.qrTests; }

    void select(const QDate& from, const QDate& to) {
        dm().TableTestsSelect(QDateTime(from, QTime(0, 0)), QDateTime(to, QTime(0, 0)));
        ASSERT_TRUE(dm().waitForReads());
    }
    // The row's values, read when not held yet (as the grid asks by showing it).
    QVariant value(int row, const QString& field) {
        for (int tries = 0; tries < 3 && !list().holds(row); ++tries) {
            list().data(list().index(row, 0));
            dm().waitForReads();
        }
        EXPECT_TRUE(list().holds(row)) << "row " << row;
        return list().value(row, field);
    }
    // Every row held (a list small enough to be).
    void holdAll() {
        for (int r = 0; r < list().rowCount(); r += B)
            value(r, QStringLiteral("id"));
    }
    int find(const TdmMain::Find& f) {
        int got = -3;
        dm().findTest(f, [&](int row) { got = row; });
        EXPECT_TRUE(dm().waitForReads());
        return got;
    }
    void setText(int order, const char* column, const QVariant& text) {
        QSqlQuery q(other->db());
        q.prepare(QStringLiteral("UPDATE Tests SET %1 = ? WHERE OrderNumber = ?").arg(QLatin1String(column)));
        q.addBindValue(text);
        q.addBindValue(order);
        ASSERT_TRUE(q.exec()) << q.lastError().text().toStdString();
    }
};

TestRecord numbered(int order, const QDateTime& time, uint16_t stand, uint16_t axles, uint16_t carType) {
    TestRecord r;
    r.header[0] = stand;
    r.header[3] = 15;
    r.header[4] = 6;
    r.header[5] = 2025;
    r.header[8] = static_cast<uint16_t>(order & 0xFFFF);
    r.header[9] = static_cast<uint16_t>(uint32_t(order) >> 16);
    r.header[22] = axles;
    r.header[24] = carType;
    r.testTime = time;
    return r;
}

} // namespace

// Every way the grid searches (each column, match, direction, letter case and format, from the
// first row and from the middle), and type-ahead, find the row the grid's own search finds in
// the same rows: registration numbers, VINs and verdicts' categories in both scripts and cases,
// empty and absent ones,
// the characters SQL patterns use, tests of one minute, dates written in several regions' ways.
TEST_P(TestsList, AFindOfTheDatabaseFindsTheRowTheGridsOwnSearchFinds) {
    const QDate days[] = {QDate(2026, 1, 5), QDate(2026, 12, 9), QDate(2026, 12, 10)};
    const QVariant numbers[] = {QStringLiteral("А123ВС77"), QStringLiteral("а123вс77"), QStringLiteral("A123BC77"),
                                QStringLiteral("Е777КХ199"), QString(""), QStringLiteral("x%_y'z"),
                                QStringLiteral("ЁЖ12"), QStringLiteral("Straße 7"), QVariant(QMetaType::fromType<QString>()),
                                QStringLiteral("123")};
    const QVariant vins[] = {QStringLiteral("XTA21099ABCDEF123"), QStringLiteral("xta21099abcdef123"), QString(""),
                             QStringLiteral("WVWZZZ1JZXW000001")};
    const int n = 150;
    for (int i = 0; i < n; ++i) {
        // Hours from midnight to the evening (a 12-hour clock's edges); every ninth test in the
        // minute of the one before it, by another stand.
        const int minute = i % 9 == 8 ? i - 1 : i;
        const QDateTime time(days[minute % 3], QTime((minute * 5) % 24, (minute * 7) % 60));
        ASSERT_EQ(db->writer.TableTestsStore(numbered(i + 1, time, uint16_t(i % 9 == 8 ? 2 : 1), uint16_t(1 + i % 3),
                                                     uint16_t(i % 4 == 0))),
                  TestWriter::StoreResult::Stored)
            << db->writer.lastError().toStdString();
        setText(i + 1, "CarNumber", numbers[i % 10]);
        setText(i + 1, "VIN", vins[i % 4]);
    }
    // The verdict's category, a joined column, on most tests.
    const char* categories[] = {"M1", "N3", "O4 полуприцеп", "m1 до 2012"};
    for (int i = 0; i < n; i += 1 + i % 2)
        other->exec(QStringLiteral("INSERT INTO Verdicts (TestID, Category, Overall, Items) SELECT id, '%1', 'pass', "
                                   "'{}' FROM Tests WHERE OrderNumber = %2")
                        .arg(QString::fromUtf8(categories[i % 4]))
                        .arg(i + 1));
    dm().setVerdictsShown(true);
    select(days[0], days[2]);
    ASSERT_EQ(list().rowCount(), n);
    holdAll();
    TestsGridModel grid(list());
    grid.setCategoryShown(true);

    using O = TestsFindDialog::Options;
    auto optionsFor = [](int column, const QString& pattern) {
        std::vector<O> all;
        for (auto match : {TestsFindDialog::Match::AnyPart, TestsFindDialog::Match::Whole, TestsFindDialog::Match::Start})
            for (auto direction :
                 {TestsFindDialog::Direction::All, TestsFindDialog::Direction::Down, TestsFindDialog::Direction::Up})
                for (bool caseSensitive : {false, true})
                    for (bool useFormat : {false, true}) {
                        O o;
                        o.pattern = pattern;
                        o.column = column;
                        o.match = match;
                        o.direction = direction;
                        o.caseSensitive = caseSensitive;
                        o.useFormat = useFormat;
                        all.push_back(o);
                    }
        return all;
    };
    const QLocale regions[] = {QLocale::system(), QLocale(QStringLiteral("ru_RU")), QLocale(QStringLiteral("en_US")),
                               QLocale(QStringLiteral("ko_KR")), QLocale(QStringLiteral("ar_EG"))};
    // Patterns out of the cells themselves, in other letter cases, and one nobody has.
    auto patternsOf = [&](int column) {
        QStringList patterns{QStringLiteral("zq#")};
        for (int row : {7, 80})
            for (int role : {row == 7 ? Qt::DisplayRole : Qt::EditRole}) {
                const QVariant v = grid.index(row, column).data(role);
                const QString t = v.metaType() == QMetaType::fromType<QDateTime>()
                                      ? v.toDateTime().toString(QStringLiteral("dd.MM.yyyy HH:mm:ss"))
                                      : v.toString();
                if (!t.isEmpty())
                    patterns << t << t.left(3).toUpper() << t.toLower().mid(2, 5);
            }
        patterns.removeDuplicates();
        patterns.removeAll(QString());
        return patterns;
    };
    int checked = 0;
    auto check = [&](int from, const O& o) {
        const int expected = TestsFindDialog::findRow(grid, from, o);
        EXPECT_EQ(find(DatabasePage::dialogFind(grid, o)), expected)
            << "column " << o.column << " '" << o.pattern.toStdString() << "' match " << int(o.match) << " direction "
            << int(o.direction) << " case " << o.caseSensitive << " format " << o.useFormat << " from " << from
            << " in " << grid.locale.name().toStdString();
        ++checked;
    };
    auto checkTyped = [&](int from, int column, const QString& p) {
        // The first cell from the current one on, wrapping round, that starts with the text,
        // letter case aside.
        int typed = -1;
        for (int k = 0; k < n && typed < 0; ++k)
            if (grid.index((from + k) % n, column).data().toString().startsWith(p, Qt::CaseInsensitive))
                typed = (from + k) % n;
        EXPECT_EQ(find(DatabasePage::typedFind(grid, column, p)), typed)
            << "typed '" << p.toStdString() << "' in column " << column << " from " << from << " in "
            << grid.locale.name().toStdString();
    };
    auto checkColumns = [&](const std::function<bool(int column)>& which) {
        for (const int from : {0, n / 2 + 3}) {
            list().setCurrentRow(from);
            ASSERT_TRUE(dm().waitForReads());
            for (int column = 0; column < grid.columnCount(); ++column) {
                if (!which(column))
                    continue;
                const bool dates = column == 3 || column == 4;
                for (const QString& p : patternsOf(column)) {
                    for (const O& o : optionsFor(column, p))
                        if (dates || !o.useFormat) // other columns read the same either way
                            check(from, o);
                    checkTyped(from, column, p);
                }
            }
        }
    };
    checkColumns([](int) { return true; });
    // Registration numbers and VINs once more, each find looked up by the text index alone (the
    // rows after the current one are not looked at first), as in a list of a centre's years.
    ASSERT_TRUE(dm().db().hasTextIndex());
    dm().setFindNearRows(0);
    checkColumns([&](int column) {
        const QString f = grid.field(column);
        return f == QLatin1String("CarNumber") || f == QLatin1String("VIN");
    });
    dm().setFindNearRows(TdmMain::FindNearRows);
    // Dates as other regions write them: the formatted text.
    list().setCurrentRow(11);
    ASSERT_TRUE(dm().waitForReads());
    for (const QLocale& region : regions) {
        grid.locale = region;
        for (int column : {3, 4})
            for (const QString& p : patternsOf(column)) {
                for (const O& o : optionsFor(column, p))
                    if (o.useFormat && o.direction == TestsFindDialog::Direction::All)
                        check(11, o);
                checkTyped(11, column, p);
            }
    }
    grid.locale = QLocale::system();
    EXPECT_GT(checked, 500);
}

// A list of thousands of tests read in blocks: any row, near or far, the first and the last,
// comes in its place; the model holds a few blocks whatever was looked at; the current test
// stays current across a reopen wherever it is; a test stored after the list was opened comes
// with the next reopen, not between blocks; one stand's tests alone when the list is told so.
TEST_P(TestsList, ALargeListIsReadInBlocksAndKeepsItsCurrentTestWhereverItIs) {
    const int n = 5000, stands = 3;
    const QDateTime first(QDate(2026, 3, 1), QTime(0, 0));
    other->exec(ManyTests::insert(GetParam(), n, first, 7, stands));
    const QDate lastDay = ManyTests::timeOf(first, n, 7).date();
    select(first.date(), lastDay);
    ASSERT_TRUE(list().countKnown());
    ASSERT_EQ(list().rowCount(), n);
    // Row r is test r + 1 (stored in time order).
    QRandomGenerator random(7);
    std::vector<int> rows{0, n - 1, n / 2, B - 1, B, 3 * B - 1, 3 * B, n - B, n - B - 1, 1};
    for (int i = 0; i < 60; ++i)
        rows.push_back(int(random.bounded(n)));
    for (int r : rows) {
        EXPECT_EQ(value(r, QStringLiteral("OrderNumber")).toInt(), r + 1) << "row " << r;
        EXPECT_EQ(value(r, QStringLiteral("CarNumber")).toString(), ManyTests::carNumber(r + 1));
        EXPECT_EQ(value(r, QStringLiteral("TestDTBegin")).toDateTime(), ManyTests::timeOf(first, r + 1, 7));
        EXPECT_LE(list().heldBlocks(), TestsModel::MaxBlocks);
    }

    // The current test far down the list stays current; one stored before it moves it a row.
    list().setCurrentRow(3333);
    ASSERT_TRUE(dm().waitForReads());
    const int id = list().currentId();
    ASSERT_NE(id, 0);
    EXPECT_EQ(dm().qrTests.value(3333, QStringLiteral("OrderNumber")).toInt(), 3334);
    select(first.date(), lastDay);
    EXPECT_EQ(list().currentRow(), 3333);
    EXPECT_EQ(list().currentId(), id);
    ASSERT_EQ(db->writer.TableTestsStore(numbered(-7, first.addSecs(60), 1, 2, 0)), TestWriter::StoreResult::Stored);
    ASSERT_EQ(db->writer.TableTestsStore(numbered(-8, ManyTests::timeOf(first, 4500, 7).addSecs(60), 1, 2, 0)),
              TestWriter::StoreResult::Stored);
    // Stored after the list was opened: not in it until the next reopen, also at its end, nor
    // counted on either side of a test a find places (counted from the nearer end).
    EXPECT_EQ(value(0, QStringLiteral("OrderNumber")).toInt(), 1);
    for (const int order : {4001, 1001}) {
        TdmMain::Find later;
        later.match.field = QStringLiteral("CarNumber");
        later.match.pattern = ManyTests::carNumber(order);
        later.match.kind = TestsListSql::Match::Kind::Whole;
        later.wrap = true;
        EXPECT_EQ(find(later), order - 1);
    }
    ASSERT_TRUE(dm().TableTestsDelete(other->rows(QStringLiteral("SELECT id FROM Tests WHERE OrderNumber = -8"))
                                          .at(0)
                                          .at(0)
                                          .toInt()));
    select(first.date(), lastDay);
    EXPECT_EQ(list().rowCount(), n + 1);
    EXPECT_EQ(list().currentRow(), 3334);
    EXPECT_EQ(list().currentId(), id);
    EXPECT_EQ(value(0, QStringLiteral("OrderNumber")).toInt(), -7);
    EXPECT_EQ(value(1, QStringLiteral("OrderNumber")).toInt(), 1);
    ASSERT_TRUE(dm().TableTestsDelete(id));
    select(first.date(), lastDay);
    EXPECT_EQ(list().currentRow(), 0);
    EXPECT_EQ(list().rowCount(), n);

    // One stand's: every third test, in order.
    dm().setStand(ManyTests::serial(1));
    select(first.date(), lastDay);
    int own = 0;
    for (int k = 1; k <= n; ++k)
        own += ManyTests::standOf(k, stands) == 1 && k != 3334;
    ASSERT_EQ(list().rowCount(), own);
    for (int r : {0, own / 2, own - 1}) {
        EXPECT_EQ(value(r, QStringLiteral("KalvexSerial")).toString(), ManyTests::serial(1)) << r;
        EXPECT_EQ(ManyTests::standOf(value(r, QStringLiteral("OrderNumber")).toInt(), stands), 1) << r;
    }
}

// The index of registration numbers and VINs holds what the tests hold whoever wrote them (the
// station, or a station of an earlier release with plain statements): tests stored before it was
// made, added, changed and removed ones. A database that lost it (on SQLite its table gone and
// its triggers left, which would refuse every new test) has it made whole on connect.
TEST_P(TestsList, TheTextIndexHoldsWhatTheTestsHoldAndIsMadeWholeOnConnect) {
    const QDateTime first(QDate(2026, 3, 1), QTime(0, 0));
    other->exec(ManyTests::insert(GetParam(), 600, first, 7, 3));
    setText(100, "CarNumber", QStringLiteral("Р100РР10"));
    setText(200, "CarNumber", QStringLiteral("М300ММ30"));
    other->exec(GetParam() == Engine::SQLite ? QStringLiteral("DROP TABLE TestsText")
                                             : QStringLiteral("DROP INDEX TestsText"));
    ASSERT_TRUE(dm().DatabaseConnect(db->config));
    ASSERT_TRUE(dm().db().hasTextIndex());
    // (SQLite: the connection that dropped a full-text table keeps not knowing it once it is back.)
    other = std::make_unique<OtherConnection>(db->config);
    // Written as another release writes: a plain insert, an edit, a removal.
    other->exec(ManyTests::insert(GetParam(), 1, first.addDays(200), 1, 3));
    other->exec(QStringLiteral("UPDATE Tests SET CarNumber = 'Н555НН55', OrderNumber = 601 WHERE id = (SELECT max(id) "
                               "FROM Tests)"));
    setText(100, "CarNumber", QStringLiteral("К200КК20"));
    other->exec(QStringLiteral("DELETE FROM Tests WHERE OrderNumber = 200"));
    select(first.date(), first.addDays(200).date());
    ASSERT_EQ(list().rowCount(), 600);
    dm().setFindNearRows(0);
    auto findNumber = [&](const QString& number) {
        TdmMain::Find f;
        f.match.field = QStringLiteral("CarNumber");
        f.match.pattern = number;
        f.wrap = true;
        return find(f);
    };
    EXPECT_EQ(findNumber(QStringLiteral("н555нн55")), 599);
    EXPECT_EQ(findNumber(QStringLiteral("к200")), 99);
    EXPECT_EQ(findNumber(QStringLiteral("Р100РР10")), -1);
    EXPECT_EQ(findNumber(QStringLiteral("М300ММ30")), -1);
    const QString vin = ManyTests::vin(450);
    EXPECT_EQ(value(find([&] {
                        TdmMain::Find f;
                        f.match.field = QStringLiteral("VIN");
                        f.match.pattern = vin.toLower();
                        f.wrap = true;
                        return f;
                    }()),
                    QStringLiteral("VIN")),
              vin);
    if (GetParam() == Engine::SQLite) // its table agrees with the tests row for row
        other->exec(QStringLiteral("INSERT INTO TestsText (TestsText, rank) VALUES ('integrity-check', 1)"));
}

// The list's statements read by the page's own indexes, which a database of an earlier release
// gains on connect.
TEST_P(TestsList, TheListReadsByItsIndexesWhichAnOlderDatabaseGainsOnConnect) {
    const QStringList indexes{QStringLiteral("TestsListed"), QStringLiteral("TestsStandListed"),
                              QStringLiteral("TestsOrderNumber")};
    for (const QString& i : indexes)
        other->exec(QStringLiteral("DROP INDEX ") + i);
    TdmMain later;
    ASSERT_TRUE(later.DatabaseConnect(db->config));
    const auto names = other->rows(GetParam() == Engine::SQLite
                                       ? QStringLiteral("SELECT lower(name) FROM sqlite_master WHERE type = 'index'")
                                       : QStringLiteral("SELECT indexname FROM pg_indexes WHERE tablename = 'tests'"));
    for (const QString& i : indexes)
        EXPECT_TRUE(std::any_of(names.begin(), names.end(), [&](const QVariantList& r) { return r[0] == i.toLower(); }))
            << i.toStdString();

    using namespace TestsListSql;
    Shape s;
    s.engine = GetParam();
    s.from = QDateTime(QDate(2026, 12, 1), QTime(0, 0));
    s.to = QDateTime(QDate(2026, 12, 31), QTime(23, 59, 59));
    s.ceiling = 1000000;
    Shape stand = s;
    stand.stand = QStringLiteral("00042");
    Match m;
    m.field = QStringLiteral("CarNumber");
    m.pattern = QStringLiteral("А123");
    Shape indexed = s;
    indexed.textIndexed = true;
    indexed.from = QDateTime(QDate(2026, 1, 1), QTime(0, 0));
    const Key k{GetParam() == Engine::SQLite ? QVariant(QStringLiteral("2026-12-09T10:00:00.000"))
                                             : QVariant(QDateTime(QDate(2026, 12, 9), QTime(10, 0))),
                5};
    const struct {
        const char* what;
        Statement st;
        const char* index;
    } cases[] = {
        {"count", count(s), "testslisted"},
        {"count of a stand", count(stand), "testsstandlisted"},
        {"rows from a test", rowsFrom(s, k, false, 128, false), "testslisted"},
        {"rows of a stand before a test", rowsFrom(stand, k, false, 128, true), "testsstandlisted"},
        {"find", TestsListSql::find(s, m, Bounds{k, false, {}, true}, Direction::Down, QStringLiteral("lower(%1)")), "testslisted"},
        {"find by the text index", findIndexed(indexed, m, Bounds{}, Direction::Down, QStringLiteral("lower(%1)")),
         "teststext"},
    };
    // A year of three stands' tests for the planner to choose by, and on PostgreSQL a plan that
    // reads in the list's order where an index gives it (a few thousand tests would be sorted).
    other->exec(ManyTests::insert(GetParam(), 3000, QDateTime(QDate(2026, 6, 1), QTime(0, 0)), 180, 3));
    other->exec(QStringLiteral("ANALYZE"));
    if (GetParam() == Engine::PostgreSQL) {
        // Whether the list's indexes can serve: with none other on the test time, and no
        // whole-table reads, the planner takes them wherever their condition holds.
        other->exec(QStringLiteral("BEGIN"));
        other->exec(QStringLiteral("DROP INDEX TestsTestDTBegin"));
        other->exec(QStringLiteral("SET LOCAL enable_seqscan = off"));
        other->exec(QStringLiteral("SET LOCAL enable_sort = off"));
    }
    for (const auto& c : cases) {
        // The plan of the statement with its values written in.
        QString sql = c.st.sql;
        for (const QVariant& v : c.st.values) {
            const QString text = v.metaType() == QMetaType::fromType<QDateTime>()
                                     ? QStringLiteral("'%1'").arg(v.toDateTime().toString(
                                           GetParam() == Engine::SQLite ? QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")
                                                                        : QStringLiteral("yyyy-MM-dd HH:mm:ss")))
                                 : v.metaType() == QMetaType::fromType<QString>() ? QStringLiteral("'%1'").arg(v.toString())
                                                                                   : v.toString();
            sql.replace(sql.indexOf(QLatin1Char('?')), 1, text);
        }
        QStringList plan;
        for (const QVariantList& r : other->rows((GetParam() == Engine::SQLite ? QStringLiteral("EXPLAIN QUERY PLAN ")
                                                                              : QStringLiteral("EXPLAIN ")) +
                                                 sql))
            plan << r.last().toString();
        EXPECT_TRUE(plan.join(QLatin1Char('\n')).toLower().contains(QLatin1String(c.index)))
            << c.what << ":\n" << plan.join(QLatin1Char('\n')).toStdString();
    }
    if (GetParam() == Engine::PostgreSQL)
        other->exec(QStringLiteral("ROLLBACK"));
}

INSTANTIATE_TEST_SUITE_P(Engines, TestsList, ::testing::Values(Engine::SQLite, Engine::PostgreSQL),
                         [](const ::testing::TestParamInfo<Engine>& info) { return engineName(info.param); });

// A date-time column's text as QLocale writes it, made by each engine, for the regions' formats
// and the times where they differ most (midnight, noon, the afternoon on a 12-hour clock, one-
// digit days and months).
TEST(TestsListText, DateTimesAreWrittenByEachEngineAsTheRegionWritesThem) {
    const QDateTime times[] = {QDateTime(QDate(2026, 1, 5), QTime(0, 4)), QDateTime(QDate(2026, 12, 9), QTime(12, 0)),
                               QDateTime(QDate(2026, 7, 31), QTime(13, 59)), QDateTime(QDate(1999, 10, 1), QTime(23, 30))};
    const char* regions[] = {"C", "en_US", "ru_RU", "de_DE", "ja_JP", "ar_EG", "fa_IR", "ko_KR", "th_TH", "zh_CN"};
    for (Engine e : {Engine::SQLite, Engine::PostgreSQL}) {
        StationDatabase db(e);
        if (!db.usable())
            continue;
        OtherConnection other(db.config);
        for (const QDateTime& t : times) {
            ASSERT_EQ(db.writer.TableTestsStore(numbered(t.date().day() * 100 + t.time().hour(), t, 1, 1, 0)),
                      TestWriter::StoreResult::Stored);
        }
        for (const char* name : regions) {
            const QLocale region{QString::fromLatin1(name)};
            QString timeFormat = region.timeFormat(QLocale::LongFormat);
            timeFormat.remove(QRegularExpression(QStringLiteral("\\s*\\bt+\\b\\s*")));
            const QString date = TestsListSql::dateTimeText(QStringLiteral("TestDTBegin"),
                                                             region.dateFormat(QLocale::ShortFormat), true, false, e, region);
            const QString time =
                TestsListSql::dateTimeText(QStringLiteral("TestDTBegin"), timeFormat.trimmed(), false, true, e, region);
            ASSERT_FALSE(date.isEmpty() || time.isEmpty()) << name;
            const auto rows =
                other.rows(QStringLiteral("SELECT %1 || ' ' || %2 FROM Tests ORDER BY TestDTBegin").arg(date, time));
            QStringList got, expected;
            for (const QVariantList& r : rows)
                got << r[0].toString();
            QList<QDateTime> sorted(std::begin(times), std::end(times));
            std::sort(sorted.begin(), sorted.end());
            for (const QDateTime& t : sorted)
                expected << LocaleText::systemDateTime(t, region);
            EXPECT_EQ(got, expected) << engineName(e) << " " << name;
        }
    }
}
