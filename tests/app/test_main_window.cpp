#include "BoardPage.h"
#include "StandLinkProbe.h"
#include "TestSupport.h"
#include "TfrAbout.h"
#include "StationCore.h"
#include "TfrMain.h"
#include "DatabasePage.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include <sys/stat.h>

class MainWindow : public ::testing::Test {
protected:
    QTemporaryDir dir;
    RecordingDialogs dialogs;
    FixedClock clock;
    std::unique_ptr<StationCore> core; // before the window, which presents it
    std::unique_ptr<TfrMain> w;

    Station station() const {
        Station s;
        s.dir = dir.path();
        s.settingsFile = dir.filePath(QStringLiteral("mirvane.ini"));
        return s;
    }
    void settings(const char* text) { writeFile(dir.filePath(QStringLiteral("mirvane.ini")), text); }
    void profile() { writeFile(dir.filePath(QStringLiteral("Profile.dat")), "[Reg_1]\nName=Brake1\nPage=1\n"); }
    void emptyDatabase() { writeFile(dir.filePath(QStringLiteral("Mirvane.db")), QByteArray()); }
    void start(const QStringList& args = {}) {
        core = std::make_unique<StationCore>(station(), clock);
        w = std::make_unique<TfrMain>(*core, dialogs, clock, args);
        w->show();
        w->FormShow();
    }
    void key(int k, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : w.get();
        QTest::keyClick(target, static_cast<Qt::Key>(k), mods);
    }
    bool tabsShown() const { return !w->pages()->tabBar()->isHidden(); }
};

TEST_F(MainWindow, StartsWithoutAnyFile) {
    start();
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].icon, Dialogs::Icon::None);
    EXPECT_EQ(dialogs.messages[0].title, QStringLiteral("Ошибка"));
    EXPECT_EQ(dialogs.messages[0].text, QStringLiteral("Ошибка загрузки профиля устройства. Файл профиля отсутствует."));
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Mirvane - версия 3.5.1"));
    EXPECT_EQ(w->core().link.poll().State, 1);
    EXPECT_TRUE(w->core().link.poll().fStatus);
    EXPECT_EQ(w->core().link.poll().PageStatus, 1);
    EXPECT_FALSE(tabsShown());
    EXPECT_FALSE(w->pages()->isTabVisible(1));
    EXPECT_EQ(w->pages()->currentIndex(), 0);
    EXPECT_TRUE(w->board()->pnButton->isHidden());
    EXPECT_EQ(dialogs.dialogs, QStringList{QStringLiteral("frAbout")});
    EXPECT_TRUE(w->aboutBox()->fAutoClose);
    EXPECT_EQ(w->databasePage()->rangeBegin(), clock.t);
    EXPECT_EQ(w->databasePage()->rangeEnd(), clock.t);
    EXPECT_EQ(w->pages()->tabText(0), QStringLiteral("F11 - Табло"));
    EXPECT_EQ(w->pages()->tabText(1), QStringLiteral("F12 - База данных"));
}

// A settings file that is there but is no file (a directory, or a FIFO that would hold the
// station for ever) is said at start-up, naming it; the station then starts as without it.
TEST_F(MainWindow, ASettingsFileThatIsNoFileIsSaidAndTheDefaultsApply) {
    profile();
    start();
    const std::vector<Dialogs::Message> withoutSettings = dialogs.messages;
    const QString ini = dir.filePath(QStringLiteral("mirvane.ini"));
    const struct {
        const char* what;
        std::function<void()> make;
        QString says;
    } cases[] = {
        {"a directory", [&] { QDir().mkdir(ini); }, QStringLiteral("это папка, а не файл")},
        {"a FIFO", [&] { ::mkfifo(QFile::encodeName(ini).constData(), 0644); },
         QStringLiteral("это именованный канал, а не файл")},
    };
    for (const auto& c : cases) {
        c.make();
        dialogs.messages.clear();
        QElapsedTimer took;
        took.start();
        start();
        EXPECT_LT(took.elapsed(), 5000) << c.what;
        ASSERT_EQ(dialogs.messages.size(), withoutSettings.size() + 1) << c.what;
        const Dialogs::Message& m = dialogs.messages[0];
        EXPECT_EQ(m.title, QStringLiteral("Ошибка чтения настроек"));
        EXPECT_EQ(m.text,
                  QStringLiteral("Файл настроек %1 не прочитан: %2.\n\nПрограмма работает с настройками по "
                                 "умолчанию.")
                      .arg(ini, c.says));
        EXPECT_TRUE(m.detail.contains(ini)) << m.detail.toStdString();
        for (size_t i = 0; i < withoutSettings.size(); ++i)
            EXPECT_EQ(dialogs.messages[i + 1].text, withoutSettings[i].text) << c.what;
        EXPECT_FALSE(w->core().settings.fDataBaseEnabled);
        EXPECT_EQ(w->core().settings.ComNumber, 1);
        QDir().rmdir(ini);
        QFile::remove(ini);
    }
}

