// The database page of a stand sharing a centre's PostgreSQL database of a million tests, driven
// as the operator drives it. A program of its own: filling the database takes a while and much
// of the machine, and the tests that measure a rate run with nothing beside them.

#include "DatabasePage.h"
#include "ManyTests.h"
#include "RecordView.h"
#include "ResultsSupport.h"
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
#include <QScrollArea>
#include <QTest>

#include <functional>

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

// A centre's database shared by three stands, on PostgreSQL, a million tests: stand 1's page lists its own tests by default and every stand's with
// ListStand=all, the stand's serial then shown first; the grid goes to the end, F7's find and
// type-ahead reach tests in blocks never read, and the record view follows the current test.
TEST(CentrePage, ListsThisStandsTestsOrEveryStandsAndFindsAndScrollsOverThemAll) {
    StationDatabase db(Engine::PostgreSQL);
    if (!db.usable())
        GTEST_SKIP() << db.unavailable.toStdString();
    OtherConnection other(db.config);
    const int n = 1000000, stands = 3;
    const int own = (n + 2) / stands, ownLast = n - (n - 1) % stands; // tests 1, 4, 7, ...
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
        {"Ctrl+End", [&] { p.key(Qt::Key_End, Qt::ControlModifier); }, own - 1, ownLast},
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
        // From the last test (stand 1's, test 1 000 000) round to stand 0's first (test 3).
        {"type-ahead in the stand's serial", [&] { p.typeIn(0, "00040"); return at(); }, {2}},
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
