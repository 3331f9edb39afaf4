#pragma once

#include <QString>

#include <cstdint>

// The station's settings, read once at start-up from "<executable name>.ini" in the station
// directory. Field names are those the rest of the station uses for them.
struct Settings {
    // [Device]
    qint32 ComNumber = 1;
    qint32 Baud = 9600;
    quint8 Address = 1;
    QString ProfileFile = QStringLiteral("Profile.dat");
    QString KalvexType;
    QString KalvexSerial;
    QString PortName; // any device path; wins over ComNumber when set

    // [IR]
    bool IREnabled = false;
    qint32 IRComNumber = 5;
    qint32 IRBaud = 9600;
    QString IRPortName;

    // [Program]
    bool fPrintAct = false;
    bool fIRDebug = false;
    bool fDataBaseEnabled = false;
    bool fDebugOLE = false;
    bool fPCDateTime = true;
    // The recordings' diagrams offered on the database page and printed as a second page.
    bool fDiagrams = false;
    // The test database: "sqlite" (the station's own Mirvane.db) or "postgres" (a central
    // server that several stations share).
    QString DatabaseDriver = QStringLiteral("sqlite");
    QString DatabaseHost; // host name, or the directory of the server's Unix socket
    qint32 DatabasePort = 5432;
    QString DatabaseName = QStringLiteral("mirvane");
    QString DatabaseUser;
    QString DatabasePassword;
    QString DatabasePasswordFile; // first line is the password; else libpq's PGPASSFILE / ~/.pgpass
    // The database page's list: "own" (this stand's tests), "all" (every stand's); empty: own on
    // a shared PostgreSQL database, the whole file on SQLite.
    QString ListStand;
    // TLS to the server: libpq's sslmode (disable, require, verify-ca, verify-full; empty: libpq's
    // default), the centre's CA, and the station's client certificate and key. Relative file
    // names are taken from the station directory.
    QString DatabaseSslMode;
    QString DatabaseSslRootCert;
    QString DatabaseSslCert;
    QString DatabaseSslKey;
    QString OleLogFile;  // empty: ole_log.txt in the user's home directory
    QString ProtocolDir; // empty: the process's working directory; relative: within dir

    // [Export]: every test delivered to the centre's system over HTTPS. An empty Url keeps
    // delivery off and the Export folder untouched.
    QString ExportUrl;       // https://host/path; a test goes to <Url>/<test id> by PUT
    QString ExportCaFile;    // PEM: the only authority the server's certificate may come from
    QString ExportTokenFile; // first line is the bearer token; owner-only (mode 600)
    QString ExportCertFile;  // PEM: the station's client certificate, when the server asks
    QString ExportKeyFile;   // PEM: its private key; owner-only (mode 600)
    bool ExportRecording = false; // the test's recorded force curves go with it

    // The directory the settings were read from, the station directory: a relative
    // ProtocolDir is taken from it.
    QString dir;

    // Port numbers are applied to the ports as 16-bit numbers.
    quint16 comPortNumber() const { return static_cast<quint16>(ComNumber); }
    quint16 irPortNumber() const { return static_cast<quint16>(IRComNumber); }
    // The debug log's path with the default applied.
    QString oleLogPath() const;
    // Where the protocol file of this name goes: the working directory without ProtocolDir,
    // the station's own folder for a relative one, an absolute one as it is.
    QString protocolPath(const QString& fileName) const;
    // Makes the station's own protocol folder (a relative ProtocolDir) when it is missing, so
    // that a station laid out from the sample writes its first protocol. An absolute
    // ProtocolDir is never made: an archive that is not mounted must not turn into an empty
    // folder on the system's disk. False, with the reason, when it cannot be made.
    bool makeProtocolDir(QString* error) const;
};

// Reads the settings file; a missing file or key, or text that is not a number, leaves the
// default. Never fails. A file that is there but cannot be read (a directory or a FIFO at its
// name, no permission) gives the defaults as a missing one does, with the reason in problem.
Settings loadSettings(const QString& path, QString* problem = nullptr);
