#pragma once

#include "Recording.h"

#include <QDialog>
#include <QString>

class QLabel;
class QScrollArea;

// The diagrams of a stored test's recording (F6 on the database page): one brake-force chart
// per axle, drawn by RecordingChart. A test stored without a recording says so.
class DiagramWindow : public QDialog {
    Q_OBJECT
public:
    explicit DiagramWindow(QWidget* parent = nullptr);

    // The test's recording (none: it was stored without one, or it cannot be read, why), its
    // order number and the unit of its readouts.
    void showTest(const Recording* recording, const QString& orderNumber, const QString& unit,
                  const QString& why = {});

    // The text shown instead of the charts ("Запись испытания отсутствует"), or hidden.
    QLabel* lbNone;
    QScrollArea* sbCharts;

    // Each axle's chart is this high on the screen.
    static constexpr int ChartHeight = 250;

protected:
    void resizeEvent(QResizeEvent* e) override;
    void showEvent(QShowEvent* e) override;

private:
    void fitCharts();
};
