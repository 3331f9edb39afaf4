#include "TfrMain.h"
#include "Log.h"

#include "BoardPage.h"
#include "Commands.h"
#include "DatabasePage.h"
#include "KalvexService.h"
#include "KeyMap.h"
#include "SelectPortDialog.h"
#include "StationCore.h"
#include "StationSetup.h"
#include "StoredDocuments.h"
#include "TestsGrid.h"
#include "TfrAbout.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>

#include <algorithm>

TfrMain::TfrMain(StationCore& core, Dialogs& dialogs, Clock& clock, const QStringList& arguments, QWidget* parent)
    : QMainWindow(parent), core_(core), dialogs_(dialogs), clock_(clock), arguments_(arguments) {
    setObjectName(QStringLiteral("frMain"));
    setWindowTitle(QStringLiteral("Mirvane - версия 3.5.1"));
    QFont f(QStringLiteral("MS Sans Serif"));
    f.setPixelSize(11);
    setFont(f);
    resize(1163, 822);
    buildPages();
    buildActions();

    tmStorage.setInterval(500);
    connect(&tmStorage, &QTimer::timeout, this, &TfrMain::tmStorageTimer);
    connect(&core_.storage, &TestStorage::databaseReachable, this, &TfrMain::databaseReachable,
            Qt::QueuedConnection);
    connect(&core_, &StationCore::protocolMade, this, &TfrMain::protocolMade);
    connect(&core_.link, &StandLink::repaintBoard, TabSheet1, &BoardPage::RepaintBoard);

    core_.automation.isWindowVisible = [this] { return isVisible(); };
    core_.automation.setWindowVisible = [this](bool v) { setVisible(v); };
    core_.setPortChooser([this] { return SelectPort(); });

    // The window's shortcuts are handled before the focused control sees the key.
    qApp->installEventFilter(this);
}

TfrMain::~TfrMain() {
    // The database page works on dmMain's lists, which die with the members: it goes first.
    delete TabSheet2;
}

void TfrMain::buildPages() {
    PageControl1 = new QTabWidget(this);
    PageControl1->setObjectName(QStringLiteral("PageControl1"));
    PageControl1->setDocumentMode(true);
    TabSheet1 = new BoardPage(core_.link);
    TabSheet2 = new DatabasePage(dmMain, dialogs_);
    PageControl1->addTab(TabSheet1, QStringLiteral("F11 - Табло"));
    PageControl1->addTab(TabSheet2, QStringLiteral("F12 - База данных"));
    setCentralWidget(PageControl1);
    connect(PageControl1, &QTabWidget::currentChanged, this, [this](int index) {
        if (index == 1)
            TabSheet2->TabSheet2Show();
    });

    frAbout = new TfrAbout(this);

    // Beside the page tabs, in the tab bar's own height: the board below keeps its size.
    lbWaiting = new QLabel;
    lbWaiting->setObjectName(QStringLiteral("lbWaiting"));
    lbWaiting->setStyleSheet(
        QStringLiteral("QLabel { color: #c00000; font-weight: bold; font-size: 13px; padding: 0 8px; }"));
    lbWaiting->hide();
    PageControl1->setCornerWidget(lbWaiting, Qt::TopRightCorner);
}

