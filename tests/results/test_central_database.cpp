// The centre's PostgreSQL database as a station meets it: TLS to the server (the settings, the
// files with secrets, a real server with ssl=on and a test CA), and the station's role of
// docs/central-db.sql, under which the station stores and its operator edits, and which can
// remove or rewrite nothing.

#include "ResultsSupport.h"
#include "Settings.h"
#include "StoringConnection.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>

namespace {

const QDateTime Day(QDate(2026, 12, 9), QTime(0, 0));

// Test order of stand 7 at minute order of the day, with two axles and a verdict.
TestRecord judgedTest(int order) {
    TestRecord r;
    r.header[0] = 7;
    r.header[8] = static_cast<uint16_t>(order);
    r.header[22] = 2;
    r.testTime = Day.addSecs(60 * order);
    for (uint16_t a = 1; a <= 2; ++a) {
        AxleRecord x;
        x.AxleNumber = a;
        x.measured.fill(static_cast<uint16_t>(order));
        r.axles.push_back(x);
    }
    Verdict v;
    v.category = QStringLiteral("M1");
    v.overall = Verdict::Overall::Pass;
    r.verdict = v;
    return r;
}

void setMode(const QString& path, mode_t mode) {
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0) << path.toStdString();
}

// docs/central-db.sql run by the administrator with psql for the station's role; psql's
// output when it failed.
QString runRoleScript(const DatabaseConfig& admin, const QString& role) {
    QProcess psql;
    psql.setProcessChannelMode(QProcess::MergedChannels);
    psql.start(QStringLiteral("psql"),
               {QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-h"), admin.host, QStringLiteral("-p"),
                QString::number(admin.port), QStringLiteral("-U"), admin.user, QStringLiteral("-d"), admin.name,
                QStringLiteral("-v"), QStringLiteral("station=") + role, QStringLiteral("-f"),
                QStringLiteral(MIRVANE_SOURCE_DIR "/docs/central-db.sql")});
    if (!psql.waitForFinished(30000))
        return QStringLiteral("psql did not finish");
    const QString output = QString::fromUtf8(psql.readAll());
    return psql.exitCode() == 0 ? QString() : QStringLiteral("psql failed: ") + output;
}

// A station's role on the run's server: a name of the test's own (roles are the server's,
// not one database's), dropped at the end.
struct StationRole {
    explicit StationRole(const DatabaseConfig& server)
        : server_(server), name(QStringLiteral("stand_") + QUuid::createUuid().toString(QUuid::Id128).left(12)) {}
    ~StationRole() {
        QString ignored;
        PgTestServer::admin(server_, QStringLiteral("DROP ROLE IF EXISTS ") + name, &ignored);
    }
    DatabaseConfig as(const DatabaseConfig& c) const {
        DatabaseConfig r = c;
        r.user = name;
        return r;
    }
    DatabaseConfig server_;
    QString name;
};

