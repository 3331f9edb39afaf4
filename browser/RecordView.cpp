#include "RecordView.h"

#include "BrowserFonts.h"
#include "Panel.h"
#include "SqlRowsModel.h"

#include <QLabel>
#include <QResizeEvent>

#include <algorithm>

namespace {

const char* const RightEdge = "rightEdge";

const char* const RowNames[] = {"Weight", "Resist", "Ovality", "BrakeWork", "Pedal"};
const int RowY[] = {16, 32, 48, 64, 80};
const char* const RowCaptions[] = {"Вес оси, ", "Сопр. качению, ", "Овальность, ", "Тормозная сила, ",
                                   "Усилие на педали, "};
// Columns of the axles' rows shown in each axle panel row: L, R, Sum and (where it has one)
// the unevenness.
struct RowColumns {
    const char* L;
    const char* R;
    const char* Sum;
    const char* N;
};
const RowColumns RowFields[] = {
    {"StaticWeightL", "StaticWeightR", "StaticWeightSum", nullptr},
    {"ResistL", "ResistR", "ResistSum", "ResistN"},
    {"OvalityL", "OvalityR", "OvalitySum", nullptr},
    {"BrakeWorkL", "BrakeWorkR", "BrakeWorkSum", "BrakeWorkN"},
    {"MaxEffortPedalL", "MaxEffortPedalR", "MaxEffortPedalSum", nullptr},
};

constexpr int InfoMainHeight = 158;
constexpr int BrakeWorkInfoHeight = 23;
constexpr int AxleHeight = 100;
constexpr int BrakeStopInfoHeight = 38;
constexpr int StopRowHeight = 18;
constexpr int SumHeight = 71;
constexpr int EfficiencyHeight = 52;
constexpr int SideX = 3;

QString asText(const QVariant& v, const QLocale&) {
    return v.isNull() ? QString() : v.toString();
}
QString asTestDate(const QVariant& v, const QLocale&) {
    return LocaleText::dateText(v.toDateTime());
}
QString asTestTime(const QVariant& v, const QLocale& locale) {
    return LocaleText::timeText(v.toDateTime(), locale);
}
QString asBoundDate(const QVariant& v, const QLocale& locale) {
    return LocaleText::systemDateTime(v.toDateTime(), locale, true);
}

// One row of the header: a fixed caption and, beside it, the label showing a column of the
// test list as the row's formatter writes it. The rows are created in this order.
struct HeaderCaption {
    const char* name;
    const char* text;
    int x, y, font;
};
struct HeaderValue {
    QLabel* RecordView::*label;
    const char* name;
    int x, y, font;
    const char* column;
    QString (*format)(const QVariant& value, const QLocale& locale);
};
struct HeaderField {
    HeaderCaption caption;
    HeaderValue value;
    bool bold = false; // caption and value alike
};
// Caption and value are not always on one line (the stand type sits a pixel above its caption,
// the last two captions are a size larger than their values): these are the positions of the
// printed protocol, kept to the pixel.
const HeaderField HeaderFields[] = {
    {{"lbProtocolTitle", " Протокол испытания тормозной системы  №", 0, 0, 16},
     {&RecordView::lbOrderNumber, "lbOrderNumber", 392, 0, 16, "OrderNumber", asText},
     true},
    {{"lbDateCaption", "Дата: ", 8, 27, 11},
     {&RecordView::lbTestDate, "lbTestDate", 39, 27, 11, "TestDTBegin", asTestDate}},
    {{"lbTimeCaption", "Время:", 109, 27, 11},
     {&RecordView::lbTestTimeBegin, "lbTestTimeBegin", 154, 27, 11, "TestDTBegin", asTestTime}},
    {{"lbKalvexTypeCaption", "Тип стенда : ", 8, 43, 11},
     {&RecordView::lbKalvexType, "lbKalvexType", 75, 42, 11, "KalvexType", asText}},
    {{"lbKalvexSerialCaption", "Заводской №: ", 216, 43, 11},
     {&RecordView::lbKalvexSerial, "lbKalvexSerial", 293, 43, 11, "KalvexSerial", asText}},
    {{"lbSoftwareVersionCaption", "Версия программного обеспечения: ", 8, 59, 11},
     {&RecordView::lbSoftwareVersion, "lbSoftwareVersion", 202, 59, 11, "SoftwareVersion", asText}},
    {{"lbKalvexIDCaption", "Идентификатор стенда: ", 8, 75, 11},
     {&RecordView::lbKalvexID, "lbKalvexID", 139, 75, 11, "KalvexID", asText}},
    {{"lbVerificationDateCaption", "Дата последней метрологической проверки: ", 8, 91, 11},
     {&RecordView::lbVerificationDate, "lbVerificationDate", 250, 91, 11, "VerificationDate", asBoundDate}},
    {{"lbCarTypeCaption", "Тип транспортного средства: ", 8, 107, 11},
     {&RecordView::lbCarType, "lbCarType", 171, 107, 11, "StCarType", asText}},
    {{"lbCarNumberCaption", "Государственный номерной знак: ", 8, 123, 12},
     {&RecordView::lbCarNumber, "lbCarNumber", 185, 123, 11, "CarNumber", asText}},
    {{"lbVINCaption", "VIN: ", 8, 139, 12}, {&RecordView::lbVIN, "lbVIN", 33, 139, 11, "VIN", asText}},
};

qint64 number(const SqlRowsModel& rows, int row, const char* column) {
    return rows.value(row, QString::fromLatin1(column)).toLongLong();
}

void setText(QLabel* label, const QString& text) {
    label->setText(text);
    label->adjustSize();
}

} // namespace