void TfrMain::buildActions() {
    const struct {
        QList<QAction*>& list;
        const char* name;
        const char* caption;
        int key;
        void (TfrMain::*run)();
    } actions[] = {
        {ActionList1, "acAbout", "О программе", Qt::Key_F1, &TfrMain::acAboutExecute},
        {ActionList1, "acClose", "Выход", Qt::Key_Escape, nullptr},
        {ActionList1, "acShowSysData", "Диагностика связи", Qt::Key_F5, &TfrMain::acShowSysDataExecute},
        {ActionList1, "acResetSysData", "Сброс потерь", Qt::Key_Space, &TfrMain::acResetSysDataExecute},
        {ActionList2, "acTestsFilter", "F3 - Период данных", Qt::Key_F3, &TfrMain::acTestsFilterExecute},
        {ActionList2, "acTestsFind", "F7 - Поиск в базе", Qt::Key_F7, &TfrMain::acTestsFindExecute},
        {ActionList2, "acTestsDelete", "F8 - Удалить испытание", Qt::Key_F8, &TfrMain::acTestsDeleteExecute},
        {ActionList2, "acTestsPrint", "F9 - Распечатать протокол", Qt::Key_F9, &TfrMain::acTestsPrintExecute},
        {ActionList2, "acTestsDiagram", "F6 - Диаграмма", Qt::Key_F6, &TfrMain::acTestsDiagramExecute},
        {ActionList2, "acShowPageTablo", "F11 - Табло", Qt::Key_F11, &TfrMain::acSelectTabloExecute},
        {ActionList2, "acShowPageDatabase", "F12 - База данных", Qt::Key_F12, &TfrMain::acSelectDatabaseExecute},
    };
    for (const auto& a : actions) {
        QAction* action = makeAction(a.list, a.name, QString::fromUtf8(a.caption), a.key);
        if (a.run)
            connect(action, &QAction::triggered, this, a.run);
    }
    connect(action(QStringLiteral("acClose")), &QAction::triggered, this, &QWidget::close);
    TabSheet2->setActions({action(QStringLiteral("acTestsFilter")), action(QStringLiteral("acTestsFind")),
                           action(QStringLiteral("acTestsDelete")), action(QStringLiteral("acTestsPrint"))});
    TabSheet2->setDiagramAction(action(QStringLiteral("acTestsDiagram")));

    for (size_t i = 0; i < Commands.size(); ++i) {
        const CommandDef& c = Commands[i];
        QAction* a = makeAction(ActionList1, c.action, QString::fromLatin1(c.action),
                                Qt::SHIFT | (c.key <= '9' ? Qt::Key_0 + (c.key - '0') : Qt::Key_A + (c.key - 'A')));
        a->setData(c.code);
        connect(a, &QAction::triggered, this, [this, a] { CommandExecute(a); });
        acCommands[i] = a;
    }
    TabSheet1->setCommandActions(acCommands);
}

QAction* TfrMain::action(const QString& name) const {
    for (const QList<QAction*>* list : {&ActionList1, &ActionList2})
        for (QAction* a : *list)
            if (a->objectName() == name)
                return a;
    return nullptr;
}

QAction* TfrMain::makeAction(QList<QAction*>& list, const char* name, const QString& caption, int key) {
    auto* a = new QAction(caption, this);
    a->setObjectName(QString::fromLatin1(name));
    // The shortcut is documentation and matching data; keys are routed by eventFilter, so
    // the action is not added to a widget where the toolkit's own shortcut map would see it.
    a->setShortcut(QKeySequence(key));
    list.append(a);
    return a;
}

void TfrMain::FormShow() {
    if (shown_)
        return;
    shown_ = true;

    // 1. Settings, and the centre's limits beside them.
    loadSettings();
    loadLimits();
    TabSheet2->setLimits(core_.limits);
    TabSheet2->setDiagrams(core_.settings.fDiagrams);
    // 2. Ports.
    openPorts();
    // 3. Register profile.
    loadProfile();
    // 4. The poll cycle goes idle: from here on it runs, also under the dialogs below.
    core_.link.setIdle();
    TabSheet1->fShowFPS = false;
    // 5. Database.
    connectDatabase();
    // 6. Date range of the test list: today.
    TabSheet2->startRange(clock_.now(), databaseConnected());
    // 7. The board in front.
    PageControl1->setCurrentIndex(0);
    update();
    // 8. Command buttons.
    TabSheet1->pnButton->setVisible(core_.settings.fIRDebug);
    // 9. The board lays itself out on every resize of its panel.
    // 10.
    core_.link.clearPageRequest();
    fEmbedding = !arguments_.isEmpty() && arguments_.first().toUpper() == QLatin1String("-EMBEDDING");
    // 11. About box, closing itself, unless started for an automation client.
    frAbout->fAutoClose = true;
    if (!fEmbedding)
        dialogs_.exec(*frAbout);
    // 12. The database page's show handler runs once.
    if (databaseConnected()) {
        PageControl1->setCurrentIndex(1);
        PageControl1->setCurrentIndex(0);
    }
}

void TfrMain::loadSettings() {
    const QString unreadable = core_.loadSettings();
    if (unreadable.isEmpty())
        return;
    const QString& file = core_.station.settingsFile;
    qCWarning(lcApp, "%s", qUtf8Printable(StationSetup::unreadableSettingsLogLine(file, unreadable)));
    dialogs_.message(this, StationSetup::unreadableSettingsNotice(file, unreadable));
}

void TfrMain::loadLimits() {
    const QStringList problems = core_.loadLimits();
    if (problems.isEmpty())
        return;
    for (const QString& p : problems)
        qCWarning(lcApp, "%s", qUtf8Printable(p));
    Dialogs::Message m{Dialogs::Icon::Warning, QStringLiteral("Ошибка в файле норм"),
                       QStringLiteral("Файл %1 содержит ошибки; наборы норм с ошибками не применяются.")
                           .arg(QDir::toNativeSeparators(core_.station.path(limitsFileName()))),
                       Dialogs::Ok};
    m.detail = problems.join(QLatin1Char('\n'));
    dialogs_.message(this, m);
}

