#include "Settings.h"

#include "IniFile.h"
#include "RegularFile.h"
#include "Station.h"

#include <QDir>
#include <QFileInfo>

QString Settings::oleLogPath() const {
    if (!OleLogFile.isEmpty())
        return OleLogFile;
    const QString home = Station::homeDir();
    return (home.isEmpty() ? QDir::home() : QDir(home)).filePath(QStringLiteral("ole_log.txt"));
}

QString Settings::protocolPath(const QString& fileName) const {
    if (ProtocolDir.isEmpty())
        return QDir::current().filePath(fileName);
    return QDir(QDir(dir).filePath(ProtocolDir)).filePath(fileName);
}

bool Settings::makeProtocolDir(QString* error) const {
    if (ProtocolDir.isEmpty() || QDir::isAbsolutePath(ProtocolDir))
        return true;
    const QString folder = QDir(dir).filePath(ProtocolDir);
    if (QFileInfo(folder).isDir() || QDir().mkpath(folder))
        return true;
    if (error)
        *error = QStringLiteral("cannot create the protocol folder %1").arg(folder);
    return false;
}

Settings loadSettings(const QString& path, QString* problem) {
    IniFile ini;
    QString why;
    if (!ini.load(path, &why) && problem && RegularFile::nameTaken(path))
        *problem = why;
    Settings s;
    s.dir = QFileInfo(path).absolutePath();
    const QString dev = QStringLiteral("Device");
    const QString ir = QStringLiteral("IR");
    const QString prog = QStringLiteral("Program");

    // Read in the order of the settings table; the keys added for this platform follow.
    s.ComNumber = ini.readInteger(dev, QStringLiteral("ComNumber"), s.ComNumber);
    s.Baud = ini.readInteger(dev, QStringLiteral("Baud"), s.Baud);
    s.Address = static_cast<quint8>(ini.readInteger(dev, QStringLiteral("Address"), s.Address));
    s.ProfileFile = ini.readString(dev, QStringLiteral("ProfileFile"), s.ProfileFile);
    s.KalvexType = ini.readString(dev, QStringLiteral("KalvexType"), s.KalvexType);
    s.KalvexSerial = ini.readString(dev, QStringLiteral("KalvexSerial"), s.KalvexSerial);
    s.IREnabled = ini.readBool(ir, QStringLiteral("Enabled"), s.IREnabled);
    s.IRComNumber = ini.readInteger(ir, QStringLiteral("ComNumber"), s.IRComNumber);
    s.IRBaud = ini.readInteger(ir, QStringLiteral("Baud"), s.IRBaud);
    s.fPrintAct = ini.readBool(prog, QStringLiteral("PrintAct"), s.fPrintAct);
    s.fIRDebug = ini.readBool(prog, QStringLiteral("RCEnabled"), s.fIRDebug);
    s.fDataBaseEnabled = ini.readBool(prog, QStringLiteral("DatabaseEnabled"), s.fDataBaseEnabled);
    s.fDebugOLE = ini.readBool(prog, QStringLiteral("DebugOLE"), s.fDebugOLE);
    s.fPCDateTime = ini.readBool(prog, QStringLiteral("PCDateTime"), s.fPCDateTime);

    s.PortName = ini.readString(dev, QStringLiteral("PortName"), QString());
    s.IRPortName = ini.readString(ir, QStringLiteral("PortName"), QString());
    s.DatabaseDriver = ini.readString(prog, QStringLiteral("DatabaseDriver"), s.DatabaseDriver);
    s.DatabaseHost = ini.readString(prog, QStringLiteral("DatabaseHost"), s.DatabaseHost);
    s.DatabasePort = ini.readInteger(prog, QStringLiteral("DatabasePort"), s.DatabasePort);
    s.DatabaseName = ini.readString(prog, QStringLiteral("DatabaseName"), s.DatabaseName);
    s.DatabaseUser = ini.readString(prog, QStringLiteral("DatabaseUser"), s.DatabaseUser);
    s.DatabasePassword = ini.readString(prog, QStringLiteral("DatabasePassword"), s.DatabasePassword);
    s.DatabasePasswordFile = ini.readString(prog, QStringLiteral("DatabasePasswordFile"), s.DatabasePasswordFile);
    s.ListStand = ini.readString(prog, QStringLiteral("ListStand"), QString());
    s.DatabaseSslMode = ini.readString(prog, QStringLiteral("DatabaseSslMode"), s.DatabaseSslMode);
    s.DatabaseSslRootCert = ini.readString(prog, QStringLiteral("DatabaseSslRootCert"), s.DatabaseSslRootCert);
    s.DatabaseSslCert = ini.readString(prog, QStringLiteral("DatabaseSslCert"), s.DatabaseSslCert);
    s.DatabaseSslKey = ini.readString(prog, QStringLiteral("DatabaseSslKey"), s.DatabaseSslKey);
    s.OleLogFile = ini.readString(prog, QStringLiteral("OleLogFile"), QString());
    s.ProtocolDir = ini.readString(prog, QStringLiteral("ProtocolDir"), QString());
    const QString exp = QStringLiteral("Export");
    s.ExportUrl = ini.readString(exp, QStringLiteral("Url"), QString()).trimmed();
    s.ExportCaFile = ini.readString(exp, QStringLiteral("CaFile"), QString());
    s.ExportTokenFile = ini.readString(exp, QStringLiteral("TokenFile"), QString());
    s.ExportCertFile = ini.readString(exp, QStringLiteral("CertFile"), QString());
    s.ExportKeyFile = ini.readString(exp, QStringLiteral("KeyFile"), QString());
    s.ExportRecording = ini.readBool(exp, QStringLiteral("Recording"), s.ExportRecording);
    s.fDiagrams = ini.readBool(prog, QStringLiteral("Diagrams"), s.fDiagrams);
    return s;
}
