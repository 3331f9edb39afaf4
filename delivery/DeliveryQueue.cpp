/*
 * Keeps each document as a file named by a 10-digit sequence number, its 36-character id and its
 * revision, so sorted names give queue order. put writes new files, load lists them at start,
 * remove deletes a delivered one, and reject moves a refused one into rejected/ with a ".reason"
 * file beside it. The directory is synced after each of these changes.
 */
#include "DeliveryQueue.h"

#include "RegularFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

const QRegularExpression& entryName() {
    static const QRegularExpression re(QStringLiteral("^(\\d{10})-([0-9a-f-]{36})-r(\\d+)\\.json$"));
    return re;
}

QString reason(const QString& path) {
    return QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
}

} // namespace

DeliveryQueue::DeliveryQueue(QString dir) : dir_(std::move(dir)) {}

QString DeliveryQueue::rejectedDir() const {
    return QDir(dir_).filePath(QStringLiteral("rejected"));
}

std::optional<DeliveryQueue::Entry> DeliveryQueue::entryOf(const QString& path) {
    const QRegularExpressionMatch m = entryName().match(QFileInfo(path).fileName());
    if (!m.hasMatch())
        return std::nullopt;
    // Group 2 is the id and group 3 the revision; the sequence number is used only for ordering.
    return Entry{path, m.captured(2), m.captured(3).toInt()};
}

QString DeliveryQueue::put(const QString& id, int revision, const QByteArray& body, QString* why) {
    if (!QFileInfo(dir_).isDir()) {
        if (!QDir().mkpath(dir_)) {
            if (why)
                *why = QStringLiteral("%1: cannot create the directory").arg(dir_);
            return QString();
        }
        // The parent directory is synced so the newly made queue directory itself is on disk.
        RegularFile::syncDirectory(QFileInfo(dir_).absolutePath());
    }
    // next_ is found once, at the first put, from the highest prefix present: files 0000000007-…
    // and 0000000012-… give 13. A name without a numeric prefix reads as 0 and gives 1.
    if (next_ == 0) {
        next_ = 1;
        for (const QString& name : QDir(dir_).entryList(QDir::Files | QDir::System))
            next_ = std::max(next_, name.left(10).toULongLong() + 1);
    }
    const QString path = QDir(dir_).filePath(
        QStringLiteral("%1-%2-r%3.json").arg(next_, 10, 10, QLatin1Char('0')).arg(id).arg(revision));
    if (!RegularFile::writeAtomically(path, body, why))
        return QString();
    ++next_;
    return path;
}

std::vector<DeliveryQueue::Entry> DeliveryQueue::load(QStringList* problems) const {
    std::vector<Entry> out;
    for (const QString& name : QDir(dir_).entryList({QStringLiteral("*.json")}, QDir::Files | QDir::System,
                                                   QDir::Name)) {
        if (const std::optional<Entry> e = entryOf(QDir(dir_).filePath(name)))
            out.push_back(*e);
        else if (problems)
            *problems << QStringLiteral("%1: not a document of this station's queue; left where it is")
                             .arg(QDir(dir_).filePath(name));
    }
    return out;
}

bool DeliveryQueue::remove(const Entry& e, QString* why) const {
    // ENOENT counts as removed, since the file is already gone.
    if (::unlink(QFile::encodeName(e.file).constData()) == 0 || errno == ENOENT) {
        RegularFile::syncDirectory(dir_);
        return true;
    }
    if (why)
        *why = reason(e.file);
    return false;
}

bool DeliveryQueue::reject(const Entry& e, const QString& text, QString* why) const {
    const QString aside = rejectedDir();
    if (!QFileInfo(aside).isDir() && !QDir().mkpath(aside)) {
        if (why)
            *why = QStringLiteral("%1: cannot create the directory").arg(aside);
        return false;
    }
    const QString target = QDir(aside).filePath(QFileInfo(e.file).fileName());
    // The reason is written before the move, so a document found in rejected/ has its reason
    // beside it.
    if (!RegularFile::writeAtomically(target + QStringLiteral(".reason"), text.toUtf8() + '\n', why))
        return false;
    if (::rename(QFile::encodeName(e.file).constData(), QFile::encodeName(target).constData()) != 0) {
        if (why)
            *why = reason(e.file);
        return false;
    }
    // Both directories are synced, since the entry leaves one and enters the other.
    RegularFile::syncDirectory(aside);
    RegularFile::syncDirectory(dir_);
    return true;
}
