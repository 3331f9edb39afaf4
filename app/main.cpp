#include "CommandLine.h"
#include "Log.h"
#include "DemoRecorder.h"
#include "KalvexService.h"
#include "ProtocolExport.h"
#include "RecordingExport.h"
#include "StationKey.h"
#include "QtDialogs.h"
#include "QtTranslations.h"
#include "Registration.h"
#include "Settings.h"
#include "Station.h"
#include "StationCore.h"
#include "StationSetup.h"
#include "Database.h"
#include "TfrMain.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QTimer>

#include <cstdio>

// No station directory could be chosen: said, with the exit status of a station directory
// named on the command line that does not exist.
static int refuseStation(const Station& station) {
    qCWarning(lcApp, "%s", qUtf8Printable(station.error));
    return 2;
}

// --create-database: a path names a new SQLite file; without one, the station's settings say
// where: its own Mirvane.db or the shared PostgreSQL database.
static int createDatabase(const CommandLine& cl) {
    const Station station = Station::resolve(cl.stationDir, QCoreApplication::applicationFilePath());
    if (cl.databasePath.isEmpty() && !station.error.isEmpty())
        return refuseStation(station);
    QString error;
    std::optional<DatabaseConfig> config = DatabaseConfig::sqlite(cl.databasePath);
    if (cl.databasePath.isEmpty())
        config = DatabaseConfig::fromSettings(loadSettings(station.settingsFile), station.databaseFile(), &error);
    if (cl.databasePath.isEmpty() && station.userHome)
        QDir().mkpath(station.dir);
    if (!config || !Database::create(*config, &error)) {
        qCWarning(lcApp, "cannot create the database: %s", qUtf8Printable(error));
        return 1;
    }
    std::printf("mirvane: created %s\n", qPrintable(config->describe()));
    return 0;
}

static int initStation(const CommandLine& cl) {
    const QString error = StationSetup::initStation(cl.initDir);
    if (!error.isEmpty()) {
        qCWarning(lcApp, "cannot lay out the station: %s", qUtf8Printable(error));
        return 1;
    }
    std::printf("mirvane: station laid out in %s; start it with: mirvane --station-dir %s\n", qPrintable(cl.initDir),
                qPrintable(cl.initDir));
    return 0;
}

static int registration(const CommandLine& cl) {
    const AutomationSwitches& sw = cl.automation;
    if (sw.registration == AutomationSwitches::Registration::Unregister) {
        Registration::remove(sw.perUser);
        return 0;
    }
    // The bus starts the program in a working directory of its own: the station directory goes
    // into the activation absolute, or not at all (the started program then finds its station
    // as any start does).
    const QString stationDir = Station::namedDir(cl.stationDir);
    if (!stationDir.isEmpty() && !QFileInfo(stationDir).isDir()) {
        qCWarning(lcApp, "the station directory '%s' does not exist", qUtf8Printable(stationDir));
        return 1;
    }
    const QString err = Registration::install(sw.perUser, QCoreApplication::applicationFilePath(), stationDir);
    if (!err.isEmpty()) {
        qCWarning(lcApp, "cannot register the automation server: %s", qUtf8Printable(err));
        return 1;
    }
    std::printf("mirvane: automation server registered in %s\n", qPrintable(Registration::serviceFile(sw.perUser)));
    return 0;
}

// The switches that do their work and end run without a window, so they need no display.
static int runWithoutWindow(const CommandLine& cl) {
    switch (cl.mode) {
    case CommandLine::Mode::Help:
        std::fputs(qPrintable(commandLineHelp()), stdout);
        return 0;
    case CommandLine::Mode::Version:
        std::printf("mirvane %s\n", MIRVANE_VERSION);
        return 0;
    case CommandLine::Mode::Error:
        qCWarning(lcApp, "%s\nSee 'mirvane --help'.", qUtf8Printable(cl.error));
        return 2;
    case CommandLine::Mode::CreateDatabase:
        return createDatabase(cl);
    case CommandLine::Mode::InitStation:
        return initStation(cl);
    case CommandLine::Mode::Registration:
        return registration(cl);
    case CommandLine::Mode::Station:
    case CommandLine::Mode::ExportProtocol:
    case CommandLine::Mode::ExportRecording:
    case CommandLine::Mode::StationKey:
    case CommandLine::Mode::Verify:
        break;
    }
    return -1;
}

