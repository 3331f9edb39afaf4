#include "RegularFile.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstring>
#include <functional>
#include <iostream>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

QByteArray contents(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

void put(const QString& path, const QByteArray& data) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
}

class RegularFileTest : public ::testing::Test {
protected:
    QTemporaryDir tmp;
    QString at(const QString& name) const { return tmp.filePath(name); }
    // What is at the name itself (a link is not followed): type and device number.
    std::pair<mode_t, dev_t> kind(const QString& name) const {
        struct stat st {};
        if (::lstat(QFile::encodeName(at(name)).constData(), &st) != 0)
            return {0, 0};
        return {st.st_mode & S_IFMT, st.st_rdev};
    }
    QStringList entries() const {
        return QDir(tmp.path())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    }
};

TEST_F(RegularFileTest, ReadsRegularFilesAndLinksToThem) {
    put(at("a.txt"), "one\r\ntwo");
    ASSERT_TRUE(QFile::link(at("a.txt"), at("link.txt")));
    for (const char* name : {"a.txt", "link.txt"}) {
        QString why;
        const auto data = RegularFile::read(at(name), &why);
        ASSERT_TRUE(data) << name << ": " << why.toStdString();
        EXPECT_EQ(*data, QByteArray("one\r\ntwo"));
    }
}

// A FIFO nobody writes to would block a plain open for ever; it, a directory and a missing
// file are refused at once with a reason naming the path.
TEST_F(RegularFileTest, RefusesWhatIsNotARegularFileWithoutBlocking) {
    ASSERT_EQ(::mkfifo(QFile::encodeName(at("fifo")).constData(), 0644), 0);
    QDir(tmp.path()).mkdir("dir");
    const struct {
        const char* name;
        const char* says;
    } cases[] = {{"fifo", "not a regular file"}, {"dir", "not a regular file"}, {"missing", "No such file"}};
    for (const auto& c : cases) {
        QString why;
        EXPECT_FALSE(RegularFile::read(at(c.name), &why)) << c.name;
        EXPECT_TRUE(why.contains(at(c.name))) << why.toStdString();
        EXPECT_TRUE(why.contains(c.says)) << why.toStdString();
    }
}

TEST_F(RegularFileTest, WritesAndReplacesWholeFilesLeavingNoTemporaryBehind) {
    ASSERT_TRUE(RegularFile::writeAtomically(at("p.txt"), "first"));
    EXPECT_EQ(contents(at("p.txt")), QByteArray("first"));
    ASSERT_TRUE(RegularFile::writeAtomically(at("p.txt"), "second, longer"));
    EXPECT_EQ(contents(at("p.txt")), QByteArray("second, longer"));
    EXPECT_EQ(QDir(tmp.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"p.txt"});
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(at("p.txt")).constData(), &st), 0);
    EXPECT_TRUE(st.st_mode & S_IRGRP) << "a new file is as readable as the umask allows";
}

// A link planted at the name is replaced by the file; what it points to is never written.
TEST_F(RegularFileTest, ReplacesASymbolicLinkInsteadOfFollowingIt) {
    put(at("victim"), "precious");
    ASSERT_TRUE(QFile::link(at("victim"), at("p.txt")));
    ASSERT_TRUE(RegularFile::writeAtomically(at("p.txt"), "protocol"));
    EXPECT_EQ(contents(at("victim")), QByteArray("precious"));
    EXPECT_FALSE(QFileInfo(at("p.txt")).isSymLink());
    EXPECT_EQ(contents(at("p.txt")), QByteArray("protocol"));
}

TEST_F(RegularFileTest, AFailedWriteLeavesTheOldFileAndSaysWhy) {
    // A name whose directory is a plain file cannot be written, even by root.
    put(at("plain"), "x");
    QString why;
    EXPECT_FALSE(RegularFile::writeAtomically(at("plain/p.txt"), "protocol", &why));
    EXPECT_TRUE(why.contains(at("plain/p.txt"))) << why.toStdString();
    // A directory at the name: the rename fails and the directory stays as it was.
    QDir(tmp.path()).mkpath("taken/inner");
    EXPECT_FALSE(RegularFile::writeAtomically(at("taken"), "protocol", &why));
    EXPECT_TRUE(QFileInfo(at("taken/inner")).isDir());
    EXPECT_EQ(QDir(tmp.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"plain"});
}

