// The recording's diagrams as the operator meets them: F6 on the database page, the fifth
// button with [Program] Diagrams=1 (and the page as it always was without), and the second
// printed page.

#include "DatabasePageFixture.h"
#include "DiagramWindow.h"
#include "ProtocolPdf.h"
#include "RecordingChart.h"
#include "SimulatedRecording.h"

#include <QPrinter>
#include <QSqlError>
#include <QProcess>
#include <QScrollArea>
#include <QToolButton>

using namespace Qt::Literals::StringLiterals;

namespace {

// A 3-axle test of the simulated stand whose recording has a lost second in it.
TestRecord recordedTest(int order, const QDateTime& time) {
    TestRecord t = makeTest(order, time, std::vector<AxleValues>(3, carAxle()));
    const StandSim::FinishedTest served = StandSim::finishedTest(11, 1, 3);
    t.recording = std::make_shared<const Recording>(simulatedRecording(served, 3, 6.0, 0, 3.2, 1000));
    return t;
}

int pdfPages(const QString& pdf) {
    QProcess p;
    p.start(u"pdfinfo"_s, {pdf});
    p.waitForFinished(30000);
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    const QRegularExpressionMatch m = QRegularExpression(u"Pages:\\s+(\\d+)"_s).match(out);
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

QString firstPageText(const QString& pdf) {
    QProcess p;
    p.start(u"pdftotext"_s, {u"-l"_s, u"1"_s, u"-bbox"_s, pdf, u"-"_s});
    p.waitForFinished(30000);
    return QString::fromUtf8(p.readAllStandardOutput()).remove(QRegularExpression(u"<head>.*</head>"_s,
                                                                                   QRegularExpression::DotMatchesEverythingOption));
}

std::unique_ptr<QPrinter> pdfPrinter(const QString& file) {
    auto p = std::make_unique<QPrinter>(QPrinter::HighResolution);
    p->setOutputFormat(QPrinter::PdfFormat);
    p->setOutputFileName(file);
    p->setResolution(600);
    p->setPageSize(QPageSize(QPageSize::A4));
    return p;
}

} // namespace

class Diagrams : public DatabasePageFixture {
protected:
    void diagramsOn() {
        writeFile(dir.filePath(u"mirvane.ini"_s), "[Program]\nDatabaseEnabled=1\nDiagrams=1\n");
    }
    void show(int order) {
        for (int r = 0; r < list().rowCount(); ++r)
            if (list().value(r, u"OrderNumber"_s).toInt() == order)
                selectCell(r, 0);
        ASSERT_EQ(shownOrder(), QString::number(order));
    }
    // Takes the recording away from a stored test, as a test an earlier release stored has none.
    void dropRecording(int order) {
        QSqlQuery q(w->dataModule().database());
        ASSERT_TRUE(q.exec(u"DELETE FROM Recordings WHERE TestID = (SELECT id FROM Tests WHERE OrderNumber = %1)"_s
                               .arg(order)))
            << q.lastError().text().toStdString();
    }
    DiagramWindow* diagram() const { return page().frDiagram; }
};

TEST_F(Diagrams, WithoutTheSettingThePageKeepsItsFourButtonsAndF6StillOpensTheDiagram) {
    storeBefore({recordedTest(41, at(8))});
    start();
    key(Qt::Key_F12);
    QToolButton* fifth = page().btDiagram;
    ASSERT_NE(fifth, nullptr);
    EXPECT_TRUE(fifth->isHidden());
    // The strip with the hidden button is the strip without it, pixel for pixel.
    const QImage with = page().pnDBButton->grab().toImage();
    delete page().btDiagram;
    page().btDiagram = nullptr;
    EXPECT_EQ(page().pnDBButton->grab().toImage(), with);

    key(Qt::Key_F6);
    ASSERT_NE(diagram(), nullptr);
    EXPECT_TRUE(diagram()->isVisible());
    EXPECT_EQ(diagram()->windowTitle(), u"Диаграмма испытания № 41"_s);
    EXPECT_TRUE(diagram()->lbNone->isHidden());
    EXPECT_FALSE(diagram()->sbCharts->isHidden());
    // One chart per axle.
    EXPECT_EQ(diagram()->sbCharts->widget()->height(), 60 + 3 * DiagramWindow::ChartHeight);
    EXPECT_TRUE(dialogs.messages.empty());
    // Kept for a look at the window.
    diagram()->resize(1000, 860);
    QApplication::processEvents();
    EXPECT_TRUE(diagram()->grab().save(QStringLiteral(MIRVANE_BINARY_DIR "/diagram-window.png")));
}

TEST_F(Diagrams, ATestWithoutARecordingSaysSoWithoutAnError) {
    storeBefore({recordedTest(42, at(8)), recordedTest(43, at(9))});
    start();
    key(Qt::Key_F12);
    dropRecording(42);
    show(42);
    key(Qt::Key_F6);
    ASSERT_NE(diagram(), nullptr);
    EXPECT_FALSE(diagram()->lbNone->isHidden());
    EXPECT_EQ(diagram()->lbNone->text(), u"Запись испытания отсутствует"_s);
    EXPECT_TRUE(diagram()->sbCharts->isHidden());
    EXPECT_TRUE(dialogs.messages.empty());
    // The next test's diagram replaces it in the same window.
    show(43);
    key(Qt::Key_F6);
    EXPECT_TRUE(diagram()->lbNone->isHidden());
    EXPECT_EQ(diagram()->windowTitle(), u"Диаграмма испытания № 43"_s);
}

TEST_F(Diagrams, WithTheSettingTheFifthButtonFollowsTheFourAndPrintingAddsTheDiagramPage) {
    diagramsOn();
    storeBefore({recordedTest(44, at(8)), recordedTest(45, at(9))});
    start();
    key(Qt::Key_F12);
    dropRecording(45);
    QToolButton* fifth = page().btDiagram;
    EXPECT_FALSE(fifth->isHidden());
    // At the window's design size the strip has no room for the whole caption: the key shows,
    // the caption is its tool tip; on a wider window (the station's is maximised) it is whole.
    for (const int width : {1163, 1600}) {
        w->resize(width, 822);
        QApplication::processEvents();
        const bool whole = fifth->x() + 129 <= page().pnDBButton->width();
        EXPECT_EQ(fifth->text(), whole ? u"F6 - Диаграмма"_s : u"F6"_s) << width;
        EXPECT_EQ(fifth->toolTip(), whole ? QString() : u"F6 - Диаграмма"_s) << width;
        EXPECT_LE(fifth->geometry().right(), page().pnDBButton->width()) << width;
        EXPECT_GT(fifth->x(), page().buttons[3]->geometry().right());
        EXPECT_EQ(fifth->y(), page().buttons[3]->y());
        EXPECT_EQ(whole, width == 1600);
        // Kept for a look at the strip.
        EXPECT_TRUE(page().pnDBButton->grab().save(QStringLiteral(MIRVANE_BINARY_DIR "/database-buttons-%1.png").arg(width)));
    }
    show(44);
    QTest::mouseClick(fifth, Qt::LeftButton);
    ASSERT_NE(diagram(), nullptr);
    EXPECT_TRUE(diagram()->isVisible());
    diagram()->close();

    // F9: a second page with the diagrams for the test with a recording, one page without.
    for (const auto& [order, pages] : {std::pair{44, 2}, std::pair{45, 1}}) {
        show(order);
        const QString file = dir.filePath(u"printed-%1.pdf"_s.arg(order));
        page().protocolPrinter = [file](QString*) { return pdfPrinter(file); };
        key(Qt::Key_F9);
        EXPECT_EQ(pdfPages(file), pages) << order;
        const ProgramRun r = mirvane({u"--station-dir"_s, dir.path(), u"--export-protocol"_s, QString::number(order),
                                      dir.filePath(u"exported.pdf"_s)});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_EQ(pdfPages(dir.filePath(u"exported.pdf"_s)), pages) << order;
    }
    // The first page stays the protocol as it was: the same text in the same places as without
    // the setting.
    show(44);
    page().setDiagrams(false);
    page().protocolPrinter = [this](QString*) { return pdfPrinter(dir.filePath(u"plain.pdf"_s)); };
    key(Qt::Key_F9);
    EXPECT_EQ(pdfPages(dir.filePath(u"plain.pdf"_s)), 1);
    EXPECT_EQ(firstPageText(dir.filePath(u"plain.pdf"_s)), firstPageText(dir.filePath(u"printed-44.pdf"_s)));
    EXPECT_GT(firstPageText(dir.filePath(u"plain.pdf"_s)).size(), 200);
}

// The charts' figures: each side's peak is its largest readout while its brake-force lamp was
// lit, which the stand's course ends at, not the weighing before it.
TEST(RecordingChart, ThePeaksAreTheBrakeForcesNotTheWeights) {
    const StandSim::FinishedTest served = StandSim::finishedTest(3, 2, 4);
    const Recording r = simulatedRecording(served, 4, 8.0);
    EXPECT_EQ(RecordingChart::axles(r), (std::vector<int>{1, 2, 3, 4}));
    for (int a = 1; a <= 4; ++a)
        for (const bool left : {true, false}) {
            const RecordingChart::Peak p = RecordingChart::peak(r, a, left);
            ASSERT_TRUE(p.found);
            EXPECT_EQ(p.value, served.axles[size_t(a - 1)][left ? 10 : 11]) << a << left;
            EXPECT_EQ(p.decimals, 0);
        }
    EXPECT_FALSE(RecordingChart::peak(r, 5, true).found);
}
