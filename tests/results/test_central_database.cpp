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

void setMode(const QString& path, mode_t mode) {
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0) << path.toStdString();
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
