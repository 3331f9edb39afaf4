#include "Pty.h"
#include "QtSerialPort.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QSysInfo>
#include <QTest>

#include <gtest/gtest.h>

TEST(QtSerialPort, PortNumberMapsToTheSystemsSerialDevicesAndANameWins) {
    struct Case {
        quint16 number;
        const char* name;
        const char* device;
    };
    for (const Case& c : {Case{1, "", "/dev/ttyS0"}, Case{5, "", "/dev/ttyS4"}, Case{0, "", ""},
                          Case{3, "/dev/ttyUSB0", "/dev/ttyUSB0"}, Case{0, "/dev/pts/7", "/dev/pts/7"}}) {
        QtSerialPort port(4096);
        port.setPort(c.number, QString::fromLatin1(c.name));
        EXPECT_EQ(port.deviceName(), QString::fromLatin1(c.device)) << c.number << c.name;
    }
}

TEST(QtSerialPort, TalksOverAPseudoTerminal) {
    Pty pty;
    QtSerialPort port(4096);
    std::vector<int> arrivals;
    port.setArrivalHandler([&](int n) { arrivals.push_back(n); });
    port.setPort(1, pty.path());
    port.setBaud(115200);
    ASSERT_TRUE(port.open()) << pty.path().toStdString();
    EXPECT_EQ(port.port().baudRate(), 115200);
    EXPECT_EQ(port.port().dataBits(), QSerialPort::Data8);
    EXPECT_EQ(port.port().parity(), QSerialPort::NoParity);
    EXPECT_EQ(port.port().stopBits(), QSerialPort::OneStop);
    EXPECT_EQ(port.port().flowControl(), QSerialPort::NoFlowControl);
    EXPECT_EQ(port.port().readBufferSize(), 4096);

    const uint8_t request[] = {1, 4, 4, 0xB0, 0, 0x14, 0xF0, 0xD2};
    EXPECT_EQ(port.write(request, 8), 8);
    EXPECT_EQ(pty.read(), QByteArray(reinterpret_cast<const char*>(request), 8));

    pty.write("\x01\x02\x03\x04\x05");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !arrivals.empty(); }, 2000));
    EXPECT_EQ(arrivals.back(), 5);
    EXPECT_EQ(port.bytesAvailable(), 5);
    uint8_t b = 0;
    ASSERT_TRUE(port.readByte(b));
    EXPECT_EQ(b, 1);
    uint8_t buf[8] = {};
    EXPECT_EQ(port.read(buf, 2), 2);
    EXPECT_EQ(buf[1], 3);
    port.clearInput();
    EXPECT_EQ(port.bytesAvailable(), 0);
    EXPECT_FALSE(port.readByte(b));
}

TEST(QtSerialPort, PortZeroAsksTheOperatorAndKeepsTheChoice) {
    Pty pty;
    QtSerialPort port(4096);
    port.setPort(0, QString());
    EXPECT_FALSE(port.open()); // nobody to ask

    int asked = 0;
    QString answer;
    port.setChooser([&] {
        ++asked;
        return answer;
    });
    EXPECT_FALSE(port.open()); // cancelled
    EXPECT_EQ(asked, 1);
    answer = pty.path();
    EXPECT_TRUE(port.open());
    EXPECT_EQ(asked, 2);
    port.close();
    EXPECT_TRUE(port.open());
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(port.deviceName(), pty.path());

    // A device that is not there fails without asking.
    QtSerialPort missing(4096);
    missing.setChooser([&] {
        ++asked;
        return pty.path();
    });
    missing.setPort(1, QStringLiteral("/dev/mirvane-no-such-port"));
    EXPECT_FALSE(missing.open());
    EXPECT_FALSE(missing.isOpen());
    EXPECT_EQ(asked, 2);
}

TEST(QtSerialPort, ClosesItselfWhenTheDeviceGoesAway) {
    Pty pty;
    QtSerialPort port(4096);
    port.setPort(0, pty.path());
    ASSERT_TRUE(port.open());
    pty.hangUp();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !port.isOpen(); }, 2000));
}