// --export-protocol(-id): the page is laid out with the widget toolkit, but never needs a screen.
static int exportProtocol(int argc, char* argv[], const CommandLine& cl) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const Station station = Station::resolve(cl.stationDir, QCoreApplication::applicationFilePath());
    if (!station.error.isEmpty())
        return refuseStation(station);
    const ProtocolExport::Result r = ProtocolExport::exportProtocol(station, cl.exportById, cl.exportTest, cl.exportFile);
    // With the PDF on the standard output, what happened goes to the error output.
    const bool toOutput = cl.exportFile == ProtocolExport::StandardOutput;
    std::fprintf(r.outcome == ProtocolExport::Written && !toOutput ? stdout : stderr, "mirvane: %s\n",
                 qPrintable(r.text));
    return r.outcome;
}

// --export-recording(-id): the recording as CSV.
static int exportRecording(const CommandLine& cl) {
    const Station station = Station::resolve(cl.stationDir, QCoreApplication::applicationFilePath());
    if (!station.error.isEmpty())
        return refuseStation(station);
    const ProtocolExport::Result r =
        RecordingExport::exportRecording(station, cl.exportById, cl.exportTest, cl.exportFile);
    const bool toOutput = cl.exportFile == ProtocolExport::StandardOutput;
    std::fprintf(r.outcome == ProtocolExport::Written && !toOutput ? stdout : stderr, "mirvane: %s\n",
                 qPrintable(r.text));
    return r.outcome;
}

// --station-key: the public key for the centre's auditor, made with the pair when there is none.
static int stationKey(const CommandLine& cl) {
    const Station station = Station::resolve(cl.stationDir, QCoreApplication::applicationFilePath());
    if (!station.error.isEmpty())
        return refuseStation(station);
    QString why;
    const std::optional<StationKey> key = StationKey::loadOrCreate(station.dir, &why);
    if (!key) {
        qCWarning(lcApp, "%s", qUtf8Printable(why));
        return 1;
    }
    std::fputs(key->publicPem().constData(), stdout);
    return 0;
}

// --verify(-id): the stored test against the station's signature.
static int verifyTest(const CommandLine& cl) {
    const Station station = Station::resolve(cl.stationDir, QCoreApplication::applicationFilePath());
    if (!station.error.isEmpty())
        return refuseStation(station);
    const ProtocolExport::Result r = RecordingExport::verify(station, cl.exportById, cl.exportTest, cl.verifyKey);
    std::fprintf(r.outcome == ProtocolExport::Written ? stdout : stderr, "mirvane: %s\n", qPrintable(r.text));
    return r.outcome;
}

// The automation class is offered whatever the command line; without a session bus, or with
// another station holding the name, the station runs without it. A station started for a
// client ends with its last object, or when no client comes.
static void offerAutomation(KalvexService& kalvex, TfrMain& w, const CommandLine& cl) {
    QString why;
    if (kalvex.start(&why))
        w.setAutomationService(&kalvex);
    else
        qCWarning(lcApp, "automation interface not offered: %s", qUtf8Printable(why));
    if (!cl.automation.automation)
        return;
    QObject::connect(&kalvex, &KalvexService::lastObjectReleased, qApp, &QCoreApplication::quit);
    QObject::connect(&kalvex, &KalvexService::noClient, qApp, [] {
        qCWarning(lcApp, "started for a client, but no client made an object; ending");
        QCoreApplication::quit();
    });
    kalvex.expectClientWithin(KalvexService::ClientWaitMs);
}

