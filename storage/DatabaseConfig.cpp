#include "DatabaseConfig.h"

#include "RegularFile.h"
#include "Settings.h"

#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QUrl>

DatabaseConfig DatabaseConfig::sqlite(const QString& file) {
    DatabaseConfig c;
    c.file = file;
    return c;
}

std::optional<DatabaseConfig> DatabaseConfig::fromSettings(const Settings& s, const QString& stationFile,
                                                           QString* error) {
    auto refuse = [error](const QString& why) {
        if (error)
            *error = why;
        return std::nullopt;
    };
    const QString driver = s.DatabaseDriver.trimmed().toLower();
    if (driver.isEmpty() || driver == QLatin1String("sqlite"))
        return sqlite(stationFile);
    if (driver != QLatin1String("postgres") && driver != QLatin1String("postgresql"))
        return refuse(QStringLiteral("unknown DatabaseDriver '%1' (sqlite or postgres)").arg(s.DatabaseDriver));
    DatabaseConfig c;
    c.engine = Engine::PostgreSQL;
    c.host = s.DatabaseHost;
    c.port = s.DatabasePort;
    c.name = s.DatabaseName;
    c.user = s.DatabaseUser;
    c.password = s.DatabasePassword;
    if (!s.DatabasePasswordFile.isEmpty()) {
        QString why;
        const std::optional<QByteArray> bytes = RegularFile::read(s.DatabasePasswordFile, &why);
        if (!bytes)
            return refuse(QStringLiteral("cannot read the password file: %1").arg(why));
        c.password = QString::fromUtf8(bytes->split('\n').first()).trimmed();
    }
    return c;
}

QString DatabaseConfig::describe() const {
    if (engine == Engine::SQLite)
        return file;
    return QStringLiteral("%1@%2:%3/%4")
        .arg(user, host.isEmpty() ? QStringLiteral("localhost") : host)
        .arg(port)
        .arg(name);
}

namespace {

const char* const SqliteCompanions[] = {"-journal", "-wal", "-shm"};

// The write-ahead-log mark in a SQLite file's header: bytes 18 and 19 (the file format's write
// and read versions) are 2.
bool inWalMode(const QString& file) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray header = f.read(20);
    return header.size() == 20 && header[18] == 2 && header[19] == 2;
}

} // namespace

QString DatabaseConfig::sqliteReadOnlyName() const {
    // SQLite keeps the -wal and -shm files beside the file a link points to.
    const QString real = QFileInfo(file).canonicalFilePath();
    const QString path = real.isEmpty() ? QFileInfo(file).absoluteFilePath() : real;
    if (!inWalMode(path) || RegularFile::nameTaken(path + QStringLiteral("-wal")) ||
        RegularFile::nameTaken(path + QStringLiteral("-shm")))
        return file;
    // A URI, so that a name with '?', '#' or '%' in it still names the file.
    return QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded) + QStringLiteral("?immutable=1");
}

QString DatabaseConfig::sqliteReadOnlyOptions() {
    return QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_OPEN_URI");
}

bool DatabaseConfig::createSqliteFile(QString* error) const {
    for (const char* suffix : SqliteCompanions) {
        const QString companion = file + QLatin1String(suffix);
        if (RegularFile::nameTaken(companion)) {
            if (error)
                *error =
                    RegularFile::isSymLink(companion)
                        ? QStringLiteral("%1 is a symbolic link; nothing is created through one")
                              .arg(companion)
                        : QStringLiteral("%1 exists already (a journal of another database); a new database "
                                         "is not made beside it")
                              .arg(companion);
            return false;
        }
    }
    return RegularFile::createEmpty(file, 0644, error);
}
