#include "CommandLine.h"
#include "Settings.h"
#include "StationSetup.h"
#include "TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <functional>

#include <gtest/gtest.h>

using Mode = CommandLine::Mode;

TEST(CommandLine, ReadsEveryOptionAndRefusesWhatItCannotUse) {
    QTemporaryDir dir;
    const QString d = dir.path();
    struct Case {
        QStringList args;
        Mode mode;
        const char* errorPart; // for Mode::Error
    };
    const Case cases[] = {
        {{}, Mode::Station, ""},
        {{QStringLiteral("--help")}, Mode::Help, ""},
        {{QStringLiteral("-h")}, Mode::Help, ""},
        {{QStringLiteral("--version")}, Mode::Version, ""},
        {{QStringLiteral("-EMBEDDING"), QStringLiteral("--station-dir"), d}, Mode::Station, ""},
        {{QStringLiteral("/automation"), QStringLiteral("-Embedding")}, Mode::Station, ""},
        {{QStringLiteral("/RegServerPerUser")}, Mode::Registration, ""},
        {{QStringLiteral("--create-database")}, Mode::CreateDatabase, ""},
        {{QStringLiteral("--create-database"), QStringLiteral("/tmp/x.db")}, Mode::CreateDatabase, ""},
        {{QStringLiteral("--init-station"), QStringLiteral("/tmp/st")}, Mode::InitStation, ""},
        {{QStringLiteral("--screenshot"), QStringLiteral("a.png"), QStringLiteral("--screenshot-after"),
          QStringLiteral("250")},
         Mode::Station,
         ""},
        {{QStringLiteral("--frobnicate")}, Mode::Error, "frobnicate"},
        {{QStringLiteral("-x")}, Mode::Error, "x"},
        {{QStringLiteral("stray")}, Mode::Error, "unexpected argument 'stray'"},
        {{QStringLiteral("--station-dir")}, Mode::Error, "station-dir"},
        {{QStringLiteral("--station-dir"), d + QStringLiteral("/missing")}, Mode::Error, "does not exist"},
        {{QStringLiteral("--screenshot"), QStringLiteral("a.png"), QStringLiteral("--screenshot-after"),
          QStringLiteral("soon")},
         Mode::Error,
         "number of milliseconds"},
        {{QStringLiteral("--screenshot"), QStringLiteral("a.png"), QStringLiteral("--screenshot-after"),
          QStringLiteral("-5")},
         Mode::Error,
         "number of milliseconds"},
        {{QStringLiteral("--screenshot-after"), QStringLiteral("5")}, Mode::Error, "goes with --screenshot"},
        {{QStringLiteral("--create-database"), QStringLiteral("a.db"), QStringLiteral("b.db")},
         Mode::Error,
         "unexpected argument 'b.db'"},
        {{QStringLiteral("--create-database"), QStringLiteral("--init-station"), d}, Mode::Error, "alone"},
        {{QStringLiteral("-REGSERVER"), QStringLiteral("--create-database")}, Mode::Error, "alone"},
        {{QStringLiteral("--record-demo"), d}, Mode::Station, ""},
        {{QStringLiteral("--record-demo"), d, QStringLiteral("--screenshot"), QStringLiteral("a.png")}, Mode::Error,
         "--record-demo"},
        // The recording's tools name a test as the protocol's export does.
        {{QStringLiteral("--export-recording"), QStringLiteral("12"), QStringLiteral("r.csv")}, Mode::ExportRecording, ""},
        {{QStringLiteral("--export-recording-id"), QStringLiteral("3"), QStringLiteral("-")}, Mode::ExportRecording, ""},
        {{QStringLiteral("--export-recording"), QStringLiteral("12")}, Mode::Error, "needs the CSV file"},
        {{QStringLiteral("--export-recording"), QStringLiteral("x"), QStringLiteral("r.csv")}, Mode::Error,
         "--export-recording needs a whole number, not 'x'"},
        {{QStringLiteral("--export-recording-id"), QStringLiteral("1.5"), QStringLiteral("r.csv")}, Mode::Error,
         "--export-recording-id needs a whole number"},
        {{QStringLiteral("--station-key")}, Mode::StationKey, ""},
        {{QStringLiteral("--station-key"), QStringLiteral("extra")}, Mode::Error, "unexpected argument 'extra'"},
        {{QStringLiteral("--verify"), QStringLiteral("12")}, Mode::Verify, ""},
        {{QStringLiteral("--verify-id"), QStringLiteral("7"), QStringLiteral("--verify-key"), QStringLiteral("k.pem")},
         Mode::Verify, ""},
        {{QStringLiteral("--verify"), QStringLiteral("12"), QStringLiteral("file")}, Mode::Error, "unexpected argument"},
        {{QStringLiteral("--verify"), QStringLiteral("12"), QStringLiteral("--verify-id"), QStringLiteral("3")},
         Mode::Error, "each run alone"},
        {{QStringLiteral("--verify-key"), QStringLiteral("k.pem")}, Mode::Error, "goes with --verify"},
        {{QStringLiteral("--export-protocol"), QStringLiteral("1"), QStringLiteral("--verify-key"), QStringLiteral("k.pem"),
          QStringLiteral("p.pdf")},
         Mode::Error, "goes with --verify"},
        {{QStringLiteral("--verify"), QStringLiteral("1"), QStringLiteral("--station-key")}, Mode::Error, "alone"},
        {{QStringLiteral("--export-recording"), QStringLiteral("1"), QStringLiteral("r.csv"), QStringLiteral("--verify"),
          QStringLiteral("1")},
         Mode::Error, "alone"},
        {{QStringLiteral("--verify"), QStringLiteral("1"), QStringLiteral("--screenshot"), QStringLiteral("a.png")},
         Mode::Error, "runs without a window"},
    };
    for (const Case& c : cases) {
        const CommandLine cl = parseCommandLine(c.args);
        const std::string what = c.args.join(u' ').toStdString();
        EXPECT_EQ(cl.mode, c.mode) << what << ": " << cl.error.toStdString();
        if (c.mode == Mode::Error) {
            EXPECT_TRUE(cl.error.contains(QString::fromUtf8(c.errorPart)))
                << what << ": " << cl.error.toStdString();
        }
    }
    const CommandLine cl = parseCommandLine(
        {QStringLiteral("--station-dir"), d, QStringLiteral("--screenshot"), QStringLiteral("s.png"),
         QStringLiteral("--screenshot-after"), QStringLiteral("250"), QStringLiteral("-EMBEDDING")});
    EXPECT_EQ(cl.stationDir, d);
    EXPECT_EQ(cl.screenshot, QStringLiteral("s.png"));
    EXPECT_EQ(cl.screenshotAfter, 250);
    EXPECT_TRUE(cl.automation.automation);
    EXPECT_EQ(parseCommandLine({QStringLiteral("--create-database"), QStringLiteral("x.db")}).databasePath,
              QStringLiteral("x.db"));
    const CommandLine verify = parseCommandLine(
        {QStringLiteral("--verify-id"), QStringLiteral("-4"), QStringLiteral("--verify-key"), QStringLiteral("a.pem")});
    EXPECT_TRUE(verify.exportById);
    EXPECT_EQ(verify.exportTest, -4);
    EXPECT_EQ(verify.verifyKey, QStringLiteral("a.pem"));
    const CommandLine csv = parseCommandLine({QStringLiteral("--export-recording"), QStringLiteral("20260001"),
                                              QStringLiteral("r.csv")});
    EXPECT_FALSE(csv.exportById);
    EXPECT_EQ(csv.exportTest, 20260001);
    EXPECT_EQ(csv.exportFile, QStringLiteral("r.csv"));
}