void setRightAligned(QLabel* label, const QString& text) {
    const int right = label->property(RightEdge).toInt();
    label->setText(text);
    label->adjustSize();
    label->move(right - label->width(), label->y());
}

RecordView::RecordView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("RecordView"));
    buildHeader();
    buildAxlePanels();
    buildParkingBrake();
    buildTotals();
    buildEfficiencies();

    // Before the first test the stack shows its fixed parts only.
    for (AxlePanel& a : pnAxle)
        a.panel->hide();
    for (StopRow& s : pnAxleStop)
        s.panel->hide();
    pnSum->move(SideX, 0);
    pnEfficiency->move(SideX, 0);
}

void RecordView::buildHeader() {
    pnInfoMain = panel(QStringLiteral("pnInfoMain"), InfoMainHeight);
    for (const HeaderField& f : HeaderFields) {
        const HeaderCaption& c = f.caption;
        label(pnInfoMain, QString::fromLatin1(c.name), c.x, c.y, c.font, f.bold, QString::fromUtf8(c.text));
        const HeaderValue& v = f.value;
        this->*v.label = label(pnInfoMain, QString::fromLatin1(v.name), v.x, v.y, v.font, f.bold);
    }
}

void RecordView::buildAxlePanels() {
    pnBrakeWorkInfo = panel(QStringLiteral("pnBrakeWorkInfo"), BrakeWorkInfoHeight);
    label(pnBrakeWorkInfo, QStringLiteral("lbBrakeWorkTitle"), 8, 3, 12, true,
          QStringLiteral("Рабочая тормозная система"));

    const struct {
        const char* name;
        const char* text;
        int x;
    } headings[] = {{"HeadL", "Лев.", 184},
                    {"HeadR", "Прав.", 232},
                    {"HeadSum", "Сумма", 288},
                    {"HeadN", "Неравн., %", 346}};
    for (int i = 0; i < MaxAxles; ++i) {
        const int n = i + 1;
        AxlePanel& a = pnAxle[i];
        a.panel = panel(QStringLiteral("pnAxle%1").arg(n), AxleHeight);
        a.title = label(a.panel, QStringLiteral("lbAxle%1Title").arg(n), 8, 0, 12, true,
                        QStringLiteral("Ось %1").arg(n));
        for (int h = 0; h < 4; ++h) {
            a.headings[h] =
                label(a.panel, QStringLiteral("lbAxle%1%2").arg(n).arg(QLatin1String(headings[h].name)),
                      headings[h].x, 0, 12, true, QString::fromUtf8(headings[h].text));
            a.headings[h]->setVisible(n == 1);
        }
        for (int r = 0; r < 5; ++r)
            a.rows[r] = valueRow(a.panel, QStringLiteral("lbAxle%1%2").arg(n).arg(QLatin1String(RowNames[r])),
                                 RowY[r], RowY[r], 11);
    }
}

