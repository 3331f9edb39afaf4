/*
 * Shows a stored test's recording as one chart per axle in a dialog that scrolls vertically, or a
 * centred message when there is no recording. showTest puts the recording, title and unit into the
 * Charts widget that the scroll area holds, and chooses between the label and the scroll area.
 * fitCharts then sizes that widget to the viewport's width, with a height set by its axles. The
 * resize and show events call fitCharts again because the viewport's width changes with them.
 */
#include "DiagramWindow.h"

#include "BrowserFonts.h"
#include "RecordingChart.h"

#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// The charts, as high as their axles need; as wide as the window.
class Charts : public QWidget {
public:
    Recording recording;
    QString title;
    QString unit;

    void fit(int width) {
        // The height is 60 pixels plus one ChartHeight per axle; for example, 3 axles give 60 + 3
        // × 250 = 810 pixels.
        const int n = int(RecordingChart::axles(recording).size());
        resize(width, 60 + n * DiagramWindow::ChartHeight);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), Qt::white);
        // The charts are drawn into the widget's rectangle inset by 10 pixels left and right and 8
        // top and bottom.
        RecordingChart::drawAll(p, QRectF(rect()).adjusted(10, 8, -10, -8), recording, title, unit, 1.0);
    }
};

} // namespace

DiagramWindow::DiagramWindow(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("frDiagram"));
    setWindowTitle(QStringLiteral("Диаграмма испытания"));
    setFont(BrowserFonts::pixels(11));
    resize(1000, 760);
    lbNone = new QLabel;
    lbNone->setObjectName(QStringLiteral("lbNone"));
    lbNone->setAlignment(Qt::AlignCenter);
    lbNone->setFont(BrowserFonts::pixels(15, true));
    sbCharts = new QScrollArea;
    sbCharts->setObjectName(QStringLiteral("sbCharts"));
    sbCharts->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // fit sets the widget's size, so the scroll area must not stretch it to the viewport; a tall
    // widget then scrolls vertically.
    sbCharts->setWidgetResizable(false);
    sbCharts->setWidget(new Charts);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lbNone);
    layout->addWidget(sbCharts);
}

void DiagramWindow::showTest(const Recording* recording, const QString& orderNumber, const QString& unit,
                             const QString& why) {
    setWindowTitle(QStringLiteral("Диаграмма испытания № ") + orderNumber);
    // A null pointer and an empty recording both show the message instead of the charts.
    const bool has = recording && !recording->empty();
    lbNone->setVisible(!has);
    sbCharts->setVisible(has);
    // An empty why means the test was stored without a recording; otherwise the reason the
    // recording could not be read follows on a second line.
    lbNone->setText(why.isEmpty() ? QStringLiteral("Запись испытания отсутствует")
                                  : QStringLiteral("Запись испытания не может быть прочитана.\n") + why);
    auto* charts = static_cast<Charts*>(sbCharts->widget());
    // Without a recording, an empty one replaces the previous test's, so its charts are not left
    // behind.
    charts->recording = has ? *recording : Recording();
    charts->title = QStringLiteral("Испытание № %1: тормозные силы по осям").arg(orderNumber);
    charts->unit = unit;
    // The new recording may have a different number of axles, so the height is fitted again.
    fitCharts();
    charts->update();
}

void DiagramWindow::fitCharts() {
    static_cast<Charts*>(sbCharts->widget())->fit(sbCharts->viewport()->width());
}

void DiagramWindow::resizeEvent(QResizeEvent* e) {
    QDialog::resizeEvent(e);
    fitCharts();
}

void DiagramWindow::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    // The viewport's width is only final once the dialog is shown.
    fitCharts();
}
