#pragma once

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <sys/stat.h>

// How a run of a program ended.
struct ProgramRun {
    int exitCode = -1;
    QString out, err;
    QByteArray bytes{}; // the standard output as it came (a PDF written to "-")
};

// A program run to its end (at most timeoutMs), without a screen: what the station's
// command-line tools are for.
inline ProgramRun runProgram(const QString& program, const QStringList& args, int timeoutMs = 60000) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    p.setProcessEnvironment(env);
    p.start(program, args);
    if (!p.waitForFinished(timeoutMs) || p.exitStatus() != QProcess::NormalExit) {
        p.kill();
        p.waitForFinished(5000);
        return {-1, {}, QStringLiteral("did not finish")};
    }
    const QByteArray out = p.readAllStandardOutput();
    return {p.exitCode(), QString::fromUtf8(out), QString::fromUtf8(p.readAllStandardError()), out};
}

// The station program where another user may run it: the build directory may lie in a home
// that only its owner can enter (a clone in a 0700 home), so a copy under /tmp, open to all,
// made once for the test program (the station's own libraries are linked into it).
inline QString programForAnyUser() {
    static QTemporaryDir dir(QStringLiteral("/tmp/mirvane-program-XXXXXX"));
    static const QString copy = [] {
        const QString path = dir.filePath(QStringLiteral("mirvane"));
        ::chmod(QFile::encodeName(dir.path()).constData(), 0755);
        QFile::copy(QStringLiteral(MIRVANE_BINARY_DIR "/app/mirvane"), path);
        ::chmod(QFile::encodeName(path).constData(), 0755);
        return path;
    }();
    return copy;
}

// The station program, as an archive script would call it; as another user (runuser, which
// needs root) with home as its HOME when asUser is given.
inline ProgramRun mirvane(const QStringList& args, const QString& asUser = {}, const QString& home = {}) {
    if (asUser.isEmpty())
        return runProgram(QStringLiteral(MIRVANE_BINARY_DIR "/app/mirvane"), args);
    return runProgram(QStringLiteral("runuser"), QStringList{QStringLiteral("-u"), asUser, QStringLiteral("--"),
                                                             QStringLiteral("env"), QStringLiteral("HOME=") + home,
                                                             programForAnyUser()} +
                                                     args);
}