void RecordView::buildParkingBrake() {
    pnBrakeStopInfo = panel(QStringLiteral("pnBrakeStopInfo"), BrakeStopInfoHeight);
    label(pnBrakeStopInfo, QStringLiteral("lbBrakeStopTitle"), 8, 18, 12, true,
          QStringLiteral("Стояночная тормозная система"));

    for (int i = 0; i < MaxAxles; ++i) {
        const int n = i + 1;
        pnAxleStop[i].panel = panel(QStringLiteral("pnAxleStop%1").arg(n), StopRowHeight);
        pnAxleStop[i].labels =
            valueRow(pnAxleStop[i].panel, QStringLiteral("lbAxle%1BrakeStop").arg(n), 2, 0, 12);
    }
}

void RecordView::buildTotals() {
    pnSum = panel(QStringLiteral("pnSum"), SumHeight);
    label(pnSum, QStringLiteral("lbSumTitle"), 8, 4, 12, true, QStringLiteral("ИТОГО по ТС"));
    lbWeightName = label(pnSum, QStringLiteral("lbWeightName"), 8, 22, 12);
    lbBrakeWorkTotalName = label(pnSum, QStringLiteral("lbBrakeWorkTotalName"), 8, 38, 12);
    lbBrakeStopTotalName = label(pnSum, QStringLiteral("lbBrakeStopTotalName"), 8, 54, 12);
    lbWeightData = value(pnSum, QStringLiteral("lbWeightData"), 323, 22);
    lbBrakeWorkTotalData = value(pnSum, QStringLiteral("lbBrakeWorkTotalData"), 323, 38);
    lbBrakeStopTotalData = value(pnSum, QStringLiteral("lbBrakeStopTotalData"), 323, 54);
}

void RecordView::buildEfficiencies() {
    pnEfficiency = panel(QStringLiteral("pnEfficiency"), EfficiencyHeight);
    label(pnEfficiency, QStringLiteral("lbEfficiencyTitle"), 8, 7, 12, true,
          QStringLiteral("Удельная тормозная сила"));
    label(pnEfficiency, QStringLiteral("lbBrakeWorkEfficiencyName"), 8, 25, 12, false,
          QStringLiteral("Рабочая тормозная система"));
    label(pnEfficiency, QStringLiteral("lbBrakeStopEfficiencyName"), 8, 41, 12, false,
          QStringLiteral("Стояночная тормозная система"));
    lbBrakeWorkEfficiencyData = value(pnEfficiency, QStringLiteral("lbBrakeWorkEfficiencyData"), 324, 25);
    lbBrakeStopEfficiencyData = value(pnEfficiency, QStringLiteral("lbBrakeStopEfficiencyData"), 324, 41);
}

Panel* RecordView::panel(const QString& name, int height) {
    auto* p = new Panel(this);
    p->setObjectName(name);
    p->setProperty("tag", PrintTag);
    p->resize(width(), height);
    return p;
}

QLabel* RecordView::label(QWidget* parent, const QString& name, int x, int y, int fontHeight, bool bold,
                          const QString& text) {
    auto* l = new QLabel(text, parent);
    l->setObjectName(name);
    l->setProperty("tag", PrintTag);
    l->setFont(BrowserFonts::cellHeight(fontHeight, bold));
    l->setTextFormat(Qt::PlainText);
    l->move(x, y);
    l->adjustSize();
    return l;
}

QLabel* RecordView::value(QWidget* parent, const QString& name, int right, int y, int fontHeight) {
    QLabel* l = label(parent, name, right, y, fontHeight);
    l->setAlignment(Qt::AlignRight | Qt::AlignTop);
    l->setProperty(RightEdge, right);
    setRightAligned(l, QString());
    return l;
}

