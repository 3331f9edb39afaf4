#include "RegularFile.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace RegularFile {

namespace {

QString reason(const QString& path, int err) {
    return QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(err)));
}

bool fail(QString* error, const QString& text) {
    if (error)
        *error = text;
    return false;
}

QString typeName(mode_t mode) {
    if (S_ISFIFO(mode))
        return QStringLiteral("a FIFO");
    if (S_ISCHR(mode))
        return QStringLiteral("a character device");
    if (S_ISBLK(mode))
        return QStringLiteral("a block device");
    if (S_ISDIR(mode))
        return QStringLiteral("a directory");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket");
    return QStringLiteral("a special file");
}

bool refuseNotRegular(const QString& path, QString* error) {
    const QString what = notRegular(path);
    return what.isEmpty() ||
           fail(error, QStringLiteral("%1: %2 is there; only a regular file or a new name is written")
                           .arg(path, what));
}

bool writeAll(int fd, const QByteArray& data, int* err) {
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + done, static_cast<size_t>(data.size() - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            *err = errno;
            return false;
        }
        done += n;
    }
    return true;
}

} // namespace

std::optional<QByteArray> read(const QString& path, QString* error) {
    const QByteArray native = QFile::encodeName(path);
    // Non-blocking, so that opening a FIFO returns at once; the type is checked on what was
    // opened, not on the name, which could change in between.
    const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        fail(error, reason(path, errno));
        return std::nullopt;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        fail(error, reason(path, err));
        return std::nullopt;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        fail(error, QStringLiteral("%1: not a regular file").arg(path));
        return std::nullopt;
    }
    // Reads of a regular file never wait; the flag only mattered for opening.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    QByteArray data;
    if (st.st_size > 0)
        data.reserve(static_cast<qsizetype>(st.st_size));
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            const int err = errno;
            ::close(fd);
            fail(error, reason(path, err));
            return std::nullopt;
        }
        if (n == 0)
            break;
        data.append(buf, n);
    }
    ::close(fd);
    return data;
}

namespace {

// A temporary file beside path holding data, synced, with the mode given (less the umask);
// its name in temp. False, with the error number in err and nothing left behind, when it cannot
// be made whole.
bool writeTemporary(const QString& path, const QByteArray& data, mode_t mode, QByteArray* temp, int* err) {
    const QFileInfo target(path);
    *temp = QFile::encodeName(target.absolutePath() + QStringLiteral("/.") + target.fileName() +
                              QStringLiteral(".XXXXXX"));
    // mkostemp: a new file of our own (O_EXCL), so nothing planted at the temporary name is
    // followed or reused.
    const int fd = ::mkostemp(temp->data(), O_CLOEXEC);
    if (fd < 0) {
        *err = errno;
        return false;
    }
    // mkostemp makes the file 0600; the file is as readable as any file the user makes.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, mode & ~mask);
    bool ok = writeAll(fd, data, err);
    if (ok && ::fsync(fd) != 0) {
        *err = errno;
        ok = false;
    }
    if (::close(fd) != 0 && ok) {
        *err = errno;
        ok = false;
    }
    if (!ok)
        ::unlink(temp->constData());
    return ok;
}

} // namespace

std::optional<QByteArray> readPrivate(const QString& path, QString* error) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) == 0 && (st.st_mode & 077) != 0) {
        fail(error, QStringLiteral("%1 may be read by others (mode %2): it holds a secret; make it the owner's "
                                   "alone with: chmod 600 %1")
                        .arg(path)
                        .arg(st.st_mode & 0777, 4, 8, QLatin1Char('0')));
        return std::nullopt;
    }
    return read(path, error);
}

bool writeAtomically(const QString& path, const QByteArray& data, QString* error) {
    // Refused before anything is written beside it (in /dev, say) ...
    if (!refuseNotRegular(path, error))
        return false;
    const QFileInfo target(path);
    QByteArray temp;
    int err = 0;
    if (!writeTemporary(path, data, 0666, &temp, &err))
        return fail(error, reason(path, err));
    // ... and again right before the rename, which would replace whatever is there by then.
    // rename replaces a symbolic link at the name without following it.
    bool ok = refuseNotRegular(path, error);
    if (ok && ::rename(temp.constData(), QFile::encodeName(target.absoluteFilePath()).constData()) != 0) {
        fail(error, reason(path, errno));
        ok = false;
    }
    if (!ok) {
        ::unlink(temp.constData());
        return false;
    }
    // The rename itself lasts only once the directory is on disk.
    return syncDirectory(target.absolutePath(), error);
}

bool writeNew(const QString& path, const QByteArray& data, mode_t mode, QString* error) {
    const QFileInfo target(path);
    if (nameTaken(path))
        return fail(error,
                    isSymLink(path)
                        ? QStringLiteral("%1 is a symbolic link; nothing is created through one").arg(path)
                        : QStringLiteral("%1 exists already").arg(path));
    QByteArray temp;
    int err = 0;
    if (!writeTemporary(path, data, mode, &temp, &err))
        return fail(error, reason(path, err));
    // Put in place only where nothing is, a link at the name included (neither call follows
    // one); a file system without the no-replace rename takes a hard link instead.
    const QByteArray name = QFile::encodeName(target.absoluteFilePath());
    int placed = ::renameat2(AT_FDCWD, temp.constData(), AT_FDCWD, name.constData(), RENAME_NOREPLACE);
    if (placed != 0 && (errno == EINVAL || errno == ENOSYS)) {
        placed = ::link(temp.constData(), name.constData());
        err = errno;
        ::unlink(temp.constData());
    } else {
        err = errno;
        if (placed != 0)
            ::unlink(temp.constData());
    }
    if (placed != 0)
        return fail(error,
                    err == EEXIST && isSymLink(path)
                        ? QStringLiteral("%1 is a symbolic link; nothing is created through one").arg(path)
                        : reason(path, err));
    return syncDirectory(target.absolutePath(), error);
}

bool createEmpty(const QString& path, mode_t mode, QString* error) {
    if (isSymLink(path))
        return fail(error, QStringLiteral("%1 is a symbolic link; nothing is created through one").arg(path));
    // O_EXCL: a name taken by anything, a symbolic link above all, is an error, never followed.
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
        const int err = errno;
        return fail(error,
                    err == EEXIST && isSymLink(path)
                        ? QStringLiteral("%1 is a symbolic link; nothing is created through one").arg(path)
                    : err == EEXIST ? QStringLiteral("%1 exists already").arg(path)
                                    : reason(path, err));
    }
    ::close(fd);
    return syncDirectory(QFileInfo(path).absolutePath(), error);
}

bool nameTaken(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

bool isSymLink(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

QString notRegular(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || S_ISREG(st.st_mode))
        return QString();
    return (isSymLink(path) ? QStringLiteral("a symbolic link to ") : QString()) + typeName(st.st_mode);
}

bool syncDirectory(const QString& dir, QString* error) {
    const int fd = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return true;
    const bool synced = ::fsync(fd) == 0 || errno == EINVAL;
    const int err = errno;
    ::close(fd);
    return synced || fail(error, reason(dir, err));
}

} // namespace RegularFile
