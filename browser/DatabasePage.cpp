#include "DatabasePage.h"

#include "BrowserFonts.h"
#include "BrowserPictures.h"
#include "DiagramWindow.h"
#include "Dialogs.h"
#include "LocaleText.h"
#include "Log.h"
#include "PrintForm.h"
#include "RecordView.h"
#include "RecordingChart.h"
#include "RecordingRow.h"
#include "Settings.h"
#include "TdmMain.h"
#include "TestsFindDialog.h"
#include "TestsGrid.h"
#include "TestsGridModel.h"
#include "TfrFilter.h"

#include <QAction>
#include <QDateEdit>
#include <QEvent>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPrinter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

DatabasePage::DatabasePage(TdmMain& dm, Dialogs& dialogs, QWidget* parent)
    : QWidget(parent), protocolPrinter(defaultProtocolPrinter), dm_(dm), dialogs_(dialogs) {
    setObjectName(QStringLiteral("TabSheet2"));
    setFont(BrowserFonts::pixels(11));
    buildTables();
    buildInfo();
    auto* page = new QHBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);
    page->addWidget(pnTables, 1);
    page->addWidget(pnInfo);

    frFilter = new TfrFilter(this);

    // Told once the editor has closed: a message box must not run inside the grid's commit.
    connect(grTests, &TestsGrid::editRefused, this, [this] {
        const QString why = dm_.lastError();
        QTimer::singleShot(0, this, [this, why] {
            dialogs_.message(window(),
                             {Dialogs::Icon::Error, QStringLiteral("Ошибка записи в базу данных"),
                              QStringLiteral("Изменение не сохранено в базе данных.\n") + why, Dialogs::Ok});
        });
    });
    connect(&dm_, &TdmMain::readDone, this, &DatabasePage::readDone);
    connect(&dm_, &TdmMain::testsDataChanged, this, &DatabasePage::ShowInfo);
    // The grid follows the list at once; the record view once its test's axles are read. A
    // read that takes long hides the last test's protocol rather than show it beside another.
    connect(&dm_, &TdmMain::currentMoved, this, [this] {
        grTests->followList();
        if (!dm_.axlesCurrent())
            staleView_.start();
    });
    staleView_.setSingleShot(true);
    staleView_.setInterval(ReadingShownAfterMs);
    connect(&staleView_, &QTimer::timeout, this, [this] {
        if (!dm_.axlesCurrent())
            sbInfo->hide();
    });
    readingShown_.setSingleShot(true);
    readingShown_.setInterval(ReadingShownAfterMs);
    connect(&readingShown_, &QTimer::timeout, this, &DatabasePage::showReading);
    connect(&dm_, &TdmMain::readingChanged, this, [this](bool reading) {
        if (reading)
            readingShown_.start();
        else
            readingShown_.stop();
        showReading();
    });

    // The find dialog and type-ahead ask the database, from the list's current test.
    grTests->findTyped = [this](int column, const QString& text, std::function<void(int)> done) {
        dm_.findTest(typedFind(*grTests->gridModel(), column, text), std::move(done));
    };

    // Until a list is open there is no test to show.
    sbInfo->hide();
}

TdmMain::Find DatabasePage::dialogFind(const TestsGridModel& grid, const TestsFindDialog::Options& o) {
    TdmMain::Find f;
    f.match.field = grid.field(o.column);
    f.match.pattern = o.pattern;
    f.match.kind = o.match == TestsFindDialog::Match::Whole   ? TestsListSql::Match::Kind::Whole
                   : o.match == TestsFindDialog::Match::Start ? TestsListSql::Match::Kind::Start
                                                               : TestsListSql::Match::Kind::AnyPart;
    f.match.caseSensitive = o.caseSensitive;
    f.match.display = o.useFormat;
    f.match.locale = grid.locale;
    f.direction = o.direction == TestsFindDialog::Direction::Up ? TestsListSql::Direction::Up
                                                                : TestsListSql::Direction::Down;
    f.wrap = o.direction == TestsFindDialog::Direction::All;
    return f;
}

