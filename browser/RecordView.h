#pragma once

#include "LocaleText.h"
#include "Verdict.h"

#include <QLocale>
#include <QWidget>

#include <array>
#include <vector>

class Panel;
class QLabel;
class SqlRowsModel;

// The selected test as a brake-test protocol: a gapless stack of panels (header, service-brake
// title, one panel per axle, parking-brake title, the axles' parking-brake rows, totals,
// specific forces, and, when the test has a verdict, its judgement against the centre's
// limits). Every panel and label carries the print tag, so that printing reproduces what is
// shown here.
class RecordView : public QWidget {
    Q_OBJECT
public:
    static constexpr int PrintTag = 180;
    static constexpr int MaxAxles = 9;
    static constexpr uint16_t NoValue = 65535;

    explicit RecordView(QWidget* parent = nullptr);

    // Numbers and dates follow the system's regional format.
    QLocale locale = QLocale::system();

    // Fills the view from row `row` of the test list and the axle rows of that test (at most
    // nine are shown). A test without axle rows shows its header and empty sections. With a
    // verdict, its panel closes the stack and the figures that failed are drawn in red.
    void ShowInfo(const SqlRowsModel& tests, int row, const SqlRowsModel& axles, const Verdict* verdict = nullptr);

    // The height of the stack as last laid out.
    int stackHeight() const { return stackHeight_; }

    // One row of value labels: the caption and the left, right, sum and unevenness values.
    struct ValueRow {
        QLabel* Name;
        QLabel* L;
        QLabel* R;
        QLabel* Sum;
        QLabel* N;
    };
    enum AxleRowIndex { Weight, Resist, Ovality, BrakeWork, Pedal };
    struct AxlePanel {
        Panel* panel;
        QLabel* title;
        std::array<QLabel*, 4> headings; // shown on the first axle only
        std::array<ValueRow, 5> rows;    // Weight, Resist, Ovality, BrakeWork, Pedal
    };
    struct StopRow {
        Panel* panel;
        ValueRow labels;
    };

    Panel* pnInfoMain;
    QLabel* lbOrderNumber;
    QLabel* lbTestDate;
    QLabel* lbTestTimeBegin;
    QLabel* lbKalvexType;
    QLabel* lbKalvexSerial;
    QLabel* lbSoftwareVersion;
    QLabel* lbKalvexID;
    QLabel* lbVerificationDate;
    QLabel* lbCarType;
    QLabel* lbCarNumber;
    QLabel* lbVIN;

    Panel* pnBrakeWorkInfo;
    std::array<AxlePanel, MaxAxles> pnAxle;
    Panel* pnBrakeStopInfo;
    std::array<StopRow, MaxAxles> pnAxleStop;

    Panel* pnSum;
    QLabel* lbWeightName;
    QLabel* lbWeightData;
    QLabel* lbBrakeWorkTotalName;
    QLabel* lbBrakeWorkTotalData;
    QLabel* lbBrakeStopTotalName;
    QLabel* lbBrakeStopTotalData;

    Panel* pnEfficiency;
    QLabel* lbBrakeWorkEfficiencyData;
    QLabel* lbBrakeStopEfficiencyData;

    // Right edges of the value columns within a panel.
    static constexpr int RightL = 206;
    static constexpr int RightR = 258;
    static constexpr int RightSum = 322;
    static constexpr int RightN = 390;

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    // The parts of the stack, built top to bottom: the order of creation is the order in which
    // the panels are found and printed.
    void buildHeader();
    void buildAxlePanels();
    void buildParkingBrake();
    void buildTotals();
    void buildEfficiencies();

    // Filling the parts; those below the header place their panels from the top `y` and return
    // the top of the next part.
    void showHeader(const SqlRowsModel& tests, int row);
    int showAxles(const SqlRowsModel& axles, int count, const LocaleText::Unit& unit, int y);
    void showAxleRows(AxlePanel& axlePanel, const SqlRowsModel& axles, int axle,
                      const LocaleText::Unit& unit);
    int showParkingBrake(const SqlRowsModel& axles, int count, const LocaleText::Unit& unit, int y);
    int showTotals(const SqlRowsModel& tests, int row, const LocaleText::Unit& unit, int y);
    int showEfficiencies(const SqlRowsModel& tests, int row, int y);
    int showVerdict(const Verdict* verdict, int y);
    // A verdict's row of labels: the item, its value, its limit and whether it met it.
    QLabel* verdictLabel(int i, int x, int y, int fontHeight, bool bold = false);
    void markFailures(const Verdict* verdict);
    QString format(qint64 value, const LocaleText::Unit& unit) const;

    Panel* panel(const QString& name, int height);
    QLabel* label(QWidget* parent, const QString& name, int x, int y, int fontHeight, bool bold = false,
                  const QString& text = {});
    QLabel* value(QWidget* parent, const QString& name, int right, int y, int fontHeight = 11);
    ValueRow valueRow(QWidget* parent, const QString& prefix, int y, int nameY, int nameFont);
    void spanPanels();

    int stackHeight_ = 0;
    // The verdict's panel and its labels, made when a test first has a verdict: a station
    // without limits has none of them.
    Panel* pnVerdict = nullptr;
    std::vector<QLabel*> verdictLabels_;
};

// Sets the text of a right-aligned value label: its right edge stays where it was.
void setRightAligned(QLabel* label, const QString& text);
