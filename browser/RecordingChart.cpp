/*
 * Draws a test recording's brake-force charts with a QPainter, scaling every size by px so that
 * the same code draws on the screen and on a printer page. drawPage paints the page white and
 * hands the area inside its margin to drawAll. drawAll writes a title and a key to the shading,
 * then divides the remaining height equally among the axles that axles() finds, and drawAxle draws
 * each one. measuring, ofAxle and spanOf decide which replies belong to an axle: if any reply
 * reports state 2, only state-2 replies count. readout turns raw register words into values.
 */
#include "RecordingChart.h"

#include "BrowserFonts.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <optional>
#include <set>

namespace RecordingChart {

namespace {

using namespace StandRegisters::Routine;

// A readout word equal to this value means the reply carried no value. readout returns no value
// for it, peak skips it and the curves break at it.
constexpr uint16_t NoReadout = 0x8000;
const QColor LeftColour(0x1f, 0x4e, 0x9a);
const QColor RightColour(0xb0, 0x30, 0x20);
const QColor ImbalanceColour(0x20, 0x80, 0x30);
const QColor BrakeShade(0xff, 0xe0, 0xd8);
const QColor OvalityShade(0xd8, 0xe8, 0xff);
const QColor GapShade(0xe4, 0xe4, 0xe4);
const QColor GridColour(0xd0, 0xd0, 0xd0);

// The word is read as signed and divided by ten to the power of the reply's decimals register. For
// example, raw 1234 with decimals 2 gives 12.34. Decimals are clamped to 0..4, so an out-of-range
// register cannot give a huge divisor.
std::optional<double> readout(const RecordedReply& r, int word) {
    const uint16_t raw = r.words[size_t(word)];
    if (raw == NoReadout)
        return std::nullopt;
    const int decimals = std::clamp<int>(r.words[Decimals], 0, 4);
    return int16_t(raw) / std::pow(10.0, decimals);
}

// Each tile holds one diagonal line, and the brush repeats the tile into a hatching. At px 1 a
// cell is 8 pixels; at 600 dpi (px 6.25) it is 50. It is never smaller than 6.
QBrush ovalityBrush(double px) {
    // A hatching as fine on paper as on the screen.
    const int cell = std::max(6, int(std::lround(8 * px)));
    QImage tile(cell, cell, QImage::Format_ARGB32_Premultiplied);
    tile.fill(Qt::transparent);
    QPainter t(&tile);
    t.setPen(QPen(OvalityShade.darker(118), std::max(1.0, 0.7 * px)));
    t.drawLine(0, cell, cell, 0);
    t.end();
    return QBrush(tile);
}

// True when the given lamp bit is set in that side's indicator word.
bool lit(const RecordedReply& r, int lampsWord, uint16_t bit) {
    return r.words[size_t(lampsWord)] & bit;
}

// The brake-force phase counts as lit if either side's lamp is on.
bool brakeLit(const RecordedReply& r) {
    return lit(r, LeftLamps, BrakeForceLamp) || lit(r, RightLamps, BrakeForceLamp);
}

// A step of 1, 2 or 5 times a power of ten that divides span into about `parts`.
double niceStep(double span, int parts) {
    if (span <= 0)
        return 1;
    // Example: span 37 in 4 parts gives raw 9.25 and magnitude 1. That is above 5, so the step is
    // 10. A span of 0.3 gives raw 0.075 and magnitude 0.01, so the step is 0.1.
    const double raw = span / parts;
    const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (raw <= m * magnitude)
            return m * magnitude;
    return 10 * magnitude;
}

QString numberText(double v, double step) {
    // A step below 1 gets enough decimals to show it, capped at 3. Step 0.05 gives ceil(1.3),
    // which is 2 decimals.
    const int decimals = step >= 1 ? 0 : std::min(3, int(std::ceil(-std::log10(step))));
    return QString::number(v, 'f', decimals);
}

// While the stand measures (its state 2) the axle register names the axle on the rollers; the
// replies before the start and after the results name whatever the stand shows then. A stand
// that never reports measuring has all its replies charted.
bool measuring(const Recording& r) {
    for (const RecordedReply& reply : r.replies)
        if (reply.words[State] == 2)
            return true;
    return false;
}

// A reply belongs to an axle when its axle register matches. When only measuring replies count,
// its state must also be 2.
bool ofAxle(const RecordedReply& reply, int axle, bool onlyMeasuring) {
    return reply.words[Axle] == axle && (!onlyMeasuring || reply.words[State] == 2);
}

// The index range [first, last] of an axle's replies; the recording keeps them in time order.
struct Span {
    size_t first = 0, last = 0;
    bool any = false;
};
// Replies of other axles that fall between first and last stay inside the range, so callers test
// each index again with ofAxle. If nothing matches, any stays false and first and last stay 0.
Span spanOf(const Recording& r, int axle, bool onlyMeasuring) {
    Span s;
    for (size_t i = 0; i < r.replies.size(); ++i)
        if (ofAxle(r.replies[i], axle, onlyMeasuring)) {
            if (!s.any)
                s.first = i;
            s.last = i;
            s.any = true;
        }
    return s;
}

} // namespace

std::vector<int> axles(const Recording& r) {
    const bool onlyMeasuring = measuring(r);
    // The set drops duplicate axle numbers and keeps them ascending. An empty recording gives an
    // empty list.
    std::set<int> found;
    for (const RecordedReply& reply : r.replies)
        if (!onlyMeasuring || reply.words[State] == 2)
            found.insert(reply.words[Axle]);
    return {found.begin(), found.end()};
}

Peak peak(const Recording& r, int axle, bool left) {
    const int word = left ? LeftReadout : RightReadout;
    const int lamps = left ? LeftLamps : RightLamps;
    const bool onlyMeasuring = measuring(r);
    // Two maxima are kept: over every readout of the axle (any), and over replies with that side's
    // brake-force lamp lit (best). best is preferred. Because the comparison is strict, ties keep
    // the earlier reply.
    Peak best, any;
    for (const RecordedReply& reply : r.replies) {
        if (!ofAxle(reply, axle, onlyMeasuring) || reply.words[size_t(word)] == NoReadout)
            continue;
        const int v = int16_t(reply.words[size_t(word)]);
        const Peak here{true, v, std::clamp<int>(reply.words[Decimals], 0, 4), reply.tMs};
        if (!any.found || v > any.value)
            any = here;
        if (lit(reply, lamps, BrakeForceLamp) && (!best.found || v > best.value))
            best = here;
    }
    return best.found ? best : any;
}

void drawAxle(QPainter& p, const QRectF& area, const Recording& r, int axle, const QString& unit, double px) {
    // save and restore keep the caller's pen, font and brush unchanged. Every early return must
    // restore too.
    p.save();
    const QFont font = BrowserFonts::pixels(std::max(1, int(std::lround(11 * px))));
    const QFont bold = BrowserFonts::pixels(std::max(1, int(std::lround(12 * px))), true);
    const QFontMetricsF fm(font, p.device());
    const bool onlyMeasuring = measuring(r);
    const Span s = spanOf(r, axle, onlyMeasuring);

    // Title, then the plot: forces above, the imbalance in a strip below.
    p.setFont(bold);
    p.setPen(Qt::black);
    const double titleH = QFontMetricsF(bold, p.device()).height() * 1.3;
    p.drawText(QRectF(area.left(), area.top(), area.width(), titleH), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("Ось %1, %2").arg(axle).arg(unit));
    // The left margin fits a five-digit scale label, and the right margin fits the strip's "100 %"
    // labels.
    const double left = area.left() + fm.horizontalAdvance(QStringLiteral("00000.0")) + 6 * px;
    const double right = area.right() - fm.horizontalAdvance(QStringLiteral("100 %")) - 6 * px;
    const double bottomLabels = fm.height() * 1.4;
    // Room for the top scale label, which is centred on the plot's top edge.
    const double top = area.top() + titleH + fm.height() * 0.5;
    const double plotBottom = area.bottom() - bottomLabels;
    // The imbalance strip takes 24% of the plot height. The forces plot takes the rest, less a
    // 4-pixel gap.
    const double stripH = (plotBottom - top) * 0.24;
    const QRectF forces(left, top, right - left, plotBottom - top - stripH - 4 * px);
    const QRectF strip(left, plotBottom - stripH, right - left, stripH);
    // With no replies for this axle, or an area too small, only the title is drawn.
    if (!s.any || forces.height() <= 0 || forces.width() <= 0) {
        p.restore();
        return;
    }

    // The scales: seconds of the test, the forces from 0 (or the least) to the largest.
    // An axle whose first reply came after a lost link shows the gap before it.
    const double t0 = r.replies[r.gapBefore(s.first) ? s.first - 1 : s.first].tMs / 1000.0;
    // The span is at least 0.1 s, so X never divides by zero when the axle has a single reply.
    const double t1 = std::max(t0 + 0.1, r.replies[s.last].tMs / 1000.0);
    // Starting both at 0 keeps zero on the force axis even when every readout is positive.
    double lo = 0, hi = 0;
    for (size_t i = s.first; i <= s.last; ++i) {
        const RecordedReply& reply = r.replies[i];
        if (!ofAxle(reply, axle, onlyMeasuring))
            continue;
        for (int w : {int(LeftReadout), int(RightReadout)})
            if (const auto v = readout(reply, w)) {
                lo = std::min(lo, *v);
                hi = std::max(hi, *v);
            }
    }
    // Example: readouts from 0 to 37 give step 10, lo 0 and hi ceil(39.96 / 10) × 10 = 40, leaving
    // 8% headroom. The 1e-3 floor keeps niceStep's logarithm defined, and hi stays at least one
    // step above lo so Y never divides by zero.
    const double yStep = niceStep(std::max(hi - lo, 1e-3), 4);
    lo = std::floor(lo / yStep) * yStep;
    hi = std::max(lo + yStep, std::ceil(hi * 1.08 / yStep) * yStep);
    // X maps seconds across the plot. Y puts lo at the bottom and hi at the top. Yn maps 0–100% up
    // the strip.
    auto X = [&](double t) { return forces.left() + (t - t0) / (t1 - t0) * forces.width(); };
    auto Y = [&](double v) { return forces.bottom() - (v - lo) / (hi - lo) * forces.height(); };
    auto Yn = [&](double percent) { return strip.bottom() - percent / 100.0 * strip.height(); };

    // Phases and gaps, as bands over both plots.
    for (size_t i = s.first; i <= s.last; ++i) {
        const RecordedReply& reply = r.replies[i];
        // A band runs from the previous reply's time to this one. It is drawn only when the
        // previous reply is also this axle's, or when a gap lies between them. Index 0 has no
        // predecessor, so it is skipped.
        if (i == 0 || !ofAxle(reply, axle, onlyMeasuring) ||
            (!ofAxle(r.replies[i - 1], axle, onlyMeasuring) && !r.gapBefore(i)))
            continue;
        const QRectF band(QPointF(X(r.replies[i - 1].tMs / 1000.0), forces.top()),
                          QPointF(X(reply.tMs / 1000.0), strip.bottom()));
        // A gap band is grey only. Otherwise the brake shade is filled first and the ovality
        // hatching is laid over it.
        if (r.gapBefore(i)) {
            p.fillRect(band, GapShade);
            continue;
        }
        if (brakeLit(reply))
            p.fillRect(band, BrakeShade);
        // The ovality is measured while the brake is applied: its phase is hatched over.
        if (lit(reply, LeftLamps, OvalityLamp) || lit(reply, RightLamps, OvalityLamp))
            p.fillRect(band, ovalityBrush(px));
    }

    // Grid and scales.
    p.setFont(font);
    p.setPen(QPen(GridColour, std::max(1.0, 0.5 * px)));
    // The time axis gets about 8 intervals, starting at the first multiple of the step at or after
    // t0. The 1e-9 tolerance keeps the last tick despite rounding in the repeated additions.
    const double tStep = niceStep(t1 - t0, 8);
    for (double t = std::ceil(t0 / tStep) * tStep; t <= t1 + 1e-9; t += tStep) {
        p.setPen(QPen(GridColour, std::max(1.0, 0.5 * px)));
        p.drawLine(QPointF(X(t), forces.top()), QPointF(X(t), strip.bottom()));
        // The right end keeps its room for the axis' name.
        if (X(t) > forces.right() - 30 * px)
            continue;
        p.setPen(Qt::black);
        p.drawText(QRectF(X(t) - 40 * px, strip.bottom() + 2 * px, 80 * px, bottomLabels), Qt::AlignHCenter | Qt::AlignTop,
                   numberText(t, tStep));
    }
    // lo is a multiple of yStep, so every force line falls on a round value.
    for (double v = lo; v <= hi + 1e-9; v += yStep) {
        p.setPen(QPen(GridColour, std::max(1.0, 0.5 * px)));
        p.drawLine(QPointF(forces.left(), Y(v)), QPointF(forces.right(), Y(v)));
        p.setPen(Qt::black);
        p.drawText(QRectF(area.left(), Y(v) - fm.height() / 2, left - area.left() - 4 * px, fm.height()),
                   Qt::AlignRight | Qt::AlignVCenter, numberText(v, yStep));
    }
    for (int percent : {0, 50, 100}) {
        p.setPen(QPen(GridColour, std::max(1.0, 0.5 * px)));
        p.drawLine(QPointF(strip.left(), Yn(percent)), QPointF(strip.right(), Yn(percent)));
        p.setPen(Qt::black);
        p.drawText(QRectF(strip.right() + 4 * px, Yn(percent) - fm.height() / 2, area.right() - strip.right(), fm.height()),
                   Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("%1 %").arg(percent));
    }
    p.setPen(QPen(Qt::black, std::max(1.0, 0.8 * px)));
    p.setBrush(Qt::NoBrush);
    p.drawRect(forces);
    p.drawRect(strip);

    // The two readouts and the imbalance, broken where a reply is missing or has no value.
    p.setRenderHint(QPainter::Antialiasing, true);
    // Each curve is one path. A missing value, or a reply of another axle, lifts the pen. A reply
    // after a gap starts a new subpath at its own point, so no line crosses a gap.
    auto curve = [&](auto value, const QColor& colour, auto y) {
        QPainterPath path;
        bool pen = false;
        for (size_t i = s.first; i <= s.last; ++i) {
            const RecordedReply& reply = r.replies[i];
            const std::optional<double> v = ofAxle(reply, axle, onlyMeasuring) ? value(reply) : std::nullopt;
            if (!v || r.gapBefore(i)) {
                pen = false;
                if (!v)
                    continue;
            }
            const QPointF at(X(reply.tMs / 1000.0), y(*v));
            if (pen)
                path.lineTo(at);
            else
                path.moveTo(at);
            pen = true;
        }
        p.setPen(QPen(colour, std::max(1.0, 1.4 * px)));
        p.drawPath(path);
    };
    curve([](const RecordedReply& x) { return readout(x, LeftReadout); }, LeftColour, Y);
    curve([](const RecordedReply& x) { return readout(x, RightReadout); }, RightColour, Y);
    // The imbalance of forces too small to judge (the first instants of a ramp) is left out.
    const double least = 0.05 * hi;
    curve(
        [least](const RecordedReply& x) -> std::optional<double> {
            const auto l = readout(x, LeftReadout), rr = readout(x, RightReadout);
            if (!brakeLit(x) || !l || !rr || std::max(*l, *rr) <= least)
                return std::nullopt;
            return std::abs(*l - *rr) * 100.0 / std::max(*l, *rr);
        },
        ImbalanceColour, Yn);

    // Each side's largest brake force.
    double legendX = forces.left() + 6 * px;
    // Both legend entries sit on one line. legendX advances past each caption, so the right side's
    // entry follows the left's.
    for (bool sideLeft : {true, false}) {
        const Peak pk = peak(r, axle, sideLeft);
        const QColor colour = sideLeft ? LeftColour : RightColour;
        QString caption = sideLeft ? QStringLiteral("левое") : QStringLiteral("правое");
        if (pk.found) {
            // The peak holds the raw register value and its reply's decimals. It is scaled here
            // exactly as readout scales a curve point, so the mark lands on the curve.
            const double v = pk.value / std::pow(10.0, pk.decimals);
            const QPointF at(X(pk.tMs / 1000.0), Y(v));
            p.setPen(QPen(colour, std::max(1.0, 1.2 * px)));
            p.setBrush(Qt::white);
            p.drawEllipse(at, 3.5 * px, 3.5 * px);
            const QString value = QString::number(v, 'f', pk.decimals);
            p.setBrush(Qt::NoBrush);
            // Left values left of their mark, right values right of it, so that they never cover
            // each other.
            const double w = fm.horizontalAdvance(value) + 2 * px;
            p.drawText(QRectF(sideLeft ? at.x() - 6 * px - w : at.x() + 6 * px, at.y() - fm.height() - 3 * px, w,
                              fm.height()),
                       (sideLeft ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignBottom, value);
            caption += QStringLiteral(", макс. %1 %2").arg(value, unit);
        }
        // The legend, top left inside the plot.
        p.setPen(QPen(colour, std::max(1.0, 2 * px)));
        const double y = forces.top() + fm.height() * 0.8;
        p.drawLine(QPointF(legendX, y), QPointF(legendX + 16 * px, y));
        p.setPen(Qt::black);
        p.drawText(QPointF(legendX + 20 * px, y + fm.ascent() / 2 - 1 * px), caption);
        legendX += 20 * px + fm.horizontalAdvance(caption) + 14 * px;
    }
    p.setPen(Qt::black);
    p.drawText(QRectF(strip.left() + 6 * px, strip.top(), strip.width(), fm.height() * 1.1),
               Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Разность сил, %"));
    p.drawText(QRectF(strip.right() + 4 * px, strip.bottom() + 2 * px, area.right() - strip.right(), bottomLabels),
               Qt::AlignLeft | Qt::AlignTop, QStringLiteral("t, с"));
    p.restore();
}

void drawAll(QPainter& p, const QRectF& area, const Recording& r, const QString& title, const QString& unit,
             double px) {
    p.save();
    const QFont bold = BrowserFonts::pixels(std::max(1, int(std::lround(13 * px))), true);
    // The title takes 1.6 lines, and the key row is drawn inside its lower part.
    const double titleH = QFontMetricsF(bold, p.device()).height() * 1.6;
    p.setFont(bold);
    p.setPen(Qt::black);
    p.drawText(QRectF(area.left(), area.top(), area.width(), titleH), Qt::AlignLeft | Qt::AlignTop, title);
    // The key to the shading, under the title.
    const QFont font = BrowserFonts::pixels(std::max(1, int(std::lround(11 * px))));
    p.setFont(font);
    const QFontMetricsF fm(font, p.device());
    double x = area.left();
    const double keyY = area.top() + titleH - fm.height() * 0.4;
    for (const auto& [shade, text] : {std::pair{QBrush(BrakeShade), QStringLiteral("Тормозная сила")},
                                      std::pair{ovalityBrush(px), QStringLiteral("Овальность")},
                                      std::pair{QBrush(GapShade), QStringLiteral("Нет связи")}}) {
        p.fillRect(QRectF(x, keyY, 14 * px, fm.height() * 0.8), shade);
        p.drawText(QPointF(x + 18 * px, keyY + fm.ascent() * 0.85), text);
        x += 18 * px + fm.horizontalAdvance(text) + 16 * px;
    }
    const std::vector<int> list = axles(r);
    const double top = area.top() + titleH + fm.height();
    // Every axle gets an equal share of the height, less 6 pixels of space below it. With no
    // axles, nothing is drawn below the key.
    const double each = list.empty() ? 0 : (area.bottom() - top) / double(list.size());
    for (size_t i = 0; i < list.size(); ++i)
        drawAxle(p, QRectF(area.left(), top + i * each, area.width(), each - 6 * px), r, list[i], unit, px);
    p.restore();
}

void drawPage(QPainter& p, const QRectF& page, double dotsPerInch, const Recording& r, const QString& orderNumber,
              const QString& unit) {
    // The margin is a fixed 100 device pixels. px is dots per inch over 96, so sizes match a
    // 96-dpi screen; 600 dpi gives px 6.25.
    const double margin = 100;
    p.fillRect(page, Qt::white);
    drawAll(p, page.adjusted(margin, margin, -margin, -margin), r,
            QStringLiteral("Диаграммы испытания № ") + orderNumber, unit, dotsPerInch / 96.0);
}

} // namespace RecordingChart