// What the command line asks of a running station besides running: a first start's notice, an
// unattended demo run, a screenshot.
static void afterShow(TfrMain& w, StationCore& core, const CommandLine& cl, bool laidOut) {
    if (laidOut) {
        // Shown without holding start-up: the station starts on the sample settings meanwhile.
        auto* notice = new QMessageBox(QMessageBox::Information, QStringLiteral("Новое рабочее место"),
                                       StationSetup::firstStartNotice(core.station), QMessageBox::Ok, &w);
        notice->setAttribute(Qt::WA_DeleteOnClose);
        notice->setWindowModality(Qt::NonModal);
        notice->show();
    }
    if (!cl.recordDemo.isEmpty())
        new DemoRecorder(w, core, cl.recordDemo, 120000);
    if (!cl.screenshot.isEmpty()) {
        const QString file = cl.screenshot;
        QTimer::singleShot(cl.screenshotAfter, &w, [&w, file] {
            const bool saved = w.grab().save(file, "PNG");
            if (!saved)
                qCWarning(lcApp, "cannot save the screenshot to %s", qUtf8Printable(file));
            QCoreApplication::exit(saved ? 0 : 1);
        });
    }
}

static int runStation(int argc, char* argv[], const CommandLine& cl, const QStringList& rawArgs) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("mirvane"));
    QApplication::setApplicationVersion(QStringLiteral(MIRVANE_VERSION));
    // No application display name: Qt would append it to every window title. The application
    // title "POST Mirvane" is the desktop entry's name, which the task bar shows.
    QGuiApplication::setDesktopFileName(QStringLiteral("mirvane"));
    QString noTranslations;
    if (!installQtTranslations(app, &noTranslations))
        qCWarning(lcApp, "%s", qUtf8Printable(noTranslations));

    const Station station = Station::resolve(cl.stationDir, QCoreApplication::applicationFilePath());
    if (!station.error.isEmpty())
        return refuseStation(station);
    const StationSetup::FirstStart first = StationSetup::prepareUserStation(station);
    if (!first.error.isEmpty())
        qCWarning(lcApp, "cannot lay out the station in %s: %s", qUtf8Printable(station.dir),
                  qUtf8Printable(first.error));
    if (first.laidOut)
        qCWarning(lcApp, "%s", qUtf8Printable(StationSetup::firstStartLogLine(station)));
    QtDialogs dialogs;
    SystemClock clock;
    // The station, then the window that presents it; the window sees the command line as given:
    // -EMBEDDING as the first argument matters.
    StationCore core(station, clock);
    TfrMain w(core, dialogs, clock, rawArgs);
    KalvexService kalvex(core.automation, QDBusConnection::sessionBus());
    offerAutomation(kalvex, w, cl);

    w.showMaximized();
    QTimer::singleShot(0, &w, &TfrMain::FormShow);
    afterShow(w, core, cl, first.laidOut);
    const int rc = app.exec();
    w.setAutomationService(nullptr);
    return rc;
}

int main(int argc, char* argv[]) {
    Log::install();
    QStringList rawArgs;
    for (int i = 1; i < argc; ++i)
        rawArgs << QString::fromLocal8Bit(argv[i]);
    const CommandLine cl = parseCommandLine(rawArgs);
    if (cl.mode == CommandLine::Mode::ExportProtocol)
        return exportProtocol(argc, argv, cl);
    if (cl.mode == CommandLine::Mode::ExportRecording || cl.mode == CommandLine::Mode::StationKey ||
        cl.mode == CommandLine::Mode::Verify) {
        QCoreApplication app(argc, argv);
        return cl.mode == CommandLine::Mode::Verify    ? verifyTest(cl)
               : cl.mode == CommandLine::Mode::StationKey ? stationKey(cl)
                                                          : exportRecording(cl);
    }
    if (cl.mode != CommandLine::Mode::Station) {
        QCoreApplication app(argc, argv);
        return runWithoutWindow(cl);
    }
    return runStation(argc, argv, cl, rawArgs);
}
