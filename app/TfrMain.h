#pragma once

#include "Clock.h"
#include "DatabaseConfig.h"
#include "DeliveryNotice.h"
#include "Dialogs.h"
#include "StorageNotice.h"
#include "TdmMain.h"
#include "TestHandOver.h"

#include <QMainWindow>
#include <QStringList>
#include <QTimer>

#include <array>
#include <optional>

class BoardPage;
class DatabasePage;
class KalvexService;
class QAction;
class QLabel;
class QTabWidget;
class StationCore;
class TfrAbout;

// The main window: presents the station core (the board page on the link, the database page on
// its own data module), runs the start-up sequence when first shown and tells the operator
// what its steps report, routes the keys to its actions, and asks before closing.
class TfrMain : public QMainWindow {
    Q_OBJECT
public:
    // arguments: the command line without the program name.
    TfrMain(StationCore& core, Dialogs& dialogs, Clock& clock, const QStringList& arguments,
            QWidget* parent = nullptr);
    ~TfrMain() override;

    // The start-up sequence, run once when the window is first shown.
    void FormShow();
    // Shows the list's current test in the record view of the database page.
    void ShowInfo();

    // The action a key press runs, or null when it is no shortcut of the window.
    QAction* actionForKey(int key, Qt::KeyboardModifiers modifiers, quint32 nativeScanCode) const;
    // One of the window's actions by its name (acAbout, acTestsPrint, ac_START_L, ...).
    QAction* action(const QString& name) const;

    // The automation objects' service: closing asks while it has objects.
    void setAutomationService(KalvexService* service) { kalvex_ = service; }

    // What the window shows, for whoever looks at it from outside (the demo run, the tests).
    StationCore& core() const { return core_; }
    QTabWidget* pages() const { return PageControl1; }
    BoardPage* board() const { return TabSheet1; }
    DatabasePage* databasePage() const { return TabSheet2; }
    TdmMain& dataModule() { return dmMain; }
    QLabel* waitingMark() const { return lbWaiting; }
    TfrAbout* aboutBox() const { return frAbout; }
    bool embedding() const { return fEmbedding; }
    bool databaseConnected() const;

protected:
    void closeEvent(QCloseEvent* e) override;
    bool eventFilter(QObject* obj, QEvent* e) override;

private:
    void buildPages();
    // Every action of the window, in the two lists the station has always had, and what each runs.
    void buildActions();
    QAction* makeAction(QList<QAction*>& list, const char* name, const QString& caption, int key);

    // Start-up steps and what the operator is told of them.
    void loadSettings();
    void loadLimits();
    void openPorts();
    // The operator's choice of the controller's port, or an empty text for a cancel.
    QString SelectPort();
    void loadProfile();
    void connectDatabase();
    // What the operator is told when the database cannot be connected at start-up.
    Dialogs::Message databaseMissingMessage(const QString& why) const;
    // The storage has a connection: a page that start-up had to leave out comes back.
    void databaseReachable();
    void setTabsVisible(bool visible);
    void FormClose();

    // A finished test's protocol: into the memo, and a failure told once until one is written.
    void protocolMade(int orderNumber, const TestHandOver::Protocol& protocol);
    void tmStorageTimer();
    // Delivery to the centre's system, after the storage; the operator's edits follow it.
    void startDelivery();
    void sendRevision(int testId);

    void CommandExecute(QAction* action);
    void acSelectTabloExecute();
    void acSelectDatabaseExecute();
    void acAboutExecute();
    void acShowSysDataExecute();
    void acResetSysDataExecute();
    void acTestsFilterExecute();
    void acTestsFindExecute();
    void acTestsDeleteExecute();
    void acTestsPrintExecute();
    void acTestsDiagramExecute();

    StationCore& core_;
    Dialogs& dialogs_;
    Clock& clock_;
    const QStringList arguments_;
    TdmMain dmMain;
    KalvexService* kalvex_ = nullptr;

    QTabWidget* PageControl1 = nullptr;
    BoardPage* TabSheet1 = nullptr;
    DatabasePage* TabSheet2 = nullptr;
    TfrAbout* frAbout = nullptr;
    // The operator's mark of tests waiting for the database, at the right of the page tabs,
    // and the timer that keeps it up to date.
    QLabel* lbWaiting = nullptr;
    QTimer tmStorage;

    // Actions of the first list (about, close, diagnostics, operator commands) and of the
    // second (the database page and the page keys).
    QList<QAction*> ActionList1;
    QList<QAction*> ActionList2;
    std::array<QAction*, 15> acCommands{};

    bool fEmbedding = false;
    bool shown_ = false;
    StorageNotice storageNotice_;
    DeliveryNotice deliveryNotice_;
    std::optional<DatabaseConfig> databaseConfig_; // the settings' database, when they name a usable one
    bool protocolFailing_ = false; // the operator has been told; again after one is written
};
