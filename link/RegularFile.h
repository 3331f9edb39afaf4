#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

#include <sys/types.h>

// Files the station reads and writes in directories where anyone may have planted something:
// a FIFO or a device must never block the window's thread, and a symbolic link must never
// make the station write somewhere else.
namespace RegularFile {

// The whole file, when the path names a regular file (a link to one is fine for reading).
// A FIFO, device or directory is refused without blocking; error says why.
std::optional<QByteArray> read(const QString& path, QString* error = nullptr);

// The whole file, as read does, of a file that holds a secret (a password, a token, a private
// key): refused, with the chmod that mends it, when its group or others may read or write it.
std::optional<QByteArray> readPrivate(const QString& path, QString* error = nullptr);

// Puts data at path as a whole or not at all: written to a new temporary file beside it,
// synced, then renamed over path and the directory synced. A failed write, sync or rename
// leaves path as it was (no empty or cut file); a symbolic link at path is replaced, never
// followed. Only a regular file or a new name is written: a FIFO, a device, a directory or a
// socket at path (or a link to one) is refused and left as it is, so that a file name given
// for a protocol can never replace /dev/null or a pipe another program reads. error says why
// it failed.
bool writeAtomically(const QString& path, const QByteArray& data, QString* error = nullptr);

// Puts data at path as a new file of its own, whole or not at all, with the given mode (less
// the umask): refused when anything is at the name already, a symbolic link included, dangling
// or not, so that nothing is ever created where a planted link points. For files a station is
// laid out with, which must never replace what is there.
bool writeNew(const QString& path, const QByteArray& data, mode_t mode, QString* error = nullptr);

// Makes a new, empty file of its own at path, refused as writeNew is: the name a program that
// creates its file by name (SQLite) then opens without following a link planted meanwhile.
bool createEmpty(const QString& path, mode_t mode, QString* error = nullptr);

// Whether anything is at the name: a file of any type, or a symbolic link (even a dangling one,
// which a check that follows links takes for a free name).
bool nameTaken(const QString& path);
bool isSymLink(const QString& path);

// Why path cannot be written or created, when something that is no regular file is there
// (followed through a link): "a FIFO", "a directory", "a symbolic link to a device"; empty
// when the name is free or holds a regular file (or a dangling link).
QString notRegular(const QString& path);

// Makes what was last done in the directory (a file made, renamed or a directory made in it)
// last through a power cut. A file system that cannot sync a directory counts as done.
bool syncDirectory(const QString& dir, QString* error = nullptr);

} // namespace RegularFile