TEST(CommandLine, HelpListsEveryOption) {
    const QString help = commandLineHelp();
    for (const char* o : {"--station-dir", "--create-database", "--init-station", "--screenshot",
                          "--screenshot-after", "--record-demo", "--help", "--version", "-EMBEDDING", "-AUTOMATION",
                          "-REGSERVER", "-UNREGSERVER", "-REGSERVERPERUSER", "-UNREGSERVERPERUSER", "--export-recording",
                          "--export-recording-id", "--station-key", "--verify", "--verify-id", "--verify-key"})
        EXPECT_TRUE(help.contains(QString::fromLatin1(o))) << o;
    EXPECT_TRUE(help.startsWith(QStringLiteral("Usage: mirvane "))) << help.toStdString();
}

TEST(StationSetup, LaysOutANewStationAndNeverOverwritesOne) {
    QTemporaryDir root;
    const QString dir = root.filePath(QStringLiteral("new/station"));
    ASSERT_EQ(StationSetup::initStation(dir), QString());
    for (const char* f : {"mirvane.ini", "Profile.dat", "Titles.txt", "Mirvane.db"})
        EXPECT_TRUE(QFile::exists(QDir(dir).filePath(QString::fromLatin1(f)))) << f;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("init-check"));
        db.setDatabaseName(QDir(dir).filePath(QStringLiteral("Mirvane.db")));
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        EXPECT_TRUE(q.exec(QStringLiteral("SELECT count(*) FROM Tests")));
        EXPECT_TRUE(q.exec(QStringLiteral("SELECT count(*) FROM Axles")));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("init-check"));

    // The sample keeps its protocols in the station's own folder, made at the first protocol.
    const Settings sample = loadSettings(QDir(dir).filePath(QStringLiteral("mirvane.ini")));
    EXPECT_EQ(sample.ProtocolDir, QStringLiteral("protocols"));
    EXPECT_EQ(sample.protocolPath(QStringLiteral("p.txt")),
              QDir(dir).filePath(QStringLiteral("protocols/p.txt")));
    EXPECT_TRUE(sample.makeProtocolDir(nullptr));
    EXPECT_TRUE(QFileInfo(QDir(dir).filePath(QStringLiteral("protocols"))).isDir());

    writeFile(QDir(dir).filePath(QStringLiteral("mirvane.ini")), "[Device]\nComNumber=3\n");
    const QString again = StationSetup::initStation(dir);
    EXPECT_TRUE(again.contains(QStringLiteral("already exists"))) << again.toStdString();
    QFile ini(QDir(dir).filePath(QStringLiteral("mirvane.ini")));
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    EXPECT_EQ(ini.readAll(), QByteArray("[Device]\nComNumber=3\n"));

    EXPECT_TRUE(
        StationSetup::initStation(root.filePath(QStringLiteral("x")), {root.filePath(QStringLiteral("none"))})
            .contains(QStringLiteral("not installed")));
}

