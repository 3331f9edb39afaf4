#pragma once

#include "DatabaseConfig.h"
#include "TdmMain.h"
#include "TestsFindDialog.h"

#include <QDateTime>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>

class Dialogs;
class DiagramWindow;
class QAction;
class QFrame;
class QGroupBox;
class QLabel;
class QPrinter;
class QScrollArea;
class QToolButton;
class RecordView;
class TestsGridModel;
class TestsGrid;
class TfrFilter;
struct Limits;
struct Settings;

// The database page: the test list of a range of days on the left with its four buttons, the
// selected test as a protocol on the right. It keeps the date range of its list and works on
// the data module's list, whose changes it follows itself.
class DatabasePage : public QWidget {
    Q_OBJECT
public:
    DatabasePage(TdmMain& dm, Dialogs& dialogs, QWidget* parent = nullptr);
    ~DatabasePage() override;

    static constexpr int InfoWidth = 462;
    static constexpr int ButtonStripHeight = 42;

    QFrame* pnTables;
    QGroupBox* gbTests;
    TestsGrid* grTests;
    QFrame* pnDBButton;
    // "F3 - Период данных", "F7 - Поиск в базе", "F8 - Удалить испытание", "F9 - Распечатать протокол"
    std::array<QToolButton*, 4> buttons;
    QFrame* pnInfo;
    QGroupBox* GroupBox1;
    QScrollArea* sbInfo;
    RecordView* info;
    TfrFilter* frFilter;

    // Where a protocol is printed; the one place that picks the printer.
    std::function<std::unique_ptr<QPrinter>(QString* error)> protocolPrinter;

    // Each button runs its action: filter, find, delete, print.
    void setActions(const std::array<QAction*, 4>& actions);

    // Which stands' tests the list holds, by [Program] ListStand: "own", this stand's (those
    // stored with its serial, [Device] KalvexSerial), the default on a shared PostgreSQL
    // database; "all", every stand's, with each test's stand serial shown. A SQLite station
    // without the key lists its file as it always did.
    void setListStand(const Settings& settings, DatabaseConfig::Engine engine);
    // The centre's limits (they outlive the page): with them (Limits.ini present), the record
    // view shows each test's verdict and the list a last column "Категория ТС", where the
    // operator chooses a test's limit set and the test is judged again; without them the page
    // is as it always was.
    void setLimits(const Limits& limits);

    // Tells that a read is under way once it has taken this long, so that a quick one shows
    // nothing.
    static constexpr int ReadingShownAfterMs = 150;
    // "Чтение базы данных…" over the list while a read is under way; why the list could not be
    // read after a read failed.
    QLabel* lbReading;
    // "F6 - Диаграмма": a fifth button after the four, shown only while diagrams are on (the
    // key works either way); the window it opens.
    QToolButton* btDiagram = nullptr;
    DiagramWindow* frDiagram = nullptr;
    void setDiagramAction(QAction* action);
    // Diagrams on ([Program] Diagrams=1): the fifth button shows, and a printed protocol gets a
    // second page with the diagrams when the test has a recording.
    void setDiagrams(bool on);
    bool diagrams() const { return diagrams_; }
    // Opens the diagram window on the current test; with an empty list nothing happens.
    void showDiagram();

    // Start-up: the range is the current day; with a database its list is read and captioned.
    void startRange(const QDateTime& now, bool connected);
    // Reads the range's list again and captions it (the database came back).
    void applyRange();
    // The range is these days: the list is refreshed and captioned.
    void setRange(const QDateTime& begin, const QDateTime& end);
    const QDateTime& rangeBegin() const { return FilterDTBegin; }
    const QDateTime& rangeEnd() const { return FilterDTEnd; }

    // The page came to the front: the grid takes the focus and the list is refreshed.
    void TabSheet2Show();
    // Reopens the list for the range; the current test stays current when it is still listed.
    void refresh();
    // The list's caption for the range.
    void setRangeCaption();

    // The date-range dialog: on "OK" the range takes its dates, the list is refreshed and the
    // caption set; true then. Otherwise nothing changes.
    bool chooseRange();
    // The grid's find dialog, created for this one search.
    void findTest();
    // What the database is asked for the find dialog's options, and for type-ahead (the first
    // cell from the current one that starts with the text typed, letter case aside).
    static TdmMain::Find dialogFind(const TestsGridModel& grid, const TestsFindDialog::Options& o);
    static TdmMain::Find typedFind(const TestsGridModel& grid, int column, const QString& text);
    // Asks, then marks the current test deleted and refreshes the list.
    void deleteTest();
    // Prints the protocol of the current test (the labels of `window` tagged for printing) and
    // confirms it; with an empty list nothing happens.
    void printTest(QWidget& window);

    // The list's current test changed or the list was reopened: the grid follows it and the
    // record view shows it (hidden when the list is empty).
    void ShowInfo();

protected:
    bool eventFilter(QObject* obj, QEvent* e) override;

private:
    void buildTables();
    void buildInfo();
    // A read for the page ended; a failure is told once, until a read succeeds again.
    void readDone(bool ok, const QString& why);
    // What the reading label says now.
    void showReading();
    void placeReading();
    void printNow(QWidget& window);

    TdmMain& dm_;
    Dialogs& dialogs_;
    bool readFailing_ = false;
    QTimer readingShown_;  // a read has taken long enough to be told
    QTimer staleView_;     // the current test's axles have taken long enough to hide the last test's
    QPointer<QWidget> printWaiting_; // F9 came while the current test was being read
    bool diagrams_ = false;
    // The fifth button in the room the strip has after the four: its whole caption, or only
    // its key (the caption then its tool tip) on a strip too narrow for it.
    void fitDiagramButton();
    QString diagramCaption_;
    // The days the list shows; only their dates count.
    QDateTime FilterDTBegin;
    QDateTime FilterDTEnd;
};
