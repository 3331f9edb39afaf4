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
    for (const int from : {0, n / 2 + 3}) {
        list().setCurrentRow(from);
        ASSERT_TRUE(dm().waitForReads());
        for (int column = 0; column < grid.columnCount(); ++column) {
            const bool dates = column == 3 || column == 4;
            for (const QString& p : patternsOf(column)) {
                for (const O& o : optionsFor(column, p))
                    if (dates || !o.useFormat) // other columns read the same either way
                        check(from, o);
                checkTyped(from, column, p);
            }
        }
    }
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
    // Stored after the list was opened: not in it until the next reopen, also at its end.
    EXPECT_EQ(value(0, QStringLiteral("OrderNumber")).toInt(), 1);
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

namespace {

// The page of stand 1 of three sharing a PostgreSQL database, driven as the operator drives it.
class CentrePage {
public:
    explicit CentrePage(StationDatabase& db) : db_(db), page(db.dm, dialogs) {
        page.resize(1280, 760);
        page.show();
        settings.KalvexSerial = ManyTests::serial(1);
    }
    // Until what was asked for has come in and is painted (painting asks for the rows shown).
    void settle() {
        for (int i = 0; i < 3; ++i) {
            EXPECT_TRUE(db_.dm.waitForReads()) << "a read of the page never ended";
            page.grTests->viewport()->repaint();
            QCoreApplication::processEvents();
        }
    }
    void listStand(const char* mode) {
        settings.ListStand = QString::fromLatin1(mode);
        page.setListStand(settings, Engine::PostgreSQL);
    }
    void key(Qt::Key k, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QTest::keyClick(page.grTests, k, mods);
        settle();
    }
    void typeIn(int column, const char* text) {
        page.grTests->setCurrentIndex(page.grTests->model()->index(page.grTests->currentIndex().row(), column));
        settle();
        page.grTests->endIncrementalSearch();
        QTest::keyClicks(page.grTests, QString::fromUtf8(text));
        settle();
    }
    // F7: the pattern looked for in a column over the whole list; each click of "find next"
    // gives the row then current.
    std::vector<int> find(int column, const QString& pattern, int clicks) {
        std::vector<int> rows;
        dialogs.onExec = [&](QDialog& d) {
            auto& f = static_cast<TestsFindDialog&>(d);
            f.edPattern->setText(pattern);
            f.cbColumn->setCurrentIndex(column);
            f.cbMatch->setCurrentIndex(0);
            f.rbAll->setChecked(true);
            for (int i = 0; i < clicks; ++i) {
                QTest::mouseClick(f.btFindNext, Qt::LeftButton);
                settle();
                rows.push_back(db_.dm.qrTests.currentRow());
            }
            return int(QDialog::Rejected);
        };
        page.findTest();
        return rows;
    }
    QString cell(int row, int column) const {
        return page.grTests->model()->index(row, column).data().toString();
    }
    QString shownOrder() const { return page.sbInfo->isHidden() ? QString() : page.info->lbOrderNumber->text(); }
    int currentOrder() const {
        return db_.dm.qrTests.value(db_.dm.qrTests.currentRow(), QStringLiteral("OrderNumber")).toInt();
    }
    // The grid's last row painted in its viewport.
    int lastRowShown() const {
        return page.grTests->rowAt(page.grTests->viewport()->height() - 2);
    }

    StationDatabase& db_;
    RecordingDialogs dialogs; // before the page, which asks through it
    Settings settings;
    DatabasePage page;
};

} // namespace