namespace {

struct ProgramRun {
    int exitCode;
    QString err;
};

// The program itself, as a user types it; extra names the environment's additions (a null
// value removes the variable).
ProgramRun runMirvane(const QStringList& args, const QString& workDir,
                      const QList<QPair<QString, QString>>& extra = {}) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("MIRVANE_STATION_DIR"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    for (const auto& [name, value] : extra) {
        if (value.isNull())
            env.remove(name);
        else
            env.insert(name, value);
    }
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(workDir);
    p.start(QStringLiteral(MIRVANE_BINARY_DIR "/app/mirvane"), args);
    if (!p.waitForFinished(30000))
        return {-1, QStringLiteral("did not finish")};
    return {p.exitCode(), QString::fromLocal8Bit(p.readAllStandardError())};
}

// Everything under dir, links shown with where they point.
QStringList tree(const QString& dir) {
    QStringList l;
    QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo f(it.next());
        l << QDir(dir).relativeFilePath(f.filePath()) +
                 (f.isSymLink() ? QStringLiteral(" -> ") + f.symLinkTarget() : QString());
    }
    l.sort();
    return l;
}

} // namespace

// MIRVANE_STATION_DIR names the station as --station-dir does and is refused alike when the
// directory is not there: a typing error in a profile once started the station on built-in
// defaults, storing no test.
TEST(CommandLine, AStationDirectoryFromTheEnvironmentMustExistAsOneNamedOnTheCommandLine) {
    QTemporaryDir dir;
    const QString missing = dir.filePath(QStringLiteral("missing"));
    {
        const Env env("MIRVANE_STATION_DIR", missing);
        const CommandLine cl = parseCommandLine({});
        EXPECT_EQ(cl.mode, Mode::Error);
        EXPECT_TRUE(
            cl.error.startsWith(QStringLiteral("the station directory '%1' does not exist").arg(missing)))
            << cl.error.toStdString();
        EXPECT_TRUE(cl.error.contains(QStringLiteral("MIRVANE_STATION_DIR")));
        // The option wins over the environment.
        EXPECT_EQ(parseCommandLine({QStringLiteral("--station-dir"), dir.path()}).mode, Mode::Station);
    }
    {
        const Env env("MIRVANE_STATION_DIR", dir.path());
        EXPECT_EQ(parseCommandLine({}).mode, Mode::Station);
    }

    // The program: the same message and exit status either way, for the station and an export.
    for (const QStringList& rest :
         {QStringList{}, QStringList{QStringLiteral("--export-protocol"), QStringLiteral("1"),
                                     dir.filePath(QStringLiteral("p.pdf"))}}) {
        const ProgramRun byOption =
            runMirvane(QStringList{QStringLiteral("--station-dir"), missing} + rest, dir.path());
        const ProgramRun byEnvironment =
            runMirvane(rest, dir.path(), {{QStringLiteral("MIRVANE_STATION_DIR"), missing}});
        EXPECT_EQ(byOption.exitCode, 2) << byOption.err.toStdString();
        EXPECT_EQ(byEnvironment.exitCode, 2) << byEnvironment.err.toStdString();
        const QString says =
            QStringLiteral("mirvane: the station directory '%1' does not exist").arg(missing);
        EXPECT_TRUE(byOption.err.contains(says)) << byOption.err.toStdString();
        EXPECT_TRUE(byEnvironment.err.contains(says)) << byEnvironment.err.toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("p.pdf"))));
}

