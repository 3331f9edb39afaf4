#include "Station.h"

#include <QFileInfo>

#include <pwd.h>
#include <unistd.h>

QString Station::homeDir() {
    const QString home = qEnvironmentVariable("HOME");
    if (QDir::isAbsolutePath(home))
        return QDir::cleanPath(home);
    // Not the toolkit's home, which is the root directory without HOME: a station laid out in
    // /.local/share is nobody's.
    const passwd* pw = ::getpwuid(::getuid());
    if (pw && pw->pw_dir && QDir::isAbsolutePath(QFile::decodeName(pw->pw_dir)))
        return QDir::cleanPath(QFile::decodeName(pw->pw_dir));
    return QString();
}

QString Station::dataHome() {
    const QString xdg = qEnvironmentVariable("XDG_DATA_HOME");
    if (QDir::isAbsolutePath(xdg))
        return QDir::cleanPath(xdg);
    const QString home = homeDir();
    return home.isEmpty() ? QString() : QDir(home).filePath(QStringLiteral(".local/share"));
}

QString Station::userDataDir() {
    const QString data = dataHome();
    return data.isEmpty() ? QString() : QDir(data).filePath(QStringLiteral("mirvane"));
}

QString Station::namedDir(const QString& explicitDir) {
    const QString dir = explicitDir.isEmpty() ? qEnvironmentVariable("MIRVANE_STATION_DIR") : explicitDir;
    return dir.isEmpty() ? QString() : QDir::cleanPath(QDir(dir).absolutePath());
}

Station Station::resolve(const QString& explicitDir, const QString& executablePath) {
    const QFileInfo exe(executablePath);
    const QString settingsName = exe.completeBaseName() + QStringLiteral(".ini");
    Station s;
    QString dir = namedDir(explicitDir);
    if (dir.isEmpty()) {
        if (QFileInfo(QDir(exe.absolutePath()).filePath(settingsName)).isFile()) {
            dir = exe.absolutePath();
        } else {
            dir = userDataDir();
            s.userHome = true;
            if (dir.isEmpty())
                s.error =
                    QStringLiteral("no home directory to keep the station in: HOME is not set and the user "
                                   "database has no home for user id %1; name the station directory with "
                                   "--station-dir or MIRVANE_STATION_DIR")
                        .arg(::getuid());
        }
    }
    s.dir = dir;
    s.settingsFile = QDir(s.dir).filePath(settingsName);
    return s;
}
