#pragma once

#include <QString>

#include <optional>

struct Settings;

// Where the test database is: the station's own SQLite file, or a PostgreSQL database that
// several stations share.
struct DatabaseConfig {
    enum class Engine { SQLite, PostgreSQL };

    Engine engine = Engine::SQLite;
    QString file; // SQLite
    QString host; // PostgreSQL: host name or socket directory
    int port = 5432;
    QString name;
    QString user;
    QString password;
    // TLS to a PostgreSQL server over TCP, as libpq takes it: sslMode is disable, require,
    // verify-ca or verify-full, empty for libpq's default; the centre's CA (sslRootCert) and
    // the station's client certificate and key are absolute file names, empty for libpq's
    // defaults (~/.postgresql/...).
    QString sslMode;
    QString sslRootCert;
    QString sslCert;
    QString sslKey;
    // Reads only (an export): the connection can change nothing, and works for a user who may
    // only read the station directory, whether the station is running or not.
    bool readOnly = false;

    static DatabaseConfig sqlite(const QString& file);
    // The settings' choice; stationFile is the station's Mirvane.db, and relative file names
    // are taken from its directory. Nothing, with the reason in error, for settings that cannot
    // be used: an unknown driver or TLS mode, a file that cannot be read, a password file or
    // client key that others (the group or the world) may read.
    static std::optional<DatabaseConfig> fromSettings(const Settings& s, const QString& stationFile,
                                                      QString* error);

    // The TLS settings as QPSQL's connect options ("sslmode='verify-full';sslrootcert='...'"),
    // each value quoted as a libpq connection string takes it; empty when none is set.
    QString pgSslOptions() const;

    // For messages: the file, or user@host:port/name.
    QString describe() const;

    // What a read-only SQLite connection opens, and its connect options. A database in
    // write-ahead-log mode needs its -shm file, which a reader that may not write the
    // directory cannot make while the station is closed (closing removes it); with no -wal
    // and no -shm file there, nothing is waiting to be checkpointed and no connection is
    // open, so the file is opened as immutable: no locks, no files made beside it.
    QString sqliteReadOnlyName() const;
    static QString sqliteReadOnlyOptions();

    // Makes the file of a new SQLite database: an empty file of its own, refused when
    // anything is at its name or at one of SQLite's companion names (-journal, -wal, -shm), a
    // symbolic link above all, dangling or not: nothing is created where a link points, and
    // no stale journal is rolled into the new database.
    bool createSqliteFile(QString* error) const;
};