void TfrMain::openPorts() {
    const std::optional<PortOpenFailure> why = core_.openPorts();
    if (!why)
        return;
    // The operator's message is the one the station always gave; why the port failed goes
    // into its details and onto the error output, for whoever mends it.
    if (why->reason != PortOpenFailure::Reason::None)
        qCWarning(lcApp, "cannot open the controller's port %s", qUtf8Printable(why->engineerText()));
    Dialogs::Message m{Dialogs::Icon::None, QStringLiteral("Ошибка"),
                       QStringLiteral("Не могу инициализировать COM-порт контроллера."), Dialogs::Ok};
    m.detail = why->operatorText();
    dialogs_.message(this, m);
}

QString TfrMain::SelectPort() {
    SelectPortDialog dialog(this);
    if (dialogs_.exec(dialog) != QDialog::Accepted)
        return QString();
    return dialog.chosenPort();
}

void TfrMain::loadProfile() {
    const RegisterImage::LoadResult r = core_.loadProfile();
    if (r.fileMissing) {
        dialogs_.message(this, {Dialogs::Icon::None, QStringLiteral("Ошибка"),
                                QStringLiteral("Ошибка загрузки профиля устройства. Файл профиля отсутствует."),
                                Dialogs::Ok});
        return;
    }
    if (!r.refused.isEmpty())
        dialogs_.message(this, {Dialogs::Icon::Warning, QStringLiteral("Ошибка"),
                                QStringLiteral("Ошибка загрузки профиля устройства.\n") +
                                    r.refused.join(QLatin1Char('\n')),
                                Dialogs::Ok});
}

void TfrMain::connectDatabase() {
    Settings& settings = core_.settings;
    PageControl1->setTabVisible(1, settings.fDataBaseEnabled);
    if (!settings.fDataBaseEnabled) {
        setTabsVisible(false);
        return;
    }
    const StationCore::DatabaseChoice database = core_.databaseChoice();
    databaseConfig_ = database.config;
    if (databaseConfig_)
        TabSheet2->setListStand(settings, databaseConfig_->engine);
    const bool connected = databaseConfig_ && dmMain.DatabaseConnect(*databaseConfig_);
    // The tests are kept whatever the first connection does: the storage connects until the
    // database is there.
    core_.startStorage(database);
    startDelivery();
    tmStorage.start();
    if (connected)
        return;
    const QString why = database.why.isEmpty() ? dmMain.lastError() : database.why;
    qCWarning(lcApp, "cannot connect the database %s: %s; finished tests wait in %s",
                 qPrintable(databaseConfig_ ? databaseConfig_->describe() : settings.DatabaseDriver), qPrintable(why),
                 qPrintable(core_.storage.outbox().dir()));
    dialogs_.message(this, databaseMissingMessage(why));
    // The page waits for the database; the tests never do.
    settings.fDataBaseEnabled = false;
    setTabsVisible(false);
    PageControl1->setTabVisible(1, false);
}

Dialogs::Message TfrMain::databaseMissingMessage(const QString& why) const {
    Dialogs::Message m{Dialogs::Icon::Error, QStringLiteral("Ошибка подключения к базе данных"),
                       QStringLiteral("Не найден файл базы данных. Проверьте его месторасположение."), Dialogs::Ok};
    const QString kept = QStringLiteral("Испытания сохраняются на станции (%1) и будут записаны в базу данных, "
                                        "когда она станет доступна.")
                             .arg(QDir::toNativeSeparators(core_.storage.outbox().dir()));
    if (databaseConfig_ && databaseConfig_->engine == DatabaseConfig::Engine::PostgreSQL)
        m.text = QStringLiteral("Нет связи с сервером базы данных %1.\n\n%2").arg(databaseConfig_->describe(), kept);
    else if (!databaseConfig_)
        m.text = QStringLiteral("Настройки базы данных не могут быть использованы.\n\n%1").arg(kept);
    m.detail = databaseConfig_ && databaseConfig_->engine == DatabaseConfig::Engine::SQLite
                   ? why + QStringLiteral("\n\n") + kept
                   : why;
    return m;
}

void TfrMain::databaseReachable() {
    // Only a page that start-up had to leave out comes back; a connected page refreshes itself.
    Settings& settings = core_.settings;
    if (settings.fDataBaseEnabled || !databaseConfig_ || !dmMain.DatabaseConnect(*databaseConfig_))
        return;
    qCInfo(lcApp, "the database %s is available; the database page is offered again",
                 qPrintable(databaseConfig_->describe()));
    settings.fDataBaseEnabled = true;
    setTabsVisible(true);
    PageControl1->setTabVisible(1, true);
    TabSheet2->applyRange();
}

