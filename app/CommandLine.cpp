#include "CommandLine.h"

#include <QCommandLineParser>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

struct Options {
    QCommandLineOption help{{QStringLiteral("h"), QStringLiteral("help")},
                            QStringLiteral("Show this help and exit.")};
    QCommandLineOption version{{QStringLiteral("v"), QStringLiteral("version")},
                               QStringLiteral("Show the program's version and exit.")};
    QCommandLineOption stationDir{QStringLiteral("station-dir"),
                                  QStringLiteral("The station directory (settings, profile, database, "
                                                 "Titles.txt). Default: $MIRVANE_STATION_DIR, else the "
                                                 "program's own directory when it holds the settings, "
                                                 "else $XDG_DATA_HOME/mirvane (~/.local/share/mirvane), "
                                                 "laid out at the first start."),
                                  QStringLiteral("DIR")};
    QCommandLineOption createDatabase{QStringLiteral("create-database"),
                                      QStringLiteral("Create an empty test database at PATH (default: "
                                                     "Mirvane.db in the station directory) and exit.")};
    QCommandLineOption initStation{QStringLiteral("init-station"),
                                   QStringLiteral("Lay out a new station directory from the sample station "
                                                  "files, with an empty database, and exit."),
                                   QStringLiteral("DIR")};
    QCommandLineOption screenshot{QStringLiteral("screenshot"),
                                  QStringLiteral("Save the main window as PNG and exit."),
                                  QStringLiteral("FILE")};
    QCommandLineOption screenshotAfter{
        QStringLiteral("screenshot-after"),
        QStringLiteral("Milliseconds after start for --screenshot (default 1000)."), QStringLiteral("MS")};

    QCommandLineOption recordDemo{QStringLiteral("record-demo"),
                                  QStringLiteral("Unattended run: save DIR/board.png while the stand measures "
                                                 "and DIR/database.png once the next finished test is "
                                                 "stored (with it selected), then exit."),
                                  QStringLiteral("DIR")};

    QCommandLineOption exportProtocol{
        QStringLiteral("export-protocol"),
        QStringLiteral("Draw the protocol of the stored test with this order number, the page the "
                       "printer gets, into the PDF file FILE (a new name or a regular file; - for the "
                       "standard output) and exit. The database is only read."),
        QStringLiteral("ORDER_NUMBER")};
    QCommandLineOption exportProtocolId{
        QStringLiteral("export-protocol-id"),
        QStringLiteral("The same for the test with this id (the first column of the database's Tests "
                       "table), for order numbers that several tests share."),
        QStringLiteral("ID")};

    QCommandLineOption exportRecording{
        QStringLiteral("export-recording"),
        QStringLiteral("Write the recording of the stored test with this order number (every reply of "
                       "the stand during the test) into the CSV file FILE (- for the standard output) "
                       "and exit. The database is only read."),
        QStringLiteral("ORDER_NUMBER")};
    QCommandLineOption exportRecordingId{QStringLiteral("export-recording-id"),
                                         QStringLiteral("The same for the test with this id."), QStringLiteral("ID")};
    QCommandLineOption stationKey{QStringLiteral("station-key"),
                                  QStringLiteral("Print the station's public key (PEM), with which an auditor "
                                                 "checks the signatures of its stored tests, and exit. The key "
                                                 "pair is made when there is none yet.")};
    QCommandLineOption verify{QStringLiteral("verify"),
                              QStringLiteral("Check that the stored test with this order number is as the "
                                             "station stored and signed it, and exit. The database is only "
                                             "read."),
                              QStringLiteral("ORDER_NUMBER")};
    QCommandLineOption verifyId{QStringLiteral("verify-id"), QStringLiteral("The same for the test with this id."),
                                QStringLiteral("ID")};
    QCommandLineOption verifyKey{QStringLiteral("verify-key"),
                                 QStringLiteral("With --verify(-id): check against this public key (the "
                                                "auditor's copy) instead of the station's own."),
                                 QStringLiteral("FILE")};

    void addTo(QCommandLineParser& p) const {
        p.addOptions(
            {help, version, stationDir, createDatabase, initStation, screenshot, screenshotAfter, recordDemo});
        p.addOptions({exportProtocol, exportProtocolId});
        p.addOptions({exportRecording, exportRecordingId, stationKey, verify, verifyId, verifyKey});
        p.addPositionalArgument(QStringLiteral("PATH"),
                                QStringLiteral("With --create-database: the new file."),
                                QStringLiteral("[PATH]"));
        p.addPositionalArgument(QStringLiteral("FILE"),
                                QStringLiteral("With --export-protocol(-id): the PDF file to write, with "
                                               "--export-recording(-id) the CSV file; - for the standard output."),
                                QStringLiteral("[FILE]"));
    }
};