TdmMain::Find DatabasePage::typedFind(const TestsGridModel& grid, int column, const QString& text) {
    TdmMain::Find f;
    f.match.field = grid.field(column);
    f.match.pattern = text;
    f.match.kind = TestsListSql::Match::Kind::Start;
    f.match.display = true; // the cell's text as the grid shows it
    f.match.locale = grid.locale;
    f.inclusive = true;
    return f;
}

void DatabasePage::setListStand(const Settings& settings, DatabaseConfig::Engine engine) {
    QString mode = settings.ListStand.trimmed().toLower();
    if (!mode.isEmpty() && mode != QLatin1String("own") && mode != QLatin1String("all")) {
        qCWarning(lcApp, "ListStand=%s in the settings is neither own nor all; the default is used",
                  qUtf8Printable(settings.ListStand));
        mode.clear();
    }
    if (mode.isEmpty() && engine == DatabaseConfig::Engine::PostgreSQL)
        mode = QStringLiteral("own");
    dm_.setStand(mode == QLatin1String("own") ? std::optional<QString>(settings.KalvexSerial) : std::nullopt);
    grTests->gridModel()->setStandShown(mode == QLatin1String("all"));
}

void DatabasePage::setLimits(const Limits& limits) {
    dm_.setVerdictsShown(limits.present);
    dm_.setLimits(&limits);
    grTests->categories = limits.setNames();
    grTests->gridModel()->setCategoryShown(limits.present);
}

void DatabasePage::showReading() {
    const bool reading = dm_.reading() && !readingShown_.isActive();
    if (reading) {
        lbReading->setText(QStringLiteral("Чтение базы данных…"));
        lbReading->setStyleSheet(QStringLiteral(
            "QLabel { background: #fff8d0; color: #000000; border: 1px solid #b0a060; padding: 3px 8px; }"));
    } else if (readFailing_ && !dm_.reading()) {
        lbReading->setText(QStringLiteral("Испытания не прочитаны из базы данных"));
        lbReading->setStyleSheet(QStringLiteral(
            "QLabel { background: #ffe0e0; color: #c00000; border: 1px solid #c00000; padding: 3px 8px; }"));
    }
    const bool shown = reading || (readFailing_ && !dm_.reading());
    if (shown) {
        lbReading->adjustSize();
        placeReading();
        lbReading->raise();
    }
    lbReading->setVisible(shown);
}

void DatabasePage::placeReading() {
    // Over the list's lower right corner, inside the grid's frame.
    const QRect g = grTests->geometry();
    lbReading->move(std::max(g.left(), g.right() - lbReading->width() - 24),
                    std::max(g.top(), g.bottom() - lbReading->height() - 8));
}

void DatabasePage::buildTables() {
    pnTables = new QFrame;
    pnTables->setObjectName(QStringLiteral("pnTables"));
    gbTests = new QGroupBox(LocaleText::plainCaption());
    gbTests->setObjectName(QStringLiteral("gbTests"));
    grTests = new TestsGrid(dm_.qrTests);
    auto* testsLayout = new QVBoxLayout(gbTests);
    testsLayout->setContentsMargins(11, 4, 12, 9);
    testsLayout->addWidget(grTests);
    lbReading = new QLabel(gbTests);
    lbReading->setObjectName(QStringLiteral("lbReading"));
    lbReading->hide();
    grTests->installEventFilter(this);

    pnDBButton = new QFrame;
    pnDBButton->setObjectName(QStringLiteral("pnDBButton"));
    pnDBButton->setFixedHeight(ButtonStripHeight);
    const struct {
        const char* name;
        int x;
        int width;
        QPixmap (*picture)();
    } strip[] = {{"btTestsFilter", 8, 129, BrowserPictures::period},
                 {"btTestsFind", 144, 145, BrowserPictures::find},
                 {"btTestsDelete", 296, 169, BrowserPictures::remove},
                 {"btTestsPrint", 471, 169, BrowserPictures::print}};
    for (size_t i = 0; i < buttons.size(); ++i) {
        auto* b = new QToolButton(pnDBButton);
        b->setObjectName(QString::fromLatin1(strip[i].name));
        b->setGeometry(strip[i].x, 8, strip[i].width, 25);
        b->setIcon(QIcon(strip[i].picture()));
        b->setIconSize(QSize(16, 16));
        b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        // The grid keeps the keyboard: a click runs the action and leaves the focus where it was.
        b->setFocusPolicy(Qt::NoFocus);
        buttons[i] = b;
    }

    // Made hidden: without diagrams the strip is the four buttons it always was.
    btDiagram = new QToolButton(pnDBButton);
    btDiagram->setObjectName(QStringLiteral("btTestsDiagram"));
    btDiagram->setGeometry(646, 8, 129, 25);
    btDiagram->setIcon(QIcon(BrowserPictures::chart()));
    btDiagram->setIconSize(QSize(16, 16));
    btDiagram->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    btDiagram->setFocusPolicy(Qt::NoFocus);
    btDiagram->hide();

    auto* tablesLayout = new QVBoxLayout(pnTables);
    tablesLayout->setContentsMargins(0, 0, 0, 0);
    tablesLayout->setSpacing(0);
    tablesLayout->addWidget(gbTests, 1);
    tablesLayout->addWidget(pnDBButton);
}

