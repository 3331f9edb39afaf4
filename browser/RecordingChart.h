#pragma once

#include "Recording.h"

#include <QRectF>
#include <QString>

#include <vector>

class QPainter;

// A test's recording drawn as brake-force diagrams, with QPainter, the same on the screen and
// on paper: one chart per axle (by the stand's axle register), the left and right readouts
// against the seconds of the test (scaled by the decimals register), the phases in which the
// "Тормозная сила" and "Овальность" lamps were lit shaded, each side's largest brake force
// marked, and below it the axle's imbalance (the difference of the two sides in percent of
// the larger) while the brake force was measured. Replies that never came are left as gaps.
namespace RecordingChart {

// Lamp bits of the indicator words that the charts show.
constexpr uint16_t BrakeForceLamp = 0x01;
constexpr uint16_t OvalityLamp = 0x02;

// The axle numbers the recording holds replies of, ascending.
std::vector<int> axles(const Recording& r);

// One side's largest readout of an axle while its brake-force lamp was lit (over all of the
// axle's replies when it never was), as the raw register value; none without any readout.
struct Peak {
    bool found = false;
    int value = 0;     // signed readout as the register holds it
    int decimals = 0;  // of that reply
    uint32_t tMs = 0;
};
Peak peak(const Recording& r, int axle, bool left);

// Draws the chart of one axle into area. px: device pixels per screen pixel (1 on the screen,
// the printer's dots per inch / 96 on paper); unit: the readouts' unit ("кг", "kN").
void drawAxle(QPainter& p, const QRectF& area, const Recording& r, int axle, const QString& unit, double px);

// Every axle's chart stacked in area under a title line.
void drawAll(QPainter& p, const QRectF& area, const Recording& r, const QString& title, const QString& unit,
             double px);

// A printed page of diagrams: every axle's chart within the page's margin (the first page's
// 100 device pixels), under the title "Диаграммы испытания № N".
void drawPage(QPainter& p, const QRectF& page, double dotsPerInch, const Recording& r, const QString& orderNumber,
              const QString& unit);

} // namespace RecordingChart