const QRegularExpression& automationSwitch() {
    static const QRegularExpression re(
        QStringLiteral(
            "^[-/](AUTOMATION|EMBEDDING|REGSERVER|UNREGSERVER|REGSERVERPERUSER|UNREGSERVERPERUSER)$"),
        QRegularExpression::CaseInsensitiveOption);
    return re;
}

} // namespace

QString commandLineHelp() {
    QCommandLineParser p;
    p.setApplicationDescription(
        QStringLiteral("Mirvane: the operator station of a roller brake-test stand."));
    Options().addTo(p);
    QString text = p.helpText();
    // The parser names the executable it runs in; the help is about this program.
    text.replace(QRegularExpression(QStringLiteral("^Usage: \\S+")), QStringLiteral("Usage: mirvane"));
    text +=
        QStringLiteral("\nAutomation switches (with - or /, in any letter case, anywhere on the line):\n"
                       "  -EMBEDDING, -AUTOMATION    Started for an automation client: end with the last\n"
                       "                             object; -EMBEDDING as the first argument also skips\n"
                       "                             the about box.\n"
                       "  -REGSERVER, -UNREGSERVER   Install or remove the D-Bus activation for all users.\n"
                       "  -REGSERVERPERUSER, -UNREGSERVERPERUSER\n"
                       "                             The same for the current user only.\n");
    text += QStringLiteral("\nExit status of --export-protocol and --export-protocol-id:\n"
                           "  0 the PDF is written; 1 it cannot be written; 2 a wrong command line;\n"
                           "  3 the database cannot be opened; 4 no such test (deleted tests count as\n"
                           "  none); 5 the order number names several tests (their ids are listed).\n"
                           "--export-recording(-id) exits alike (1: the CSV file cannot be written, or the\n"
                           "  recording cannot be read). --verify(-id) exits 0 when the test is as the\n"
                           "  station stored it, 6 when it was altered (what differs is named), 7 when it\n"
                           "  was stored without a signature, 1 when there is no public key to check\n"
                           "  with, and 2 to 5 as above.\n");
    return text;
}

