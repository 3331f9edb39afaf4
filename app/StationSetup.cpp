#include "StationSetup.h"

#include "RegularFile.h"
#include "Station.h"
#include "Database.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace StationSetup {

QStringList sampleDirectories() {
    return {QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../share/mirvane/station")),
            QStringLiteral(MIRVANE_DATA_DIR "/station"), QStringLiteral(MIRVANE_SOURCE_DIR "/scripts/demo")};
}

namespace {

// The first of the directories that holds the sample station, or an empty text.
QString findSamples(const QStringList& sampleDirs, QString* error) {
    for (const QString& d : sampleDirs)
        if (QFileInfo(QDir(d).filePath(QStringLiteral("Profile.dat"))).isFile())
            return d;
    *error = QStringLiteral("the sample station files are not installed (looked in %1)")
                 .arg(sampleDirs.join(QStringLiteral(", ")));
    return QString();
}

// A sample file becomes the station's own: the user may edit it (the installed samples are
// read-only). It is made as a new file, never through a symbolic link at its name. An empty
// text, or what went wrong.
QString copySample(const QString& source, const QString& target) {
    QString why;
    const std::optional<QByteArray> bytes = RegularFile::read(source, &why);
    if (!bytes || !RegularFile::writeNew(target, *bytes, 0644, &why))
        return QStringLiteral("cannot copy %1 to %2: %3").arg(source, target, why);
    return QString();
}

} // namespace

QString initStation(const QString& dir, const QStringList& sampleDirs) {
    QString error;
    const QString samples = findSamples(sampleDirs, &error);
    if (samples.isEmpty())
        return error;

    const QDir target(dir);
    // A link at the directory's name would lay the station out wherever it points.
    if (RegularFile::isSymLink(QDir::cleanPath(dir)))
        return QStringLiteral("%1 is a symbolic link; name the directory itself").arg(dir);
    if (!QDir().mkpath(dir))
        return QStringLiteral("cannot create the directory %1").arg(dir);
    const QStringList files = QDir(samples).entryList(QDir::Files);
    Station station;
    station.dir = target.absolutePath();
    // Check first, so that a refused station is left exactly as it was. A symbolic link counts
    // as taken, dangling or not.
    for (const QString& f : files + QStringList{QFileInfo(station.databaseFile()).fileName()}) {
        const QString name = target.filePath(f);
        if (RegularFile::isSymLink(name))
            return QStringLiteral(
                       "%1 is a symbolic link; a station's files are made only under names of their own")
                .arg(name);
        if (RegularFile::nameTaken(name))
            return QStringLiteral("%1 already exists; a station directory is never overwritten").arg(name);
    }
    for (const QString& f : files) {
        error = copySample(QDir(samples).filePath(f), target.filePath(f));
        if (!error.isEmpty())
            return error;
    }
    if (!Database::create(station.databaseFile(), &error))
        return error;
    return QString();
}

FirstStart prepareUserStation(const Station& station, const QStringList& sampleDirs) {
    FirstStart r;
    if (!station.userHome || RegularFile::nameTaken(station.settingsFile))
        return r;
    const QString samples = findSamples(sampleDirs, &r.error);
    if (samples.isEmpty())
        return r;
    if (!QDir().mkpath(station.dir)) {
        r.error = QStringLiteral("cannot create the directory %1").arg(station.dir);
        return r;
    }
    // The settings go last: until they are there, the next start tries again.
    const QString sampleSettings = QDir(samples).filePath(QStringLiteral("mirvane.ini"));
    QStringList files = QDir(samples).entryList(QDir::Files);
    files.removeAll(QFileInfo(sampleSettings).fileName());
    files.removeAll(QFileInfo(station.settingsFile).fileName());
    // Whatever is at a name stays, a symbolic link too (the user's own choice, or one to refuse
    // when it is read): nothing is made through one.
    for (const QString& f : files)
        if (!RegularFile::nameTaken(station.path(f)) &&
            !(r.error = copySample(QDir(samples).filePath(f), station.path(f))).isEmpty())
            return r;
    if (!RegularFile::nameTaken(station.databaseFile()) &&
        !Database::create(station.databaseFile(), &r.error))
        return r;
    // The sample's settings file is mirvane.ini; a program under another name reads its own.
    r.error = copySample(sampleSettings, station.settingsFile);
    r.laidOut = r.error.isEmpty();
    return r;
}

QString firstStartNotice(const Station& station) {
    return QStringLiteral("Рабочее место создано в папке %1.\n\n"
                          "Порт контроллера задаётся в файле %2: раздел [Device], ключ PortName "
                          "(например, PortName=/dev/ttyUSB0) или ComNumber (порт N — это /dev/ttyS<N-1>). "
                          "Настройки читаются при запуске программы.")
        .arg(QDir::toNativeSeparators(station.dir), QDir::toNativeSeparators(station.settingsFile));
}

QString firstStartLogLine(const Station& station) {
    return QStringLiteral("laid out a new station in %1; name the controller's port in %2 "
                          "(section [Device]: PortName=/dev/ttyUSB0, or ComNumber=N for /dev/ttyS<N-1>) "
                          "then start the station again")
        .arg(station.dir, station.settingsFile);
}

Dialogs::Message unreadableSettingsNotice(const QString& file, const QString& why) {
    struct stat st {};
    QString what = QStringLiteral("файл не читается");
    if (::stat(QFile::encodeName(file).constData(), &st) != 0)
        what = QStringLiteral("это ссылка на несуществующий файл");
    else if (S_ISDIR(st.st_mode))
        what = QStringLiteral("это папка, а не файл");
    else if (S_ISFIFO(st.st_mode))
        what = QStringLiteral("это именованный канал, а не файл");
    else if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))
        what = QStringLiteral("это устройство, а не файл");
    else if (!S_ISREG(st.st_mode))
        what = QStringLiteral("это не обычный файл");
    else if (!QFileInfo(file).isReadable())
        what = QStringLiteral("нет прав на его чтение");
    Dialogs::Message m{
        Dialogs::Icon::Warning, QStringLiteral("Ошибка чтения настроек"),
        QStringLiteral("Файл настроек %1 не прочитан: %2.\n\nПрограмма работает с настройками по "
                       "умолчанию.")
            .arg(QDir::toNativeSeparators(file), what),
        Dialogs::Ok};
    m.detail = why;
    return m;
}

QString unreadableSettingsLogLine(const QString& file, const QString& why) {
    return QStringLiteral("cannot read the settings file %1 (%2); the station runs on its default settings")
        .arg(file, why);
}

} // namespace StationSetup