// --create-database and --init-station make files only under names of their own: a symbolic
// link at any name they would create (the database, a sample file, the station directory itself),
// dangling or not, is refused, and nothing appears where it points.
TEST(CommandLine, CreatingADatabaseOrAStationRefusesASymbolicLinkAtAnyNameItMakes) {
    struct Case {
        const char* what;
        std::function<void(const QDir&)> plant; // in the working directory
        QStringList args;
    };
    auto link = [](const QDir& d, const char* target, const char* name) {
        ASSERT_TRUE(
            QFile::link(d.filePath(QString::fromLatin1(target)), d.filePath(QString::fromLatin1(name))));
    };
    auto mkdir = [](const QDir& d, const char* name) { ASSERT_TRUE(d.mkpath(QString::fromLatin1(name))); };
    const QStringList createIn{QStringLiteral("--create-database"), QStringLiteral("new.db")};
    const QStringList initIn{QStringLiteral("--init-station"), QStringLiteral("st")};
    const Case cases[] = {
        {"a dangling link as the database", [&](const QDir& d) { link(d, "elsewhere/planted.db", "new.db"); },
         createIn},
        {"a link to a file as the database",
         [&](const QDir& d) {
             writeFile(d.filePath(QStringLiteral("kept.db")), "kept");
             link(d, "kept.db", "new.db");
         },
         createIn},
        {"a dangling link at the database's -wal name",
         [&](const QDir& d) { link(d, "elsewhere/planted-wal", "new.db-wal"); }, createIn},
        {"a dangling link at the station's own database",
         [&](const QDir& d) {
             mkdir(d, "st");
             link(d, "elsewhere/planted.db", "st/Mirvane.db");
         },
         {QStringLiteral("--station-dir"), QStringLiteral("st"), QStringLiteral("--create-database")}},
        {"a dangling link as the station directory",
         [&](const QDir& d) { link(d, "elsewhere/station", "st"); }, initIn},
        {"a link to an empty directory as the station directory",
         [&](const QDir& d) {
             mkdir(d, "real");
             link(d, "real", "st");
         },
         initIn},
        {"a dangling link at the settings' name",
         [&](const QDir& d) {
             mkdir(d, "st");
             link(d, "elsewhere/planted.ini", "st/mirvane.ini");
         },
         initIn},
        {"a dangling link at the database's name in a new station",
         [&](const QDir& d) {
             mkdir(d, "st");
             link(d, "elsewhere/planted.db", "st/Mirvane.db");
         },
         initIn},
    };
    for (const Case& c : cases) {
        QTemporaryDir work;
        const QDir d(work.path());
        // Where the links point: a directory that is there, so that following one would succeed.
        mkdir(d, "elsewhere");
        c.plant(d);
        const std::string before = tree(work.path()).join(u'\n').toStdString();
        const ProgramRun r = runMirvane(c.args, work.path());
        EXPECT_EQ(r.exitCode, 1) << c.what << ": " << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QStringLiteral("symbolic link"))) << c.what << ": " << r.err.toStdString();
        EXPECT_EQ(tree(work.path()).join(u'\n').toStdString(), before) << c.what;
        EXPECT_TRUE(QDir(d.filePath(QStringLiteral("elsewhere"))).isEmpty()) << c.what;
    }
}