// What the engine says to one statement on a connection of the caller's: empty when it ran,
// else the SQLSTATE and the text.
std::pair<QString, QString> attempt(const DatabaseConfig& c, const QString& sql) {
    const QString name = QUuid::createUuid().toString();
    std::pair<QString, QString> result;
    {
        QSqlDatabase db = addConnection(c, name);
        if (!db.open()) {
            result = {QStringLiteral("open"), db.lastError().text()};
        } else {
            QSqlQuery q(db);
            if (!q.exec(sql))
                result = {q.lastError().nativeErrorCode(), q.lastError().text()};
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return result;
}

} // namespace

// The four TLS keys and the two files with secrets, as the station reads them from its settings
// file: a mode or a file that cannot be used is refused before any connection, with the key,
// the file and what mends it.
TEST(CentralDatabaseSettings, TlsKeysAndSecretFilesAreCheckedBeforeConnecting) {
    QTemporaryDir station;
    auto in = [&](const QString& name) { return station.filePath(name); };
    writeFile(in(QStringLiteral("db-password")), "from-file\n");
    writeFile(in(QStringLiteral("centre's CA.crt")), "certificate");
    writeFile(in(QStringLiteral("stand3.crt")), "certificate");
    writeFile(in(QStringLiteral("stand3.key")), "key");
    setMode(in(QStringLiteral("db-password")), 0600);
    setMode(in(QStringLiteral("stand3.key")), 0600);
    writeFile(in(QStringLiteral("mirvane.ini")),
              "[Program]\nDatabaseDriver=postgres\nDatabaseHost=db.centre.local\nDatabaseUser=stand3\n"
              "DatabasePasswordFile=db-password\nDatabaseSslMode=Verify-Full\n"
              "DatabaseSslRootCert=centre's CA.crt\nDatabaseSslCert=stand3.crt\nDatabaseSslKey=stand3.key\n");
    const Settings read = loadSettings(in(QStringLiteral("mirvane.ini")));
    const QString stationFile = in(QStringLiteral("Mirvane.db"));

    QString why;
    std::optional<DatabaseConfig> c = DatabaseConfig::fromSettings(read, stationFile, &why);
    ASSERT_TRUE(c) << why.toStdString();
    EXPECT_EQ(c->password, QStringLiteral("from-file"));
    // Relative names from the station directory, each value quoted for libpq.
    EXPECT_EQ(c->pgSslOptions(), QStringLiteral("sslmode='verify-full';sslrootcert='%1';sslcert='%2';sslkey='%3'")
                                     .arg(station.path() + QStringLiteral("/centre\\'s CA.crt"),
                                          in(QStringLiteral("stand3.crt")), in(QStringLiteral("stand3.key"))));

    // None of them set: libpq's defaults, as before.
    Settings plain = read;
    plain.DatabaseSslMode = plain.DatabaseSslRootCert = plain.DatabaseSslCert = plain.DatabaseSslKey = QString();
    c = DatabaseConfig::fromSettings(plain, stationFile, &why);
    ASSERT_TRUE(c) << why.toStdString();
    EXPECT_TRUE(c->pgSslOptions().isEmpty());

    const QString password = in(QStringLiteral("db-password")), key = in(QStringLiteral("stand3.key"));
    struct Case {
        const char* what;
        std::function<void(Settings&)> change;
        QStringList reason; // every part of the refusal
    };
    const Case refused[] = {
        {"a mode libpq's default stands for", [](Settings& s) { s.DatabaseSslMode = QStringLiteral("prefer"); },
         {QStringLiteral("unknown DatabaseSslMode 'prefer'"), QStringLiteral("verify-full")}},
        {"a misspelt mode", [](Settings& s) { s.DatabaseSslMode = QStringLiteral("verify_full"); },
         {QStringLiteral("DatabaseSslMode 'verify_full'")}},
        {"a password file others may read",
         [&](Settings&) { setMode(password, 0644); },
         {QStringLiteral("DatabasePasswordFile ") + password, QStringLiteral("mode 0644"),
          QStringLiteral("chmod 600 ") + password}},
        {"a password file its group may read",
         [&](Settings&) { setMode(password, 0640); },
         {QStringLiteral("DatabasePasswordFile"), QStringLiteral("mode 0640"), QStringLiteral("chmod 600")}},
        {"a key others may read",
         [&](Settings&) { setMode(key, 0644); },
         {QStringLiteral("DatabaseSslKey ") + key, QStringLiteral("mode 0644"), QStringLiteral("libpq refuses"),
          QStringLiteral("chmod")}},
        {"a key that is not there", [](Settings& s) { s.DatabaseSslKey = QStringLiteral("stand4.key"); },
         {QStringLiteral("cannot read DatabaseSslKey"), QStringLiteral("stand4.key")}},
        {"a CA that is a directory", [](Settings& s) { s.DatabaseSslRootCert = QStringLiteral("."); },
         {QStringLiteral("cannot read DatabaseSslRootCert")}},
        {"a name with the driver's separator",
         [&](Settings& s) {
             writeFile(in(QStringLiteral("a;b.crt")), "certificate");
             s.DatabaseSslCert = QStringLiteral("a;b.crt");
         },
         {QStringLiteral("DatabaseSslCert"), QStringLiteral("';'")}},
    };
    for (const Case& k : refused) {
        SCOPED_TRACE(k.what);
        Settings s = read;
        k.change(s);
        why.clear();
        EXPECT_FALSE(DatabaseConfig::fromSettings(s, stationFile, &why));
        for (const QString& part : k.reason)
            EXPECT_TRUE(why.contains(part)) << why.toStdString() << " lacks " << part.toStdString();
        setMode(password, 0600);
        setMode(key, 0600);
    }
}

// The role of docs/central-db.sql on a database the owner made: the station connects (and
// changes no schema: all is there), stores a test with its verdict, and its operator edits the
// two columns and deletes the test; what would remove or rewrite stored tests is refused.
TEST(CentralDatabaseRole, TheStationWorksUnderItAndItCanRemoveOrRewriteNothing) {
    QString why;
    std::optional<DatabaseConfig> owner = PgTestServer::freshDatabase(&why);
    if (!owner)
        GTEST_SKIP() << why.toStdString();
    StationRole role(*owner);
    ASSERT_TRUE(Database::create(*owner, &why)) << why.toStdString();
    ASSERT_EQ(runRoleScript(*owner, role.name), QString());
    // Run again (a release added a table): it still works and grants the same.
    ASSERT_EQ(runRoleScript(*owner, role.name), QString());
    const DatabaseConfig station = role.as(*owner);
    {
        StderrCapture errors;
        StoringConnection storing;
        ASSERT_TRUE(storing.DatabaseConnect(station)) << storing.lastError().toStdString();
        EXPECT_EQ(storing.TableTestsStore(judgedTest(1)), TestWriter::StoreResult::Stored)
            << storing.lastError().toStdString();
        EXPECT_EQ(storing.TableTestsStore(judgedTest(1)), TestWriter::StoreResult::Duplicate);
        EXPECT_EQ(storing.TableTestsStore(judgedTest(2)), TestWriter::StoreResult::Stored);
        EXPECT_FALSE(errors.text().contains(QLatin1String("brought up to date"))) << errors.text().toStdString();
    }
    TdmMain dm;
    ASSERT_TRUE(dm.DatabaseConnect(station)) << dm.lastError().toStdString();
    dm.TableTestsSelect(Day, Day);
    ASSERT_TRUE(dm.waitForReads());
    TestsModel& list = dm.qrTests;
    ASSERT_EQ(list.rowCount(), 2);
    EXPECT_TRUE(list.setData(list.index(0, list.fieldIndex(QStringLiteral("CarNumber"))), QStringLiteral("А123ВС77")));
    EXPECT_TRUE(list.setData(list.index(0, list.fieldIndex(QStringLiteral("VIN"))), QStringLiteral("XTA21099043456789")));
    list.setCurrentRow(1);
    EXPECT_TRUE(dm.TableTestsDelete(list.currentId())) << dm.lastError().toStdString();

    const char* forbidden[] = {
        "DROP TABLE Axles",
        "ALTER TABLE Tests ADD COLUMN Note TEXT",
        "ALTER TABLE Tests DROP COLUMN VIN",
        "DELETE FROM Tests",
        "DELETE FROM Verdicts",
        "TRUNCATE Axles",
        "UPDATE Tests SET OrderNumber = 99",
        "UPDATE Axles SET BrakeWorkL = 0",
        // The verdict follows the category the operator chooses; the test it belongs to never changes.
        "UPDATE Verdicts SET TestID = 0",
        "DELETE FROM TestDocuments",
        "UPDATE TestDocuments SET DocumentID = 'x'",
        "DROP INDEX TestsStandOrderMinute",
        "CREATE TABLE Other (x INTEGER)",
        "CREATE TEMPORARY TABLE Other (x INTEGER)",
        "SELECT setval('tests_id_seq', 1)",
    };
    for (const char* sql : forbidden) {
        const auto [state, text] = attempt(station, QString::fromLatin1(sql));
        // insufficient_privilege: "permission denied for table ..." or "must be owner of ...".
        EXPECT_EQ(state, QStringLiteral("42501")) << sql << ": " << text.toStdString();
    }

    OtherConnection other(*owner);
    EXPECT_EQ(other.rows(QStringLiteral("SELECT OrderNumber, CarNumber, VIN, DeleteFlag FROM Tests ORDER BY 1")),
              (std::vector<QVariantList>{{1, QStringLiteral("А123ВС77"), QStringLiteral("XTA21099043456789"), 0},
                                         {2, QString(), QString(), 1}}));
    EXPECT_EQ(other.count(QStringLiteral("Axles")), 4);
    EXPECT_EQ(other.count(QStringLiteral("TestTimes")), 2);
    EXPECT_EQ(other.rows(QStringLiteral("SELECT Category, Overall FROM Verdicts")),
              (std::vector<QVariantList>{{QStringLiteral("M1"), QStringLiteral("pass")},
                                         {QStringLiteral("M1"), QStringLiteral("pass")}}));
    dm.close();
    PgTestServer::dropDatabase(*owner);
}

// A database whose owner has not brought it up to date yet (a station table missing): the
// station under its role changes nothing, says so once, and stores its tests without that
// table; the owner's station connects once and makes it, the script is run again, and the
// role's tests carry their verdicts again.
TEST(CentralDatabaseRole, TheOwnerBringsTheDatabaseUpToDateAndTheScriptGrantsTheNewTable) {
    QString why;
    std::optional<DatabaseConfig> owner = PgTestServer::freshDatabase(&why);
    if (!owner)
        GTEST_SKIP() << why.toStdString();
    StationRole role(*owner);
    ASSERT_TRUE(Database::create(*owner, &why)) << why.toStdString();
    ASSERT_EQ(runRoleScript(*owner, role.name), QString());
    OtherConnection(*owner).exec(QStringLiteral("DROP TABLE Verdicts"));
    const DatabaseConfig station = role.as(*owner);
    {
        StderrCapture errors;
        StoringConnection storing;
        ASSERT_TRUE(storing.DatabaseConnect(station)) << storing.lastError().toStdString();
        EXPECT_EQ(storing.TableTestsStore(judgedTest(1)), TestWriter::StoreResult::Stored)
            << storing.lastError().toStdString();
        EXPECT_TRUE(errors.text().contains(QStringLiteral("could not be brought up to date")))
            << errors.text().toStdString();
        EXPECT_TRUE(errors.text().contains(QStringLiteral("permission denied"))) << errors.text().toStdString();
    }
    {
        StoringConnection ownersStation;
        ASSERT_TRUE(ownersStation.DatabaseConnect(*owner)) << ownersStation.lastError().toStdString();
    }
    {
        // Not granted yet: the store is refused, and the test would wait in the outbox.
        StoringConnection storing;
        ASSERT_TRUE(storing.DatabaseConnect(station)) << storing.lastError().toStdString();
        EXPECT_EQ(storing.TableTestsStore(judgedTest(2)), TestWriter::StoreResult::Failed);
        EXPECT_TRUE(storing.lastError().contains(QStringLiteral("permission denied for table verdicts")))
            << storing.lastError().toStdString();
    }
    ASSERT_EQ(runRoleScript(*owner, role.name), QString());
    StoringConnection storing;
    ASSERT_TRUE(storing.DatabaseConnect(station)) << storing.lastError().toStdString();
    EXPECT_EQ(storing.TableTestsStore(judgedTest(2)), TestWriter::StoreResult::Stored)
        << storing.lastError().toStdString();
    storing.close();
    OtherConnection other(*owner);
    EXPECT_EQ(other.rows(QStringLiteral("SELECT t.OrderNumber FROM Tests t JOIN Verdicts v ON v.TestID = t.id")),
              (std::vector<QVariantList>{{2}}));
    EXPECT_EQ(other.count(QStringLiteral("Tests")), 2);
    PgTestServer::dropDatabase(*owner);
}

// A server with ssl=on, its certificate for localhost and 127.0.0.1 signed by a test CA: the
// station connects under its role with verify-full and stores, with a password from its file or
// with a client certificate; a name the certificate does not hold, a CA that did not sign it,
// and a server without TLS under require are refused with libpq's reasons.
TEST(CentralDatabaseTls, VerifyFullStoresAndEveryMismatchIsRefused) {
    PgTestServer::PrivateServer server({QStringLiteral("--tls")});
    if (!server.database)
        GTEST_SKIP() << server.why.toStdString();
    const DatabaseConfig owner = *server.database;
    const QString ca = server.tlsDir();
    ASSERT_FALSE(ca.isEmpty());
    QString why;
    ASSERT_TRUE(Database::create(owner, &why)) << why.toStdString();
    ASSERT_EQ(runRoleScript(owner, QStringLiteral("stand3")), QString());
    ASSERT_EQ(runRoleScript(owner, QStringLiteral("stand4")), QString());
    for (const char* sql : {"ALTER ROLE stand3 PASSWORD 'stand3 secret'", "CREATE ROLE mirvane_cert NOLOGIN",
                            "GRANT mirvane_cert TO stand4"})
        ASSERT_TRUE(PgTestServer::admin(owner, QString::fromLatin1(sql), &why)) << why.toStdString();

    // The station directory: the centre's CA, the password, stand4's certificate and key, and a
    // CA of another centre.
    QTemporaryDir station;
    auto in = [&](const QString& name) { return station.filePath(name); };
    auto openssl = [](const QStringList& args) {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QStringLiteral("openssl"), args);
        if (!p.waitForFinished(30000) || p.exitCode() != 0)
            ADD_FAILURE() << "openssl " << args.join(QLatin1Char(' ')).toStdString() << ": "
                          << p.readAll().toStdString();
    };
    const QStringList ec = {QStringLiteral("-nodes"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                            QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1")};
    ASSERT_TRUE(QFile::copy(ca + QStringLiteral("/ca.crt"), in(QStringLiteral("centre's CA.crt"))));
    openssl(QStringList{QStringLiteral("req"), QStringLiteral("-new"), QStringLiteral("-subj"),
                        QStringLiteral("/CN=stand4"), QStringLiteral("-keyout"), in(QStringLiteral("stand4.key")),
                        QStringLiteral("-out"), in(QStringLiteral("stand4.csr"))} +
            ec);
    openssl({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), in(QStringLiteral("stand4.csr")),
             QStringLiteral("-CA"), ca + QStringLiteral("/ca.crt"), QStringLiteral("-CAkey"),
             ca + QStringLiteral("/ca.key"), QStringLiteral("-CAserial"), in(QStringLiteral("ca.srl")),
             QStringLiteral("-CAcreateserial"), QStringLiteral("-days"), QStringLiteral("1"), QStringLiteral("-out"),
             in(QStringLiteral("stand4.crt"))});
    openssl(QStringList{QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-new"), QStringLiteral("-subj"),
                        QStringLiteral("/CN=Another centre"), QStringLiteral("-days"), QStringLiteral("1"),
                        QStringLiteral("-keyout"), in(QStringLiteral("other.key")), QStringLiteral("-out"),
                        in(QStringLiteral("other-ca.crt"))} +
            ec);
    writeFile(in(QStringLiteral("db-password")), "stand3 secret\n");
    setMode(in(QStringLiteral("db-password")), 0600);
    setMode(in(QStringLiteral("stand4.key")), 0600);

    Settings base;
    base.DatabaseDriver = QStringLiteral("postgres");
    base.DatabaseHost = QStringLiteral("localhost");
    base.DatabasePort = owner.port;
    base.DatabaseName = owner.name;
    base.DatabaseUser = QStringLiteral("stand3");
    base.DatabasePasswordFile = QStringLiteral("db-password");
    base.DatabaseSslMode = QStringLiteral("verify-full");
    base.DatabaseSslRootCert = QStringLiteral("centre's CA.crt");
    const QString stationFile = in(QStringLiteral("Mirvane.db"));

    struct Case {
        const char* what;
        std::function<void(Settings&)> change;
        int order;      // stored under this order number, or
        QString reason; // refused with this reason
    };
    const Case cases[] = {
        {"verify-full with the password file", [](Settings&) {}, 1, QString()},
        {"verify-full with a client certificate",
         [](Settings& s) {
             s.DatabaseUser = QStringLiteral("stand4");
             s.DatabasePasswordFile.clear();
             s.DatabaseSslCert = QStringLiteral("stand4.crt");
             s.DatabaseSslKey = QStringLiteral("stand4.key");
         },
         2, QString()},
        {"a name the certificate does not hold", [](Settings& s) { s.DatabaseHost = QStringLiteral("127.0.0.2"); }, 0,
         QStringLiteral("does not match host name \"127.0.0.2\"")},
        // The name is not compared under verify-ca: why the centre's stations use verify-full.
        {"the same under verify-ca",
         [](Settings& s) {
             s.DatabaseHost = QStringLiteral("127.0.0.2");
             s.DatabaseSslMode = QStringLiteral("verify-ca");
         },
         3, QString()},
        {"a CA that did not sign the server's certificate",
         [](Settings& s) { s.DatabaseSslRootCert = QStringLiteral("other-ca.crt"); }, 0,
         QStringLiteral("certificate verify failed")},
        {"a client certificate without its key",
         [](Settings& s) {
             s.DatabaseUser = QStringLiteral("stand4");
             s.DatabasePasswordFile.clear();
         },
         0, QStringLiteral("connection requires a valid client certificate")},
        {"without TLS, which the server takes over TCP from nobody",
         [](Settings& s) { s.DatabaseSslMode = QStringLiteral("disable"); }, 0,
         QStringLiteral("no encryption")},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Settings s = base;
        k.change(s);
        std::optional<DatabaseConfig> c = DatabaseConfig::fromSettings(s, stationFile, &why);
        ASSERT_TRUE(c) << why.toStdString();
        StoringConnection storing;
        const bool connected = storing.DatabaseConnect(*c);
        if (!k.reason.isEmpty()) {
            EXPECT_FALSE(connected);
            EXPECT_TRUE(storing.lastError().contains(k.reason)) << storing.lastError().toStdString();
            continue;
        }
        if (!connected) {
            ADD_FAILURE() << storing.lastError().toStdString();
            continue;
        }
        QSqlQuery q(storing.db.connection());
        EXPECT_TRUE(q.exec(QStringLiteral("SELECT ssl, current_user FROM pg_stat_ssl WHERE pid = pg_backend_pid()")) &&
                    q.next());
        EXPECT_TRUE(q.value(0).toBool());
        EXPECT_EQ(q.value(1).toString(), s.DatabaseUser);
        q.finish();
        EXPECT_EQ(storing.TableTestsStore(judgedTest(k.order)), TestWriter::StoreResult::Stored)
            << storing.lastError().toStdString();
    }
    EXPECT_EQ(OtherConnection(owner).rows(QStringLiteral("SELECT OrderNumber FROM Tests ORDER BY 1")),
              (std::vector<QVariantList>{{1}, {2}, {3}}));

    // A password file others may read is refused before any connection, with our reason.
    setMode(in(QStringLiteral("db-password")), 0644);
    EXPECT_FALSE(DatabaseConfig::fromSettings(base, stationFile, &why));
    EXPECT_TRUE(why.contains(QStringLiteral("DatabasePasswordFile %1 has mode 0644").arg(in(QStringLiteral("db-password")))))
        << why.toStdString();
    EXPECT_TRUE(why.contains(QStringLiteral("chmod 600"))) << why.toStdString();
    setMode(in(QStringLiteral("db-password")), 0600);

    // The server without TLS: require is refused before anything is sent.
    ASSERT_TRUE(server.run("ssl", {QStringLiteral("off")}));
    Settings require = base;
    require.DatabaseSslMode = QStringLiteral("require");
    std::optional<DatabaseConfig> c = DatabaseConfig::fromSettings(require, stationFile, &why);
    ASSERT_TRUE(c) << why.toStdString();
    StoringConnection storing;
    EXPECT_FALSE(storing.DatabaseConnect(*c));
    EXPECT_TRUE(storing.lastError().contains(QStringLiteral("server does not support SSL, but SSL was required")))
        << storing.lastError().toStdString();
}