namespace {

// Each reader takes its options into cl and returns what is wrong with them (empty: nothing).

QString readStationDir(const QCommandLineParser& p, const Options& o, CommandLine& cl) {
    cl.stationDir = p.value(o.stationDir);
    if (p.isSet(o.stationDir) && !QFileInfo(cl.stationDir).isDir())
        return QStringLiteral("the station directory '%1' does not exist").arg(cl.stationDir);
    // The environment names the station as the option does, and is held to the same rule: a
    // station started on built-in defaults because of a typing error in a profile would
    // store no test at all.
    const QString fromEnvironment = qEnvironmentVariable("MIRVANE_STATION_DIR");
    if (!p.isSet(o.stationDir) && !fromEnvironment.isEmpty() && !QFileInfo(fromEnvironment).isDir())
        return QStringLiteral("the station directory '%1' does not exist (named by MIRVANE_STATION_DIR)")
            .arg(fromEnvironment);
    return QString();
}

QString readWindowOptions(const QCommandLineParser& p, const Options& o, CommandLine& cl) {
    cl.screenshot = p.value(o.screenshot);
    if (p.isSet(o.screenshotAfter)) {
        bool ok = false;
        cl.screenshotAfter = p.value(o.screenshotAfter).toInt(&ok);
        if (!ok || cl.screenshotAfter < 0)
            return QStringLiteral("--screenshot-after needs a number of milliseconds, not '%1'")
                .arg(p.value(o.screenshotAfter));
        if (!p.isSet(o.screenshot))
            return QStringLiteral("--screenshot-after goes with --screenshot");
    }
    if (p.isSet(o.screenshot) && cl.screenshot.isEmpty())
        return QStringLiteral("--screenshot needs a file name");
    cl.recordDemo = p.value(o.recordDemo);
    if (p.isSet(o.recordDemo) && (cl.recordDemo.isEmpty() || p.isSet(o.screenshot)))
        return QStringLiteral("--record-demo needs a directory and goes without --screenshot");
    return QString();
}

QString readExport(const QCommandLineParser& p, const Options& o, CommandLine& cl) {
    cl.mode = CommandLine::Mode::ExportProtocol;
    cl.exportById = p.isSet(o.exportProtocolId);
    const QString number = p.value(cl.exportById ? o.exportProtocolId : o.exportProtocol);
    bool ok = false;
    cl.exportTest = number.toInt(&ok);
    if (!ok)
        return QStringLiteral("%1 needs a whole number, not '%2'")
            .arg(cl.exportById ? QStringLiteral("--export-protocol-id") : QStringLiteral("--export-protocol"), number);
    cl.exportFile = p.positionalArguments().value(0);
    if (cl.exportFile.isEmpty())
        return QStringLiteral("--export-protocol needs the PDF file to write");
    if (!cl.screenshot.isEmpty() || !cl.recordDemo.isEmpty())
        return QStringLiteral("--export-protocol runs without a window");
    return QString();
}

// --export-recording(-id) NUMBER FILE.csv, --verify(-id) NUMBER [--verify-key FILE]: a stored
// test named as the protocol's export names it.
QString readRecordingTools(const QCommandLineParser& p, const Options& o, CommandLine& cl) {
    const bool verifying = p.isSet(o.verify) || p.isSet(o.verifyId);
    cl.mode = verifying ? CommandLine::Mode::Verify : CommandLine::Mode::ExportRecording;
    const QCommandLineOption& byNumber = verifying ? o.verify : o.exportRecording;
    const QCommandLineOption& byId = verifying ? o.verifyId : o.exportRecordingId;
    cl.exportById = p.isSet(byId);
    const QString option = QStringLiteral("--") + (cl.exportById ? byId : byNumber).names().first();
    const QString number = p.value(cl.exportById ? byId : byNumber);
    bool ok = false;
    cl.exportTest = number.toInt(&ok);
    if (!ok)
        return QStringLiteral("%1 needs a whole number, not '%2'").arg(option, number);
    if (p.isSet(byId) && p.isSet(byNumber))
        return QStringLiteral("%1 and %2 each run alone").arg(byNumber.names().first(), byId.names().first());
    cl.exportFile = p.positionalArguments().value(0);
    if (!verifying && cl.exportFile.isEmpty())
        return QStringLiteral("--export-recording needs the CSV file to write");
    if (verifying && !cl.exportFile.isEmpty())
        return QStringLiteral("unexpected argument '%1'").arg(cl.exportFile);
    cl.verifyKey = p.value(o.verifyKey);
    if (p.isSet(o.verifyKey) && (!verifying || cl.verifyKey.isEmpty()))
        return QStringLiteral("--verify-key needs a file and goes with --verify(-id)");
    if (!cl.screenshot.isEmpty() || !cl.recordDemo.isEmpty())
        return QStringLiteral("%1 runs without a window").arg(option);
    return QString();
}

// The switches that run alone and end (creating, laying out, registering, exporting).
QString readMode(const QCommandLineParser& p, const Options& o, CommandLine& cl) {
    const QStringList positional = p.positionalArguments();
    const bool create = p.isSet(o.createDatabase);
    const bool init = p.isSet(o.initStation);
    const bool registration = cl.automation.registration != AutomationSwitches::Registration::None;
    const bool exporting = p.isSet(o.exportProtocol) || p.isSet(o.exportProtocolId);
    const bool recording = p.isSet(o.exportRecording) || p.isSet(o.exportRecordingId);
    const bool verifying = p.isSet(o.verify) || p.isSet(o.verifyId);
    const bool key = p.isSet(o.stationKey);
    if (int(create) + int(init) + int(registration) + int(exporting) + int(recording) + int(verifying) + int(key) >
            1 ||
        (p.isSet(o.exportProtocol) && p.isSet(o.exportProtocolId)))
        return QStringLiteral("--create-database, --init-station, --export-protocol(-id), --export-recording(-id), "
                              "--verify(-id), --station-key and the registration switches each run alone");
    if (positional.size() > (create || exporting || recording ? 1 : 0))
        return QStringLiteral("unexpected argument '%1'").arg(positional.last());
    if (p.isSet(o.verifyKey) && !verifying)
        return QStringLiteral("--verify-key goes with --verify(-id)");
    if (exporting)
        return readExport(p, o, cl);
    if (recording || verifying)
        return readRecordingTools(p, o, cl);
    if (key) {
        cl.mode = CommandLine::Mode::StationKey;
        return QString();
    }
    if (create) {
        cl.mode = CommandLine::Mode::CreateDatabase;
        cl.databasePath = positional.value(0);
    } else if (init) {
        cl.mode = CommandLine::Mode::InitStation;
        cl.initDir = p.value(o.initStation);
        if (cl.initDir.isEmpty())
            return QStringLiteral("--init-station needs a directory");
    } else if (registration) {
        cl.mode = CommandLine::Mode::Registration;
    }
    return QString();
}

} // namespace

CommandLine parseCommandLine(const QStringList& arguments) {
    CommandLine cl;
    cl.automation = parseAutomationSwitches(arguments);
    QStringList rest{QStringLiteral("mirvane")};
    for (const QString& a : arguments)
        if (!automationSwitch().match(a).hasMatch())
            rest << a;

    QCommandLineParser p;
    p.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const Options o;
    o.addTo(p);
    QString error;
    if (!p.parse(rest)) {
        error = p.errorText();
    } else if (p.isSet(o.help) || p.isSet(o.version)) {
        cl.mode = p.isSet(o.help) ? CommandLine::Mode::Help : CommandLine::Mode::Version;
        return cl;
    } else if ((error = readStationDir(p, o, cl)).isEmpty() && (error = readWindowOptions(p, o, cl)).isEmpty()) {
        error = readMode(p, o, cl);
    }
    if (!error.isEmpty()) {
        cl.mode = CommandLine::Mode::Error;
        cl.error = error;
    }
    return cl;
}
