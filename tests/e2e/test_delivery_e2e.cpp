// The connected station on the real things: the whole station against the simulated stand on a
// pseudo-terminal delivers every finished test to a real HTTPS server of a test authority made
// by openssl, with a bearer token from an owner-only file. What arrives is, revision for
// revision, what the station's database holds (the operator's registration number, category
// and deletion in the database page included) and valid by the schema; through each way the centre's system
// fails, polling goes on and every test arrives once it is back. The full-length faults and
// their figures are the delivery-faults harness's (scripts/delivery-faults).

#include "DatabasePage.h"
#include "DeliveryRig.h"
#include "TestsGrid.h"
#include "TestsGridModel.h"

#include <QApplication>
#include <QComboBox>

#include <gtest/gtest.h>

namespace {

// A rate the poll never falls to while it runs, even on a loaded machine (about 25 is normal).
constexpr int StillPolling = 15;

class DeliveryE2E : public ::testing::Test {
protected:
    DeliveryRig r;

    void SetUp() override {
        ASSERT_FALSE(r.rig.sim.slavePath.isEmpty());
        ASSERT_TRUE(r.start()) << "the receiver or the station did not come up";
        EXPECT_TRUE(r.rig.dialogs.messages.empty());
    }

    TfrMain& window() { return *r.rig.w; }
    TestsModel& list() { return window().dataModule().qrTests; }
    // The page reads on a thread of its own: until what was asked for has come in.
    void settle() {
        EXPECT_TRUE(window().dataModule().waitForReads()) << "a read of the page never ended";
        QCoreApplication::processEvents();
    }
    void key(int k) {
        QWidget* target = window().focusWidget() ? window().focusWidget() : &window();
        QTest::keyClick(target, static_cast<Qt::Key>(k));
        // A cell editor commits its text in a queued call.
        QCoreApplication::processEvents();
        settle();
    }
    // The listed test of this order number made current, the focus on the given column's cell.
    bool select(int32_t order, int column) {
        settle();
        for (int row = 0; row < list().rowCount(); ++row)
            if (list().value(row, QStringLiteral("OrderNumber")).toInt() == order) {
                TestsGrid& grid = *window().databasePage()->grTests;
                grid.setCurrentIndex(grid.gridModel()->index(row, column));
                settle();
                return true;
            }
        return false;
    }
    void type(const char* text) {
        for (const char* c = text; *c; ++c)
            QTest::keyClick(window().focusWidget() ? window().focusWidget() : &window(), *c);
        settle();
    }
    QJsonObject latest(int32_t order) {
        for (const auto& [id, doc] : r.received_())
            if (doc.value(QStringLiteral("orderNumber")).toInt() == order)
                return doc;
        return {};
    }
};

} // namespace

TEST_F(DeliveryE2E, EveryTestArrivesAndTheOperatorsEditsAndDeletionFollowIt) {
    ASSERT_TRUE(QTest::qWaitFor([&] { return r.rig.served().size() >= 3; }, 30000));
    ASSERT_TRUE(r.waitDelivered(20000)) << r.delivery().reason.toStdString();
    EXPECT_EQ(r.differences(), QStringList());

    // The operator types a registration number into the list, chooses another category for a
    // second test and deletes a third, while the stand goes on finishing tests.
    window().activateWindow();
    QApplication::setActiveWindow(&window());
    key(Qt::Key_F12);
    const int32_t edited = StationRig::FirstOrder, judged = StationRig::FirstOrder + 1,
                  deleted = StationRig::FirstOrder + 2;
    ASSERT_EQ(latest(judged).value(QStringLiteral("verdict")).toObject().value(QStringLiteral("category")).toString(),
              QStringLiteral("N3"))
        << "the stand's tests are of a truck";
    ASSERT_TRUE(select(edited, 1));
    type("A123BC77");
    key(Qt::Key_Return);
    ASSERT_TRUE(select(judged, TestsGridModel::ColumnCount));
    key(Qt::Key_F2);
    auto* box = qobject_cast<QComboBox*>(QApplication::focusWidget());
    ASSERT_NE(box, nullptr) << "no drop-down in the category cell";
    box->setCurrentIndex(box->findText(QStringLiteral("M1")));
    key(Qt::Key_Return);
    ASSERT_TRUE(select(deleted, 0));
    key(Qt::Key_F8);
    ASSERT_TRUE(QTest::qWaitFor([&] { return latest(deleted).value(QStringLiteral("deleted")).toBool(); }, 15000))
        << "the deletion never arrived";
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return latest(edited).value(QStringLiteral("vehicle")).toObject().value(QStringLiteral("registration")) ==
                   QStringLiteral("A123BC77");
        },
        15000))
        << "the registration number never arrived";
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return latest(judged).value(QStringLiteral("verdict")).toObject().value(QStringLiteral("category")) ==
                   QStringLiteral("M1");
        },
        15000))
        << "the category never arrived";
    for (int32_t order : {edited, judged, deleted})
        EXPECT_EQ(latest(order).value(QStringLiteral("revision")).toInt(), 2) << order;

    key(Qt::Key_F11);
    const size_t served = r.rig.served().size();
    ASSERT_TRUE(QTest::qWaitFor([&] { return r.rig.served().size() > served; }, 15000));
    ASSERT_TRUE(r.waitDelivered(20000)) << r.delivery().reason.toStdString();
    EXPECT_EQ(r.differences(), QStringList());
    EXPECT_EQ(r.invalidDocuments(), QString());
    // Only the deletion's confirmation was asked; nothing went wrong on the way.
    ASSERT_EQ(r.rig.dialogs.messages.size(), 1u);
    EXPECT_EQ(r.rig.dialogs.messages[0].title, QStringLiteral("Подтверждение удаления"));
    // Each document was sent once: no failure made the station send one again.
    EXPECT_EQ(int(r.receiver.log().filter(QStringLiteral(" PUT ")).size()), r.receiver.documentCount());
}

// Each way the centre's system fails, a few seconds each while tests finish; the same faults
// for 20 s and 30 s are the delivery-faults harness's.
TEST_F(DeliveryE2E, PollingGoesOnThroughEachFaultAndEveryTestArrivesOnceTheSystemIsBack) {
    ASSERT_TRUE(QTest::qWaitFor([&] { return !r.rig.served().empty(); }, 30000));
    for (const DeliveryRig::Fault& f : DeliveryRig::faults()) {
        SCOPED_TRACE(f.name);
        const DeliveryRig::Figures got = r.run(f, 4000, 20000);
        EXPECT_EQ(got.problems, QStringList());
        EXPECT_GE(got.lowestRate, StillPolling) << "replies per second while it lasted";
        EXPECT_TRUE(got.marked) << "the page tabs did not show the documents waiting";
        // Once per outage at most; a hang is a failure only when it ends, and the next try may
        // come before the window looks.
        EXPECT_LE(got.told, 1);
        if (std::string(f.name) != "hang") {
            EXPECT_EQ(got.told, 1);
        }
    }
    EXPECT_EQ(r.invalidDocuments(), QString());
}