// A centre's database shared by three stands, on PostgreSQL, holding many blocks' worth of each
// stand's tests: stand 1's page lists its own tests by default and every stand's with
// ListStand=all, the stand's serial then shown first; the grid goes to the end, F7's find and
// type-ahead reach tests in blocks never read, and the record view follows the current test.
TEST(CentrePage, ListsThisStandsTestsOrEveryStandsAndFindsAndScrollsOverThemAll) {
    StationDatabase db(Engine::PostgreSQL);
    if (!db.usable())
        GTEST_SKIP() << db.unavailable.toStdString();
    OtherConnection other(db.config);
    const int n = 3000, stands = 3, own = n / stands;
    const QDateTime first(QDate(2026, 3, 1), QTime(0, 0));
    other.exec(ManyTests::insert(Engine::PostgreSQL, n, first, 7, stands));
    // One registration number on a test of this stand's and on one of another's, far down.
    other.exec(QStringLiteral("UPDATE Tests SET CarNumber = 'О001ОО01' WHERE OrderNumber IN (2500, 2999)"));
    ASSERT_EQ(ManyTests::standOf(2500, stands), 1);
    ASSERT_EQ(ManyTests::standOf(2999, stands), 2);
    // Row r of stand 1's list is test 3r + 1.
    auto ownRow = [](int order) { return (order - 1) / 3; };

    CentrePage p(db);
    p.listStand("");
    p.page.setRange(first, ManyTests::timeOf(first, n, 7));
    p.settle();
    TestsModel& list = db.dm.qrTests;
    ASSERT_EQ(list.rowCount(), own);
    ASSERT_EQ(p.page.grTests->model()->columnCount(), TestsGridModel::ColumnCount);
    EXPECT_EQ(p.page.grTests->model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Номер испытания"));
    EXPECT_EQ(p.cell(0, 0), QStringLiteral("1"));
    EXPECT_EQ(p.shownOrder(), QStringLiteral("1"));

    const struct {
        const char* what;
        std::function<void()> act;
        int row;
        int order;
    } ownCases[] = {
        {"Ctrl+End", [&] { p.key(Qt::Key_End, Qt::ControlModifier); }, own - 1, 2998},
        {"Ctrl+Home", [&] { p.key(Qt::Key_Home, Qt::ControlModifier); }, 0, 1},
        {"F7 from the top", [&] { p.find(1, QStringLiteral("о001оо"), 1); }, ownRow(2500), 2500},
        {"type-ahead in the order number", [&] { p.typeIn(0, "2995"); }, ownRow(2995), 2995},
        {"Page Up", [&] { p.key(Qt::Key_PageUp); }, -1, 0},
    };
    for (const auto& c : ownCases) {
        SCOPED_TRACE(c.what);
        c.act();
        if (c.row >= 0) {
            EXPECT_EQ(list.currentRow(), c.row);
            EXPECT_EQ(p.currentOrder(), c.order);
        }
        // Whatever row is current, the grid and the record view show it from the database.
        const int row = list.currentRow();
        EXPECT_EQ(p.cell(row, 0).toInt(), p.currentOrder());
        EXPECT_EQ(p.shownOrder().toInt(), p.currentOrder());
        EXPECT_EQ(p.page.info->lbKalvexSerial->text(), ManyTests::serial(1));
        EXPECT_EQ(ManyTests::standOf(p.currentOrder(), stands), 1);
        EXPECT_EQ(p.cell(p.lastRowShown(), 0).toInt(), 3 * p.lastRowShown() + 1);
        EXPECT_LE(list.heldBlocks(), TestsModel::MaxBlocks);
    }
    EXPECT_NE(p.page.info->lbCarNumber->text(), QStringLiteral("О001ОО01"));
    p.find(1, QStringLiteral("О001ОО01"), 1);
    EXPECT_EQ(p.currentOrder(), 2500) << "another stand's test with the number is not in this list";
    EXPECT_EQ(p.page.info->lbCarNumber->text(), QStringLiteral("О001ОО01"));

    // Every stand's: the stand's serial first, the current test kept.
    p.listStand("all");
    p.page.refresh();
    p.settle();
    ASSERT_EQ(list.rowCount(), n);
    ASSERT_EQ(p.page.grTests->model()->columnCount(), TestsGridModel::ColumnCount + 1);
    EXPECT_EQ(p.page.grTests->model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Заводской № стенда"));
    EXPECT_EQ(list.currentRow(), 2499);
    EXPECT_EQ(p.shownOrder(), QStringLiteral("2500"));
    auto at = [&] { return std::vector<int>{list.currentRow()}; };
    const struct {
        const char* what;
        std::function<std::vector<int>()> act;
        std::vector<int> rows; // current after each step, row r being test r + 1
    } allCases[] = {
        {"Ctrl+End", [&] { p.key(Qt::Key_End, Qt::ControlModifier); return at(); }, {n - 1}},
        // From the last test round to the first with the number, then on to the next.
        {"F7 round from the end, and on", [&] { return p.find(2, QStringLiteral("О001ОО01"), 2); }, {2499, 2998}},
        {"Ctrl+End again", [&] { p.key(Qt::Key_End, Qt::ControlModifier); return at(); }, {n - 1}},
        // From the last test (stand 0's) round to stand 1's first.
        {"type-ahead in the stand's serial", [&] { p.typeIn(0, "00041"); return at(); }, {0}},
    };
    for (const auto& c : allCases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.act(), c.rows);
        const int row = list.currentRow();
        EXPECT_EQ(p.currentOrder(), row + 1);
        EXPECT_EQ(p.cell(row, 1).toInt(), row + 1);
        EXPECT_EQ(p.cell(row, 0), ManyTests::serial(ManyTests::standOf(row + 1, stands)));
        EXPECT_EQ(p.shownOrder().toInt(), row + 1);
        EXPECT_EQ(p.page.info->lbKalvexSerial->text(), ManyTests::serial(ManyTests::standOf(row + 1, stands)));
        EXPECT_EQ(p.cell(p.lastRowShown(), 1).toInt(), p.lastRowShown() + 1);
        EXPECT_LE(list.heldBlocks(), TestsModel::MaxBlocks);
    }
    EXPECT_TRUE(p.dialogs.messages.empty());
}