void TfrMain::startDelivery() {
    const QString unusable = core_.startDelivery();
    if (!core_.delivery.isOn())
        return;
    if (!unusable.isEmpty())
        dialogs_.message(this, {Dialogs::Icon::Error, DeliveryNotice::title(),
                                QStringLiteral("Испытания не будут отправляться в информационную систему центра, "
                                               "пока не исправлены настройки [Export]:\n%1\n\nОни хранятся на "
                                               "станции до отправки.")
                                    .arg(unusable),
                                Dialogs::Ok});
    connect(&core_.delivery.delivery(), &Delivery::rejected, this,
            [this](const QString&, int, const QString& reason) {
                const QString keptIn = QDir::toNativeSeparators(core_.delivery.delivery().queue().rejectedDir());
                QTimer::singleShot(0, this, [this, reason, keptIn] {
                    dialogs_.message(this, {Dialogs::Icon::Error, DeliveryNotice::title(),
                                            DeliveryNotice::rejectedMessage(reason, keptIn), Dialogs::Ok});
                });
            });
    connect(&dmMain, &TdmMain::testEdited, this, &TfrMain::sendRevision);
}

void TfrMain::sendRevision(int testId) {
    QString why;
    const std::optional<TestDocument> d = StoredDocuments::nextRevision(dmMain.db(), testId, &why, core_.delivery.sendsRecording());
    if (!d || !core_.delivery.putRevision(*d, &why)) {
        qCWarning(lcDelivery, "the change of test %d is not sent to the centre's system: %s", testId,
                  qUtf8Printable(why));
        dialogs_.message(this, {Dialogs::Icon::Error, DeliveryNotice::title(),
                                QStringLiteral("Изменение испытания не будет отправлено в информационную систему "
                                               "центра:\n%1")
                                    .arg(why),
                                Dialogs::Ok});
    }
}

bool TfrMain::databaseConnected() const {
    return core_.settings.fDataBaseEnabled;
}

void TfrMain::tmStorageTimer() {
    TestStorage& storage = core_.storage;
    storage.retryUnsaved();
    const StorageNotice::Told told = storageNotice_.update(storage.status());
    const DeliveryNotice::Told sent = core_.delivery.isOn() ? deliveryNotice_.update(core_.delivery.status())
                                                            : DeliveryNotice::Told();
    QStringList marks;
    for (const QString& m : {told.mark, sent.mark})
        if (!m.isEmpty())
            marks << m;
    lbWaiting->setText(marks.join(QStringLiteral("   ")));
    lbWaiting->setVisible(!marks.isEmpty());
    for (const auto& [title, text] : {std::pair{StorageNotice::unsavedTitle(), told.unsavedMessage},
                                      std::pair{StorageNotice::failureTitle(), told.message},
                                      std::pair{DeliveryNotice::title(), sent.message}})
        if (text)
            QTimer::singleShot(0, this, [this, title = title, text = *text] {
                dialogs_.message(this, {Dialogs::Icon::Error, title, text, Dialogs::Ok});
            });
}

void TfrMain::protocolMade(int order, const TestHandOver::Protocol& p) {
    if (!p.lines.isEmpty())
        TabSheet1->mmData->setPlainText(p.lines.join(QLatin1Char('\n')));
    if (p.written) {
        protocolFailing_ = false;
        return;
    }
    if (!core_.settings.fPrintAct)
        return;
    // Once, until a protocol is written again: a directory that cannot take files fails for
    // every test. The poll cycle must be idle again before a message box runs its own event
    // loop, so the box comes after the hand-over.
    if (!protocolFailing_)
        QTimer::singleShot(0, this, [this, order, error = p.error] {
            dialogs_.message(this, {Dialogs::Icon::Error, QStringLiteral("Ошибка записи протокола"),
                                    QStringLiteral("Протокол испытания № %1 не записан.\n%2").arg(order).arg(error),
                                    Dialogs::Ok});
        });
    protocolFailing_ = true;
}

void TfrMain::setTabsVisible(bool visible) {
    PageControl1->tabBar()->setVisible(visible);
}

void TfrMain::ShowInfo() {
    TabSheet2->ShowInfo();
}

void TfrMain::acTestsFilterExecute() {
    // The range is chosen only on the database page.
    if (PageControl1->currentIndex() == 1)
        TabSheet2->chooseRange();
}

// The database page's keys work whichever page is in front; the page keeps its range and list.
void TfrMain::acTestsFindExecute() {
    TabSheet2->findTest();
}