TEST_F(MainWindow, MissingDatabaseGivesOneMessageWhileThePollCycleAlreadyRuns) {
    settings("[Program]\nDatabaseEnabled=1\n");
    profile();
    int stateDuringMessage = -1;
    dialogs.onMessage = [&](const Dialogs::Message&) {
        stateDuringMessage = w->core().link.poll().State;
        return Dialogs::Ok;
    };
    start();
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].icon, Dialogs::Icon::Error);
    EXPECT_EQ(dialogs.messages[0].title, QStringLiteral("Ошибка подключения к базе данных"));
    EXPECT_EQ(dialogs.messages[0].text, QStringLiteral("Не найден файл базы данных. Проверьте его месторасположение."));
    EXPECT_EQ(stateDuringMessage, 1);
    EXPECT_FALSE(w->core().settings.fDataBaseEnabled);
    EXPECT_FALSE(tabsShown());
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("Mirvane.db"))));
    // F12 without a database does nothing; the board stays.
    key(Qt::Key_F12);
    EXPECT_EQ(w->pages()->currentIndex(), 0);
}

TEST_F(MainWindow, ConnectedDatabaseOffersBothPages) {
    settings("[Program]\nDatabaseEnabled=1\nRCEnabled=1\n");
    profile();
    emptyDatabase();
    start();
    EXPECT_TRUE(dialogs.messages.empty());
    EXPECT_TRUE(w->core().settings.fDataBaseEnabled);
    EXPECT_TRUE(tabsShown());
    EXPECT_TRUE(w->pages()->isTabVisible(1));
    EXPECT_EQ(w->pages()->currentIndex(), 0);
    EXPECT_FALSE(w->board()->pnButton->isHidden());
    key(Qt::Key_F12);
    EXPECT_EQ(w->pages()->currentIndex(), 1);
    key(Qt::Key_F11);
    EXPECT_EQ(w->pages()->currentIndex(), 0);
}

TEST_F(MainWindow, AboutBoxIsSkippedOnlyForAFirstArgumentEmbedding) {
    profile();
    struct Case {
        QStringList args;
        bool about;
    };
    const Case cases[] = {
        {{}, true},
        {{QStringLiteral("-EMBEDDING")}, false},
        {{QStringLiteral("-embedding")}, false},
        {{QStringLiteral("-EmBeDdInG"), QStringLiteral("x")}, false},
        {{QStringLiteral("/EMBEDDING")}, true},
        {{QStringLiteral("x"), QStringLiteral("-EMBEDDING")}, true},
    };
    for (const Case& c : cases) {
        dialogs.dialogs.clear();
        start(c.args);
        EXPECT_EQ(!dialogs.dialogs.isEmpty(), c.about) << c.args.join(u' ').toStdString();
        EXPECT_EQ(w->embedding(), !c.about) << c.args.join(u' ').toStdString();
    }
}