RecordView::ValueRow RecordView::valueRow(QWidget* parent, const QString& prefix, int y, int nameY,
                                          int nameFont) {
    ValueRow r;
    r.Name = label(parent, prefix + QStringLiteral("Name"), 16, nameY, nameFont);
    r.L = value(parent, prefix + QStringLiteral("L"), RightL, y);
    r.R = value(parent, prefix + QStringLiteral("R"), RightR, y);
    r.Sum = value(parent, prefix + QStringLiteral("Sum"), RightSum, y);
    r.N = value(parent, prefix + QStringLiteral("N"), RightN, y);
    return r;
}

void RecordView::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    spanPanels();
}

void RecordView::spanPanels() {
    for (Panel* p : findChildren<Panel*>(Qt::FindDirectChildrenOnly)) {
        if (p == pnSum || p == pnEfficiency || p == pnVerdict)
            p->resize(std::max(330, width() - 2 * SideX), p->height());
        else
            p->resize(width(), p->height());
    }
}

void RecordView::ShowInfo(const SqlRowsModel& tests, int row, const SqlRowsModel& axles, const Verdict* verdict) {
    const LocaleText::Unit unit = LocaleText::unitOf(number(tests, row, "MeasureUnit"));
    showHeader(tests, row);

    int y = 0;
    pnInfoMain->move(0, y);
    y += pnInfoMain->height();
    pnBrakeWorkInfo->move(0, y);
    y += pnBrakeWorkInfo->height();

    // A test never has more axles than panels; should a row beyond the ninth ever be stored,
    // it is left out rather than shown in another axle's place.
    const int count = std::min(axles.rowCount(), MaxAxles);
    y = showAxles(axles, count, unit, y);
    y = showParkingBrake(axles, count, unit, y);
    y = showTotals(tests, row, unit, y);
    y = showEfficiencies(tests, row, y);
    y = showVerdict(verdict, y);
    markFailures(verdict);

    stackHeight_ = y;
    setMinimumHeight(y);
    resize(width(), y);
}

QString RecordView::format(qint64 value, const LocaleText::Unit& unit) const {
    return LocaleText::FormatValue(value, unit, locale);
}

void RecordView::showHeader(const SqlRowsModel& tests, int row) {
    for (const HeaderField& f : HeaderFields)
        setText(this->*f.value.label,
                f.value.format(tests.value(row, QString::fromLatin1(f.value.column)), locale));
}

int RecordView::showAxles(const SqlRowsModel& axles, int count, const LocaleText::Unit& unit, int y) {
    for (int i = 0; i < count; ++i) {
        AxlePanel& p = pnAxle[i];
        p.panel->show();
        p.panel->resize(p.panel->width(), AxleHeight);
        p.panel->move(0, y);
        y += AxleHeight;
        showAxleRows(p, axles, i, unit);
    }
    for (int i = count; i < MaxAxles; ++i)
        pnAxle[i].panel->hide();
    return y;
}

void RecordView::showAxleRows(AxlePanel& axlePanel, const SqlRowsModel& axles, int axle,
                              const LocaleText::Unit& unit) {
    for (int r = 0; r < 5; ++r) {
        const RowColumns& f = RowFields[r];
        ValueRow& v = axlePanel.rows[r];
        setText(v.Name, QString::fromUtf8(RowCaptions[r]) + unit.text);
        const bool blank = r != Weight && number(axles, axle, f.L) == NoValue;
        setRightAligned(v.L, blank ? QString() : format(number(axles, axle, f.L), unit));
        setRightAligned(v.R, blank ? QString() : format(number(axles, axle, f.R), unit));
        setRightAligned(v.Sum, blank ? QString() : format(number(axles, axle, f.Sum), unit));
        setRightAligned(v.N, blank || !f.N ? QString() : QString::number(number(axles, axle, f.N)));
    }
}