// What is not a regular file is never replaced: a protocol or a PDF named /dev/null, a FIFO
// another program reads, a directory or a socket stays what it is, and nothing is left beside
// it. A link to one of them is refused alike; a dangling link is a new name (replaced, and
// nothing is made where it points).
TEST_F(RegularFileTest, WritesOnlyOverARegularFileOrANewName) {
    ASSERT_EQ(::mkfifo(QFile::encodeName(at("fifo")).constData(), 0644), 0);
    ASSERT_TRUE(QDir(tmp.path()).mkdir("dir"));
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const QByteArray sockPath = QFile::encodeName(at("socket"));
    ASSERT_LT(size_t(sockPath.size()), sizeof addr.sun_path);
    std::memcpy(addr.sun_path, sockPath.constData(), size_t(sockPath.size()));
    ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    // A device node like /dev/null: only root may make one.
    const bool device =
        ::mknod(QFile::encodeName(at("null")).constData(), S_IFCHR | 0666, makedev(1, 3)) == 0;
    ASSERT_TRUE(QFile::link(at("fifo"), at("to-fifo")));
    ASSERT_TRUE(QFile::link(at("dir"), at("to-dir")));

    const struct {
        const char* name;
        const char* says;
    } cases[] = {
        {"fifo", "a FIFO"},
        {"dir", "a directory"},
        {"socket", "a socket"},
        {"null", "a character device"},
        {"to-fifo", "a symbolic link to a FIFO"},
        {"to-dir", "a symbolic link to a directory"},
    };
    const QStringList before = entries();
    for (const auto& c : cases) {
        if (QLatin1String(c.name) == QLatin1String("null") && !device) {
            std::cout << "[  SKIPPED ] the device case: making a device node needs root\n";
            continue;
        }
        const auto was = kind(c.name);
        QString why;
        EXPECT_FALSE(RegularFile::writeAtomically(at(c.name), "protocol", &why)) << c.name;
        EXPECT_TRUE(why.contains(at(c.name)) && why.contains(QLatin1String(c.says))) << why.toStdString();
        EXPECT_EQ(kind(c.name), was) << c.name;
    }
    EXPECT_EQ(entries(), before) << "nothing left beside them";
    ::close(sock);

    ASSERT_TRUE(QFile::link(at("gone/victim"), at("dangling")));
    ASSERT_TRUE(RegularFile::writeAtomically(at("dangling"), "protocol"));
    EXPECT_EQ(contents(at("dangling")), QByteArray("protocol"));
    EXPECT_FALSE(QFileInfo(at("dangling")).isSymLink());
    EXPECT_FALSE(QFileInfo::exists(at("gone")));
}

// Files a station is laid out with are made only under a name of their own: anything there,
// a link above all (dangling or not), is refused and nothing appears where a link points.
TEST_F(RegularFileTest, NewFilesAreMadeOnlyWhereNothingIs) {
    put(at("kept"), "kept");
    ASSERT_TRUE(QFile::link(at("kept"), at("to-kept")));
    ASSERT_TRUE(QFile::link(at("target"), at("dangling")));
    using Make = std::function<bool(const QString&, QString*)>;
    const std::pair<const char*, Make> makers[] = {
        {"writeNew",
         [](const QString& p, QString* why) { return RegularFile::writeNew(p, "sample", 0640, why); }},
        {"createEmpty",
         [](const QString& p, QString* why) { return RegularFile::createEmpty(p, 0640, why); }},
    };
    const struct {
        const char* name;
        const char* says;
    } taken[] = {{"kept", "exists already"}, {"to-kept", "symbolic link"}, {"dangling", "symbolic link"}};
    for (const auto& [maker, make] : makers) {
        for (const auto& c : taken) {
            QString why;
            EXPECT_FALSE(make(at(c.name), &why)) << maker << " " << c.name;
            EXPECT_TRUE(why.contains(at(c.name)) && why.contains(QLatin1String(c.says))) << why.toStdString();
        }
        EXPECT_EQ(contents(at("kept")), QByteArray("kept"));
        EXPECT_FALSE(QFileInfo::exists(at("target"))) << maker;
        EXPECT_EQ(entries(), (QStringList{"dangling", "kept", "to-kept"})) << maker;
    }

    ASSERT_TRUE(RegularFile::writeNew(at("new.ini"), "sample", 0640));
    EXPECT_EQ(contents(at("new.ini")), QByteArray("sample"));
    ASSERT_TRUE(RegularFile::createEmpty(at("new.db"), 0640));
    EXPECT_EQ(QFileInfo(at("new.db")).size(), 0);
    for (const char* f : {"new.ini", "new.db"}) {
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(at(f)).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777 & ~0640, 0u) << f << ": no more than the mode asked for";
    }
    EXPECT_EQ(entries(), (QStringList{"dangling", "kept", "new.db", "new.ini", "to-kept"}))
        << "no temporary left";
}

} // namespace