TEST_F(MainWindow, WindowKeysWinOverTheFocusedEditor) {
    settings("[Program]\nRCEnabled=1\n");
    profile();
    start();
    auto* edit = new QLineEdit(w->board()->Panel2);
    edit->show();
    edit->setFocus();
    w->activateWindow();
    QApplication::setActiveWindow(w.get());
    ASSERT_EQ(QApplication::focusWidget(), edit);

    StandLinkProbe(w->core().link).statistics().BadPacket = 7;
    QTest::keyClicks(edit, QStringLiteral("ab"));
    QTest::keyClick(edit, Qt::Key_Space);
    EXPECT_EQ(edit->text(), QStringLiteral("ab"));
    EXPECT_EQ(w->core().link.statistics().BadPacket, 0);

    QTest::keyClick(edit, Qt::Key_F5);
    EXPECT_TRUE(w->board()->fShowFPS);
    QTest::keyClick(edit, Qt::Key_F5);
    EXPECT_FALSE(w->board()->fShowFPS);

    struct Case {
        int key;
        uint8_t code;
    };
    for (const Case& c : {Case{Qt::Key_1, 1}, Case{Qt::Key_Exclam, 1}, Case{Qt::Key_5, 16}, Case{Qt::Key_9, 33},
                          Case{Qt::Key_A, 34}, Case{0x0410, 39}, Case{Qt::Key_F, 39}}) {
        w->core().link.queueCommand(0);
        // The text is what a layout makes of the key; the key code alone decides here.
        QTest::sendKeyEvent(QTest::Click, edit, static_cast<Qt::Key>(c.key), QString(QChar(c.key & 0xFFFF)),
                            Qt::ShiftModifier);
        EXPECT_EQ(w->core().link.poll().IRByte, c.code) << std::hex << c.key;
    }
    EXPECT_EQ(edit->text(), QStringLiteral("ab"));
}

TEST_F(MainWindow, CommandKeysNeedCommandsEnabled) {
    profile();
    start();
    key(Qt::Key_1, Qt::ShiftModifier);
    EXPECT_EQ(w->core().link.poll().IRByte, 0);
    w->action(QStringLiteral("ac_STOP"))->trigger();
    EXPECT_EQ(w->core().link.poll().IRByte, 0);
}

TEST_F(MainWindow, CloseStopsThePollAndBlinkTimers) {
    profile();
    start();
    EXPECT_TRUE(w->core().link.tmPort.isActive());
    EXPECT_TRUE(w->board()->tmBlink.isActive());
    key(Qt::Key_Escape);
    EXPECT_FALSE(w->isVisible());
    EXPECT_FALSE(w->core().link.tmPort.isActive());
    EXPECT_FALSE(w->core().link.tmTimeOut.isActive());
    EXPECT_FALSE(w->board()->tmBlink.isActive());
}

TEST(AboutBox, AtStartUpItClosesItselfAfterThreeSecondsAndIgnoresTheOperator) {
    TfrAbout about;
    about.fAutoClose = true;
    bool stillOpen = false;
    QTimer::singleShot(300, &about, [&] {
        QTest::mouseClick(about.lbTitle, Qt::LeftButton);
        QTest::keyClick(&about, Qt::Key_Escape);
        about.close();
        stillOpen = about.isVisible();
    });
    QElapsedTimer t;
    t.start();
    about.exec();
    EXPECT_TRUE(stillOpen);
    EXPECT_GE(t.elapsed(), 2900);
    EXPECT_LT(t.elapsed(), 6000);
}

TEST(AboutBox, ByF1ItWaitsForAClickOrEsc) {
    TfrAbout about;
    about.fAutoClose = false;
    for (int way = 0; way < 2; ++way) {
        bool timerRunning = true;
        QTimer::singleShot(100, &about, [&] {
            timerRunning = about.tmAutoClose.isActive();
            if (way == 0)
                QTest::mouseClick(about.image, Qt::LeftButton);
            else
                QTest::keyClick(&about, Qt::Key_Escape);
        });
        QTimer::singleShot(3000, &about, [&] { about.done(QDialog::Rejected); });
        EXPECT_EQ(about.exec(), QDialog::Accepted) << way;
        EXPECT_FALSE(timerRunning);
    }
}