int RecordView::showParkingBrake(const SqlRowsModel& axles, int count, const LocaleText::Unit& unit, int y) {
    pnBrakeStopInfo->move(0, y);
    y += pnBrakeStopInfo->height();
    for (int i = 0; i < MaxAxles; ++i) {
        StopRow& s = pnAxleStop[i];
        // An axle without a parking-brake value has no row.
        const bool shown = i < count && number(axles, i, "BrakeStopL") != NoValue;
        if (i < count) {
            s.labels.L->setVisible(shown);
            setText(s.labels.Name, QStringLiteral("Ось %1 тормозная сила, ").arg(i + 1) + unit.text);
            setRightAligned(s.labels.L, format(number(axles, i, "BrakeStopL"), unit));
            setRightAligned(s.labels.R, format(number(axles, i, "BrakeStopR"), unit));
            setRightAligned(s.labels.Sum, format(number(axles, i, "BrakeStopSum"), unit));
            setRightAligned(s.labels.N, QString::number(number(axles, i, "BrakeStopN")));
        }
        s.panel->setVisible(shown);
        if (shown) {
            s.panel->resize(s.panel->width(), StopRowHeight);
            s.panel->move(0, y);
            y += StopRowHeight;
        }
    }
    return y;
}

int RecordView::showTotals(const SqlRowsModel& tests, int row, const LocaleText::Unit& unit, int y) {
    const qint64 stopTotal = number(tests, row, "BrakeStopTotal");
    pnSum->move(SideX, y);
    setText(lbWeightName, QStringLiteral("Вес, ") + unit.text);
    setRightAligned(lbWeightData, format(number(tests, row, "Weight"), unit));
    setText(lbBrakeWorkTotalName, QStringLiteral("Рабочая тормозная система, ") + unit.text);
    setRightAligned(lbBrakeWorkTotalData, format(number(tests, row, "BrakeWorkTotal"), unit));
    setText(lbBrakeStopTotalName, QStringLiteral("Стояночная тормозная система, ") + unit.text);
    setRightAligned(lbBrakeStopTotalData, stopTotal == NoValue ? QString() : format(stopTotal, unit));
    return y + pnSum->height();
}

int RecordView::showEfficiencies(const SqlRowsModel& tests, int row, int y) {
    auto efficiency = [&](const char* column) {
        return LocaleText::EfficiencyText(tests.value(row, QString::fromLatin1(column)).toDouble(), locale);
    };
    // Without a parking-brake total there is no parking-brake efficiency to show either.
    const bool noStop = number(tests, row, "BrakeStopTotal") == NoValue;
    pnEfficiency->move(SideX, y);
    setRightAligned(lbBrakeWorkEfficiencyData, efficiency("BrakeWorkEfficiency"));
    setRightAligned(lbBrakeStopEfficiencyData, noStop ? QString() : efficiency("BrakeStopEfficiency"));
    return y + pnEfficiency->height();
}

namespace {

constexpr int VerdictTitleHeight = 44;
constexpr int VerdictRowHeight = 16;
constexpr int VerdictEndHeight = 26;
constexpr int VerdictValueRight = 256;
constexpr int VerdictLimitRight = 312;
constexpr int VerdictStatusX = 322;

// A figure as the verdict shows it: efficiencies with two decimals, percentages with one
// where it has one; the decimal separator a full stop, as everywhere in the protocol.
QString verdictFigure(double v, bool efficiency) {
    QString t = QString::number(v, 'f', efficiency ? 2 : 1);
    if (!efficiency && t.endsWith(QLatin1String(".0")))
        t.chop(2);
    return t;
}

} // namespace

QLabel* RecordView::verdictLabel(int i, int x, int y, int fontHeight, bool bold) {
    while (int(verdictLabels_.size()) <= i)
        verdictLabels_.push_back(label(pnVerdict, QStringLiteral("lbVerdict%1").arg(verdictLabels_.size()), 0, 0, 11));
    QLabel* l = verdictLabels_[size_t(i)];
    l->setFont(BrowserFonts::cellHeight(fontHeight, bold));
    l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    l->setProperty(RightEdge, QVariant());
    l->move(x, y);
    l->show();
    return l;
}