void TfrMain::acTestsDeleteExecute() {
    TabSheet2->deleteTest();
}

void TfrMain::acTestsPrintExecute() {
    TabSheet2->printTest(*this);
}

// Like the page's other keys, F6 works whichever page is in front.
void TfrMain::acTestsDiagramExecute() {
    TabSheet2->showDiagram();
}

void TfrMain::CommandExecute(QAction* action) {
    if (core_.settings.fIRDebug)
        core_.link.queueCommand(static_cast<uint8_t>(action->data().toInt()));
}

void TfrMain::acSelectTabloExecute() {
    PageControl1->setCurrentIndex(0);
}

void TfrMain::acSelectDatabaseExecute() {
    // Without a connected database there is no page to show.
    if (databaseConnected())
        PageControl1->setCurrentIndex(1);
}

void TfrMain::acAboutExecute() {
    frAbout->fAutoClose = false;
    dialogs_.exec(*frAbout);
}

void TfrMain::acShowSysDataExecute() {
    TabSheet1->fShowFPS = !TabSheet1->fShowFPS;
}

void TfrMain::acResetSysDataExecute() {
    core_.link.resetLostReplies();
    TabSheet1->RepaintBoard();
}

QAction* TfrMain::actionForKey(int key, Qt::KeyboardModifiers modifiers, quint32 nativeScanCode) const {
    const Qt::KeyboardModifiers mods = modifiers & ~Qt::KeypadModifier;
    if (mods == Qt::ShiftModifier) {
        const QString platform = QGuiApplication::platformName();
        const bool xkb = platform == QLatin1String("xcb") || platform.startsWith(QLatin1String("wayland"));
        const int i = KeyMap::commandIndex(key, xkb ? nativeScanCode : 0);
        return i >= 0 ? acCommands[i] : nullptr;
    }
    if (mods != Qt::NoModifier)
        return nullptr;
    for (const QList<QAction*>* list : {&ActionList1, &ActionList2})
        for (QAction* a : *list)
            if (a->shortcut() == QKeySequence(key))
                return a;
    return nullptr;
}

bool TfrMain::eventFilter(QObject* obj, QEvent* e) {
    if (e->type() != QEvent::KeyPress && e->type() != QEvent::ShortcutOverride)
        return false;
    auto* w = qobject_cast<QWidget*>(obj);
    if (!w || w->window() != this)
        return false;
    auto* ke = static_cast<QKeyEvent*>(e);
    QAction* a = actionForKey(ke->key(), ke->modifiers(), ke->nativeScanCode());
    if (!a)
        return false;
    // A VIN or a registration number is full of the letters and digits the command keys sit
    // on: typed into a cell of the test list (the first key opens its editor), they go there.
    // The focus decides, not the receiver: the key that opens the editor comes back to the
    // grid's parents unaccepted.
    if (std::find(acCommands.begin(), acCommands.end(), a) != acCommands.end() &&
        TabSheet2->grTests->takesTyping(QApplication::focusWidget()))
        return false;
    if (e->type() == QEvent::ShortcutOverride) {
        // Claim the key so that no editor and no toolkit shortcut takes it first.
        ke->accept();
        return true;
    }
    if (a->isEnabled())
        a->trigger();
    return true;
}

void TfrMain::closeEvent(QCloseEvent* e) {
    // Ask before anything stops: "No" leaves the station fully running.
    if (const TestStorage::Status s = core_.storage.status(); s.unsaved > 0) {
        const Dialogs::Message question{Dialogs::Icon::Warning, StorageNotice::unsavedTitle(),
                                        StorageNotice::closeQuestion(s), Dialogs::Yes | Dialogs::No, Dialogs::No};
        if (dialogs_.message(this, question) != Dialogs::Yes) {
            e->ignore();
            return;
        }
    }
    if (kalvex_ && kalvex_->objectCount() > 0) {
        const Dialogs::Message question{
            Dialogs::Icon::Warning, QStringLiteral("COM Server Warning"),
            QStringLiteral("There are still active COM objects in this application.  One or more clients may "
                           "have references to these objects, so manually closing ") +
                QStringLiteral("this application may cause those client application(s) to fail.") +
                QStringLiteral("\r\n\r\nAre you sure you want to close this application?"),
            Dialogs::Yes | Dialogs::No, Dialogs::No, true};
        if (dialogs_.message(this, question) != Dialogs::Yes) {
            e->ignore();
            return;
        }
    }
    FormClose();
    e->accept();
}

void TfrMain::FormClose() {
    TabSheet1->tmBlink.stop();
    core_.stop();
}