// A port that cannot be opened says why: a device that is not there, or one another program
// holds (here a port of this very process, which the serial lock file names).
TEST(QtSerialPort, AFailedOpenSaysWhyAndWhoHoldsTheDevice) {
    QtSerialPort missing(4096);
    missing.setPort(1, QStringLiteral("/dev/no-such-serial-port"));
    EXPECT_FALSE(missing.open());
    EXPECT_EQ(missing.openFailure().reason, PortOpenFailure::Reason::NoDevice);
    EXPECT_EQ(missing.openFailure().engineerText(), QStringLiteral("/dev/no-such-serial-port: no such device"));
    EXPECT_TRUE(missing.openFailure().operatorText().contains(QStringLiteral("/dev/no-such-serial-port не найдено")));

    Pty pty;
    QtSerialPort first(4096), second(4096);
    first.setPort(1, pty.path());
    second.setPort(1, pty.path());
    ASSERT_TRUE(first.open());
    EXPECT_EQ(first.openFailure().reason, PortOpenFailure::Reason::None);
    EXPECT_FALSE(second.open());
    const PortOpenFailure busy = second.openFailure();
    EXPECT_EQ(busy.reason, PortOpenFailure::Reason::Busy);
    EXPECT_EQ(busy.holderPid, QCoreApplication::applicationPid());
    EXPECT_TRUE(busy.engineerText().startsWith(
        QStringLiteral("%1: busy, held by process %2 (").arg(pty.path()).arg(QCoreApplication::applicationPid())))
        << busy.engineerText().toStdString();
    EXPECT_TRUE(busy.operatorText().contains(QStringLiteral("занято"))) << busy.operatorText().toStdString();

    // Once the holder lets go, the port opens and the reason is gone.
    first.close();
    EXPECT_TRUE(second.open());
    EXPECT_EQ(second.openFailure().reason, PortOpenFailure::Reason::None);
}

// A station killed with SIGKILL leaves its port's lock file, naming a process that has ended.
// The reason names the file, that process and the command that removes it, for the toolkit's
// own lock and for the classic one alike; a lock of this user's the toolkit takes over by
// itself. Another user's, which it cannot take over: tests/app/test_stale_port_lock.sh.
TEST(QtSerialPort, AStaleLockFileIsNamedWithTheCommandThatRemovesItAndOneOfOursIsTakenOver) {
    struct Case {
        const char* name;
        bool classic; // the number alone, padded to ten places
    };
    for (const Case& c : {Case{"the toolkit's", false}, Case{"classic", true}}) {
        SCOPED_TRACE(c.name);
        Pty pty;
        const QString lockPath =
            QStringLiteral("/var/lock/LCK..") + pty.path().mid(5).replace(QLatin1Char('/'), QLatin1Char('_'));
        if (QFileInfo::exists(lockPath))
            GTEST_SKIP() << lockPath.toStdString() << " is there already";
        QProcess ended;
        ended.start(QStringLiteral("true"), {});
        ASSERT_TRUE(ended.waitForStarted());
        const qint64 dead = ended.processId();
        ASSERT_TRUE(ended.waitForFinished());
        QFile lock(lockPath);
        ASSERT_TRUE(lock.open(QIODevice::WriteOnly)) << lock.errorString().toStdString();
        lock.write((c.classic
                        ? QStringLiteral("%1\n").arg(dead, 10)
                        : QStringLiteral("%1\nmirvane\n%2\n").arg(dead).arg(QSysInfo::machineHostName()))
                       .toUtf8());
        lock.close();

        const PortOpenFailure f =
            PortOpenFailure::diagnose(pty.path(), PortOpenFailure::Said::NoPermission,
                                      QStringLiteral("Permission error while locking the device"));
        const QString file = QFileInfo(lockPath).canonicalFilePath();
        EXPECT_EQ(f.reason, PortOpenFailure::Reason::Busy);
        EXPECT_EQ(f.staleLockFile, file);
        EXPECT_EQ(f.stalePid, dead);
        EXPECT_EQ(f.holderPid, 0);
        EXPECT_TRUE(f.engineerText().contains(QStringLiteral("stale lock file %1").arg(file)))
            << f.engineerText().toStdString();
        EXPECT_TRUE(f.engineerText().contains(
            QStringLiteral("process %1, which it names, is no longer running").arg(dead)))
            << f.engineerText().toStdString();
        EXPECT_TRUE(f.engineerText().endsWith(QStringLiteral("'rm %1'").arg(file)))
            << f.engineerText().toStdString();
        EXPECT_TRUE(f.operatorText().contains(QStringLiteral("процесс %1").arg(dead)))
            << f.operatorText().toStdString();
        EXPECT_TRUE(f.operatorText().contains(QStringLiteral("\n  rm %1\n").arg(file)))
            << f.operatorText().toStdString();

        QtSerialPort port(4096);
        port.setPort(0, pty.path());
        EXPECT_TRUE(port.open()) << port.openFailure().engineerText().toStdString();
        lock.open(QIODevice::ReadOnly);
        EXPECT_EQ(lock.readLine().trimmed(), QByteArray::number(QCoreApplication::applicationPid()));
        lock.close();
        port.close();
        EXPECT_FALSE(QFileInfo::exists(lockPath));
        QFile::remove(lockPath);
    }
}