int RecordView::showVerdict(const Verdict* verdict, int y) {
    if (!verdict) {
        if (pnVerdict)
            pnVerdict->hide();
        return y;
    }
    if (!pnVerdict)
        pnVerdict = panel(QStringLiteral("pnVerdict"), VerdictTitleHeight);
    int n = 0;
    auto text = [&](int x, int top, const QString& t, int fontHeight = 11, bool bold = false) {
        setText(verdictLabel(n++, x, top, fontHeight, bold), t);
    };
    auto right = [&](int edge, int top, const QString& t) {
        QLabel* l = verdictLabel(n++, edge, top, 11);
        l->setAlignment(Qt::AlignRight | Qt::AlignTop);
        l->setProperty(RightEdge, edge);
        setRightAligned(l, t);
    };
    text(8, 7, QStringLiteral("Оценка по нормативам"), 12, true);
    text(8, 25, QStringLiteral("Категория ТС: ") +
                    (verdict->category.isEmpty() ? QStringLiteral("не назначена") : verdict->category), 12);
    int top = VerdictTitleHeight;
    for (const Verdict::Item& item : verdict->items) {
        const bool efficiency = item.minimum;
        text(8, top, Verdict::itemText(item));
        right(VerdictValueRight, top, item.value ? verdictFigure(*item.value, efficiency) : QStringLiteral("—"));
        right(VerdictLimitRight, top,
              (item.minimum ? QStringLiteral("≥ ") : QStringLiteral("≤ ")) + verdictFigure(item.limit, efficiency));
        text(VerdictStatusX, top, !item.value  ? QStringLiteral("Не измерено")
                                  : item.met() ? Verdict::overallText(Verdict::Overall::Pass)
                                               : Verdict::overallText(Verdict::Overall::Fail));
        top += VerdictRowHeight;
    }
    text(8, top + 6, QStringLiteral("Заключение: ") + Verdict::overallText(verdict->overall), 12, true);
    for (size_t i = size_t(n); i < verdictLabels_.size(); ++i)
        verdictLabels_[i]->hide();
    const int height = top + VerdictEndHeight;
    pnVerdict->resize(std::max(330, width() - 2 * SideX), height);
    pnVerdict->move(SideX, y);
    pnVerdict->show();
    return y + height;
}

// A label of its own colour: red for a figure that failed its limit. A label never marked keeps
// the view's palette untouched, so a station without limits draws exactly as it always did.
static void markFailing(QLabel* label, bool failing) {
    if (failing) {
        QPalette p = label->palette();
        p.setColor(QPalette::WindowText, QColor(0xC0, 0, 0));
        label->setPalette(p);
    } else if (label->testAttribute(Qt::WA_SetPalette)) {
        label->setPalette(QPalette());
        label->setAttribute(Qt::WA_SetPalette, false);
    }
}

void RecordView::markFailures(const Verdict* verdict) {
    auto failed = [&](const char* name, int axle = 0, QChar side = QChar()) {
        return verdict && verdict->failed(QString::fromLatin1(name), axle, side);
    };
    for (int i = 0; i < MaxAxles; ++i) {
        const int axle = i + 1;
        AxlePanel& a = pnAxle[size_t(i)];
        markFailing(a.rows[BrakeWork].N, failed("ServiceImbalance", axle));
        markFailing(a.rows[Resist].L, failed("RollingResistance", axle, QLatin1Char('L')));
        markFailing(a.rows[Resist].R, failed("RollingResistance", axle, QLatin1Char('R')));
        markFailing(a.rows[Ovality].L, failed("Ovality", axle, QLatin1Char('L')));
        markFailing(a.rows[Ovality].R, failed("Ovality", axle, QLatin1Char('R')));
        markFailing(pnAxleStop[size_t(i)].labels.N, failed("ParkingImbalance", axle));
    }
    markFailing(lbBrakeWorkEfficiencyData, failed("ServiceBrakeEfficiency"));
    markFailing(lbBrakeStopEfficiencyData, failed("ParkingBrakeEfficiency"));
}
