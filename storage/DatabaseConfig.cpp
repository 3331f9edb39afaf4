#include "DatabaseConfig.h"

#include "RegularFile.h"
#include "Settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QRegularExpression>
#include <QUrl>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

DatabaseConfig DatabaseConfig::sqlite(const QString& file) {
    DatabaseConfig c;
    c.file = file;
    return c;
}

namespace {

// The name as one word of a shell command that the user is told to run.
QString shellWord(const QString& s) {
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_./+:@%=-]+$"));
    if (plain.match(s).hasMatch())
        return s;
    QString q = s;
    q.replace(QLatin1Char('\''), QLatin1String("'\\''"));
    return QLatin1Char('\'') + q + QLatin1Char('\'');
}

// Why a file with a secret in it (the password, the client key) is not used, or an empty text:
// one that its group or the world may use gives the secret to whoever else logs in on the
// station. libpq does not use such a ~/.pgpass and refuses such a key; it takes a key owned by
// root that only root may write and the group may read (a group of the stations' users), and
// so do we for the key (groupOfRoot).
QString looseSecret(const QString& key, const QString& path, const QString& libpqToo, bool groupOfRoot) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return QString(); // reading it says why
    const bool rootsGroup = groupOfRoot && st.st_uid == 0;
    const mode_t loose = rootsGroup ? (S_IWGRP | S_IXGRP | S_IRWXO) : (S_IRWXG | S_IRWXO);
    if ((st.st_mode & loose) == 0)
        return QString();
    QString mend = QStringLiteral("chmod %1 %2").arg(rootsGroup ? QStringLiteral("640") : QStringLiteral("600"),
                                                     shellWord(path));
    if (!rootsGroup && st.st_uid != ::geteuid()) {
        const struct passwd* me = ::getpwuid(::geteuid());
        mend += QStringLiteral(", and make it the station user's own: chown %1 %2")
                    .arg(me ? QString::fromLocal8Bit(me->pw_name) : QString::number(::geteuid()), shellWord(path));
    }
    return QStringLiteral("%1 %2 has mode %3: its group or the world may use it, and the secret in it must be the "
                          "station user's alone (%4); mend it with: %5")
        .arg(key, path, QStringLiteral("%1").arg(st.st_mode & 07777, 4, 8, QLatin1Char('0')), libpqToo, mend);
}

// Why a file the settings name cannot be handed to libpq, or an empty text.
QString unusableFile(const QString& key, const QString& path) {
    // QPSQL passes its connect options on with every ';' made a space.
    if (path.contains(QLatin1Char(';')))
        return QStringLiteral("%1 %2: a file name with ';' cannot be passed to the database driver").arg(key, path);
    QString why;
    // Also refuses a FIFO or a device, which libpq would wait on.
    if (!RegularFile::read(path, &why))
        return QStringLiteral("cannot read %1: %2").arg(key, why);
    return QString();
}

} // namespace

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
    const QDir stationDir = stationFile.isEmpty() ? QDir::current() : QFileInfo(stationFile).absoluteDir();
    auto inStation = [&stationDir](const QString& name) {
        return name.isEmpty() ? name : QDir::cleanPath(stationDir.absoluteFilePath(name));
    };
    if (!s.DatabasePasswordFile.isEmpty()) {
        const QString file = inStation(s.DatabasePasswordFile);
        const QString loose = looseSecret(QStringLiteral("DatabasePasswordFile"), file,
                                          QStringLiteral("libpq does not use a ~/.pgpass like that either"), false);
        if (!loose.isEmpty())
            return refuse(loose);
        QString why;
        const std::optional<QByteArray> bytes = RegularFile::read(file, &why);
        if (!bytes)
            return refuse(QStringLiteral("cannot read the password file: %1").arg(why));
        c.password = QString::fromUtf8(bytes->split('\n').first()).trimmed();
    }
    c.sslMode = s.DatabaseSslMode.trimmed().toLower();
    static const QStringList modes = {QStringLiteral("disable"), QStringLiteral("require"),
                                      QStringLiteral("verify-ca"), QStringLiteral("verify-full")};
    if (!c.sslMode.isEmpty() && !modes.contains(c.sslMode))
        return refuse(QStringLiteral("unknown DatabaseSslMode '%1' (disable, require, verify-ca or verify-full)")
                          .arg(s.DatabaseSslMode));
    c.sslRootCert = inStation(s.DatabaseSslRootCert);
    c.sslCert = inStation(s.DatabaseSslCert);
    c.sslKey = inStation(s.DatabaseSslKey);
    if (!c.sslKey.isEmpty()) {
        const QString loose =
            looseSecret(QStringLiteral("DatabaseSslKey"), c.sslKey, QStringLiteral("libpq refuses such a key too"), true);
        if (!loose.isEmpty())
            return refuse(loose);
    }
    const std::pair<QString, QString> files[] = {{QStringLiteral("DatabaseSslRootCert"), c.sslRootCert},
                                                 {QStringLiteral("DatabaseSslCert"), c.sslCert},
                                                 {QStringLiteral("DatabaseSslKey"), c.sslKey}};
    for (const auto& [key, file] : files) {
        const QString why = file.isEmpty() ? QString() : unusableFile(key, file);
        if (!why.isEmpty())
            return refuse(why);
    }
    return c;
}

QString DatabaseConfig::pgSslOptions() const {
    // A value in single quotes, with its backslashes and quotes escaped, is one value to libpq
    // whatever it holds (a space in a file name).
    auto quoted = [](QString v) {
        v.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
        v.replace(QLatin1Char('\''), QLatin1String("\\'"));
        return QLatin1Char('\'') + v + QLatin1Char('\'');
    };
    const std::pair<const char*, const QString*> items[] = {
        {"sslmode", &sslMode}, {"sslrootcert", &sslRootCert}, {"sslcert", &sslCert}, {"sslkey", &sslKey}};
    QStringList options;
    for (const auto& [key, value] : items)
        if (!value->isEmpty())
            options << QLatin1String(key) + QLatin1Char('=') + quoted(*value);
    return options.join(QLatin1Char(';'));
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