void DatabasePage::buildInfo() {
    pnInfo = new QFrame;
    pnInfo->setObjectName(QStringLiteral("pnInfo"));
    pnInfo->setFixedWidth(InfoWidth);
    GroupBox1 = new QGroupBox(QStringLiteral(" Информация об испытании "));
    GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
    sbInfo = new QScrollArea;
    sbInfo->setObjectName(QStringLiteral("sbInfo"));
    sbInfo->setFrameShape(QFrame::NoFrame);
    sbInfo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    sbInfo->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    sbInfo->setWidgetResizable(false);
    info = new RecordView;
    sbInfo->setWidget(info);
    sbInfo->viewport()->installEventFilter(this);
    auto* infoBox = new QVBoxLayout(GroupBox1);
    infoBox->setContentsMargins(2, 4, 2, 2);
    infoBox->addWidget(sbInfo);
    auto* infoLayout = new QVBoxLayout(pnInfo);
    infoLayout->setContentsMargins(0, 0, 0, 0);
    infoLayout->addWidget(GroupBox1);
}

void DatabasePage::readDone(bool ok, const QString& why) {
    if (!ok)
        printWaiting_ = nullptr; // the protocol to print was not read
    if (ok || readFailing_) {
        readFailing_ = !ok;
        showReading();
        return;
    }
    readFailing_ = true;
    showReading();
    // The read ran inside a handler of the page or the list: the box comes after it.
    QTimer::singleShot(0, this, [this, why] {
        dialogs_.message(window(), {Dialogs::Icon::Error, QStringLiteral("Ошибка чтения базы данных"),
                                    QStringLiteral("Не удалось прочитать испытания из базы данных.\n") + why,
                                    Dialogs::Ok});
    });
}

DatabasePage::~DatabasePage() = default;

void DatabasePage::setActions(const std::array<QAction*, 4>& actions) {
    for (size_t i = 0; i < buttons.size(); ++i) {
        buttons[i]->setText(actions[i]->text());
        // A caption wider than its design width (another face) widens its button and moves
        // the following ones on, so that no caption is cut.
        const QRect g = buttons[i]->geometry();
        const int x = i == 0 ? g.x() : std::max(g.x(), buttons[i - 1]->geometry().right() + 7);
        buttons[i]->setGeometry(x, g.y(), std::max(g.width(), buttons[i]->sizeHint().width()), g.height());
        // Not setDefaultAction: that would put the action's key into the toolkit's shortcut
        // map beside the window's own key routing.
        connect(buttons[i], &QToolButton::clicked, actions[i], &QAction::trigger);
    }
}

void DatabasePage::setDiagramAction(QAction* action) {
    diagramCaption_ = action->text();
    connect(btDiagram, &QToolButton::clicked, action, &QAction::trigger);
    pnDBButton->installEventFilter(this);
    setDiagrams(diagrams_);
}

void DatabasePage::setDiagrams(bool on) {
    diagrams_ = on;
    fitDiagramButton();
    btDiagram->setVisible(on);
}

void DatabasePage::fitDiagramButton() {
    if (!btDiagram || diagramCaption_.isEmpty())
        return;
    // After the fourth button, as far on as that one's caption pushed it.
    const int x = std::max(646, buttons[3]->geometry().right() + 7);
    btDiagram->setText(diagramCaption_);
    btDiagram->setToolTip(QString());
    int width = std::max(129, btDiagram->sizeHint().width());
    if (x + width > pnDBButton->width()) {
        btDiagram->setText(diagramCaption_.section(QLatin1Char(' '), 0, 0));
        btDiagram->setToolTip(diagramCaption_);
        width = btDiagram->sizeHint().width();
    }
    btDiagram->setGeometry(x, 8, width, 25);
}

namespace {

// The current test's order number as shown, and its readouts' unit.
struct CurrentTest {
    int id = 0;
    QString order;
    QString unit;
};
CurrentTest currentTest(const TestsModel& tests) {
    const int row = tests.currentRow();
    return {tests.currentId(), tests.value(row, QStringLiteral("OrderNumber")).toString(),
            LocaleText::unitOf(tests.value(row, QStringLiteral("MeasureUnit")).toLongLong()).text};
}

} // namespace

void DatabasePage::showDiagram() {
    grTests->commitEdit();
    if (dm_.qrTests.rowCount() == 0 || dm_.qrTests.currentRow() < 0)
        return;
    const CurrentTest t = currentTest(dm_.qrTests);
    const StoredRecording stored = readRecording(dm_.database(), t.id);
    if (!frDiagram)
        frDiagram = new DiagramWindow(window());
    frDiagram->showTest(stored.state == StoredRecording::Present ? &stored.recording : nullptr, t.order, t.unit,
                        stored.state == StoredRecording::Unreadable ? stored.why : QString());
    frDiagram->show();
    frDiagram->raise();
    frDiagram->activateWindow();
}

void DatabasePage::startRange(const QDateTime& now, bool connected) {
    FilterDTBegin = now;
    FilterDTEnd = now;
    if (connected)
        applyRange();
}

void DatabasePage::applyRange() {
    dm_.TableTestsSelect(FilterDTBegin, FilterDTEnd);
    setRangeCaption();
}

void DatabasePage::TabSheet2Show() {
    grTests->setFocus();
    refresh();
}

void DatabasePage::refresh() {
    grTests->commitEdit();
    dm_.TableTestsSelect(FilterDTBegin, FilterDTEnd);
}

void DatabasePage::setRangeCaption() {
    gbTests->setTitle(LocaleText::rangeCaption(FilterDTBegin, FilterDTEnd, QLocale::system()));
}

bool DatabasePage::chooseRange() {
    frFilter->edDTBegin->setDate(FilterDTBegin.date());
    frFilter->edDTEnd->setDate(FilterDTEnd.date());
    const int result = dialogs_.exec(*frFilter);
    if (result != QDialog::Accepted || !frFilter->fOk)
        return false;
    // The dates are checked neither against each other nor for order: a beginning after the
    // end is a range without tests.
    setRange(QDateTime(frFilter->edDTBegin->date(), QTime(0, 0)), QDateTime(frFilter->edDTEnd->date(), QTime(0, 0)));
    return true;
}

void DatabasePage::setRange(const QDateTime& begin, const QDateTime& end) {
    FilterDTBegin = begin;
    FilterDTEnd = end;
    refresh();
    setRangeCaption();
}

void DatabasePage::findTest() {
    grTests->endIncrementalSearch();
    TestsFindDialog find(*grTests, dialogs_);
    find.search = [this](const TestsFindDialog::Options& o, int, std::function<void(int)> done) {
        dm_.findTest(dialogFind(*grTests->gridModel(), o), std::move(done));
    };
    dialogs_.exec(find);
}

void DatabasePage::deleteTest() {
    grTests->commitEdit();
    // A current row not read yet names no test to delete.
    if (dm_.qrTests.rowCount() == 0 || dm_.qrTests.currentId() == 0)
        return;
    const Dialogs::Message question{Dialogs::Icon::None, QStringLiteral("Подтверждение удаления"),
                                    QStringLiteral("Вы действительно хотите удалить выбранное испытание?"),
                                    Dialogs::Yes | Dialogs::No};
    if (dialogs_.message(window(), question) != Dialogs::Yes)
        return;
    dm_.TableTestsDelete(dm_.qrTests.currentId());
    refresh();
}

void DatabasePage::printTest(QWidget& window) {
    // The protocol shows what the operator has typed so far.
    grTests->commitEdit();
    // An empty list hides the view; its labels still hold the last test's texts.
    if (dm_.qrTests.rowCount() == 0)
        return;
    // The view shows another test until the current one is read: printed once it is.
    if (!dm_.axlesCurrent()) {
        printWaiting_ = &window;
        return;
    }
    printNow(window);
}

void DatabasePage::printNow(QWidget& window) {
    auto fail = [&](const QString& text) {
        dialogs_.message(&window,
                         {Dialogs::Icon::Error, QStringLiteral("Печать протокола"), text, Dialogs::Ok});
    };
    QString error;
    const std::unique_ptr<QPrinter> printer = protocolPrinter(&error);
    if (!printer) {
        fail(error);
        return;
    }
    // With diagrams on, a test with a recording gets them on a second page.
    NextPage diagramPage;
    StoredRecording stored;
    const CurrentTest t = currentTest(dm_.qrTests);
    if (diagrams_)
        stored = readRecording(dm_.database(), t.id);
    if (stored.state == StoredRecording::Present && !stored.recording.empty())
        diagramPage = [&](QPainter& p, QPagedPaintDevice& device) {
            RecordingChart::drawPage(p, QRectF(0, 0, device.width(), device.height()), device.logicalDpiY(),
                                     stored.recording, t.order, t.unit);
        };
    if (PrintForm(window, RecordView::PrintTag, *printer, &error, diagramPage) < 0) {
        fail(error);
        return;
    }
    if (printer->printerState() == QPrinter::Error) {
        fail(QStringLiteral("Протокол не напечатан: принтер сообщил об ошибке."));
        return;
    }
    dialogs_.message(&window, {Dialogs::Icon::Information, QStringLiteral("Печать протокола"),
                               QStringLiteral("Протокол испытания № ") + info->lbOrderNumber->text() +
                                   QStringLiteral(" отправлен на печать."),
                               Dialogs::Ok});
}

void DatabasePage::ShowInfo() {
    const TestsModel& tests = dm_.qrTests;
    grTests->followList();
    // Without its axles the view would show the test as if it had none.
    if (tests.rowCount() == 0 || tests.currentRow() < 0 || !dm_.axlesReadOk()) {
        staleView_.stop();
        sbInfo->hide();
        printWaiting_ = nullptr;
        return;
    }
    // The current test is still being read: the view follows once it is.
    if (!dm_.axlesCurrent())
        return;
    staleView_.stop();
    sbInfo->show();
    info->ShowInfo(tests, tests.currentRow(), dm_.qrAxles, dm_.currentVerdict() ? &*dm_.currentVerdict() : nullptr);
    info->resize(sbInfo->viewport()->width(), info->stackHeight());
    sbInfo->verticalScrollBar()->setValue(0);
    if (printWaiting_) {
        // After the read's hand-over, not inside it: printing asks the operator.
        QTimer::singleShot(0, this, [this, window = printWaiting_] {
            if (window && printWaiting_ == window) {
                printWaiting_ = nullptr;
                printTest(*window);
            }
        });
    }
}

bool DatabasePage::eventFilter(QObject* obj, QEvent* e) {
    if (obj == sbInfo->viewport() && e->type() == QEvent::Resize)
        info->resize(sbInfo->viewport()->width(), info->stackHeight());
    if (obj == grTests && (e->type() == QEvent::Resize || e->type() == QEvent::Move) && lbReading->isVisible())
        placeReading();
    if (obj == pnDBButton && e->type() == QEvent::Resize)
        fitDiagramButton();
    return QWidget::eventFilter(obj, e);
}
