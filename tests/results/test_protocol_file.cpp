/*
 * Checks the text protocol that TestHandOver::WriteProtocol builds from a fetched test. It covers
 * the padding helpers and reading the titles file in several encodings and line ends. It compares
 * the 42-line table byte for byte with a golden file, and checks where the file goes or why it is
 * refused. The Protocol fixture wires Settings, Limits, an unstarted TestStorage and a FixedClock
 * into one TestHandOver, so a test can change the settings or the titles file and call
 * WriteProtocol again. File names come from the fixed clock, so every write in one test targets
 * the same path.
 */
#include "ProtocolFile.h"
#include "TestHandOver.h"
#include "TestStorage.h"

#include "AnsiText.h"
#include "Settings.h"
#include "TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFile>
#include <QStringDecoder>
#include <QStringEncoder>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>

using StandRegisters::NoValue;

namespace {

// A missing or unreadable file reads as empty, so the golden test asserts the fixture is non-empty
// before comparing against it.
QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The macro is a string literal pasted before this one, so fixtures come from the source tree
// whatever the working directory is.
QString fixture(const char* name) {
    return QStringLiteral(MIRVANE_SOURCE_DIR "/tests/results/data/") + QLatin1String(name);
}

// The 3-axle test of the golden protocol.
FetchedTest threeAxleTest() {
    FetchedTest t;
    t.header = TestHeader({3082, 2564, 351, 15, 6, 2025, 0, 0, 42, 0, 9, 12, 2026, 14, 5, 0, 0, 0, 0, 0, 0, 0, 3, 0, 1});
    // X marks a word with no value; in an existing axle it prints as a blank cell, as the table
    // test checks for axle 1.
    const uint16_t X = NoValue;
    const std::array<AxleBlock, 3> axles = {{
        {1500, 1600, 1510, 1590, 12, 15, X, 3, 4, 5, 500, 450, 300, 280, 0, 0,
         7,    8,    350,  360,  0,  1,  2, 3, 4, 5, 40,  41,  0,   0,   0, 0},
        {40000, 30000, 1, 2, 65534, 0, 9, 9, 9, 9, 3, 2, 0, 0, X, X,
         1,     1,     2, 2, 3,     3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8},
        {1000, 1200, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, X, X, 0, 0,
         0,    0,    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    }};
    // The copy fills blocks 0 to 2 only; block 3 is set by hand just below.
    std::copy(axles.begin(), axles.end(), t.blocks.begin());
    // The controller's terminating block: no axle, yet two words that are not marks.
    t.blocks[3][4] = 7;
    t.blocks[3][31] = 0;
    // Three axles are measured, yet the golden test shows the printed table does not depend on
    // this count.
    t.measured = 3;
    return t;
}

// Text of axle a's cell (seven characters) in a table line of name width W.
QString cell(const QString& line, int W, int a) {
    // Each axle column is eight characters: seven of text and one separator. With W = 30, axle 1
    // starts at 32 (bar, 30 name characters, bar) and axle 2 at 40.
    return line.mid(W + 2 + (a - 1) * 8, 7);
}

} // namespace

TEST(ProtocolText, AlignPadsButNeverShortens) {
    struct Case {
        const char* text;
        int width;
        const char* right;
        const char* left;
    };
    // The cases cover padding on either side, text longer than the width kept whole, empty text
    // padded to spaces, and zero width.
    const Case cases[] = {
        {"ab", 5, "   ab", "ab   "},
        {"abcdef", 3, "abcdef", "abcdef"},
        {"", 2, "  ", "  "},
        {"x", 0, "x", "x"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ProtocolFile::AlignRight(QString::fromLatin1(c.text), c.width),
                  QString::fromLatin1(c.right));
        EXPECT_EQ(ProtocolFile::AlignLeft(QString::fromLatin1(c.text), c.width), QString::fromLatin1(c.left));
    }
}

TEST(ProtocolText, TitlesAreReadInAnyEncodingWithAnyLineEnd) {
    // Mixes CR LF, lone CR and LF, plus an empty line that must survive as an empty title.
    const QString text = QStringLiteral("Вес\r\nСила\rОвальность\n\nПоследняя");
    const QStringList expected = {QStringLiteral("Вес"), QStringLiteral("Сила"), QStringLiteral("Овальность"),
                                  QString(), QStringLiteral("Последняя")};
    using Encode = std::function<QByteArray(const QString&)>;
    // ANSI with no mark, then UTF-8, UTF-16 LE and UTF-16 BE, each behind its byte-order mark;
    // equality with expected shows the mark is not kept as a character.
    const Encode encodings[] = {
        [](const QString& t) { return AnsiText::encode(t); },
        [](const QString& t) { return "\xEF\xBB\xBF" + t.toUtf8(); },
        [](const QString& t) {
            return QByteArray("\xFF\xFE") + QStringEncoder(QStringEncoder::Utf16LE).encode(t);
        },
        [](const QString& t) {
            return QByteArray("\xFE\xFF") + QStringEncoder(QStringEncoder::Utf16BE).encode(t);
        },
    };
    for (const Encode& encode : encodings) {
        // On failure, the first four bytes in hex show which encoding's mark led the input.
        EXPECT_EQ(ProtocolFile::titleLines(encode(text)), expected)
            << encode(text).toHex().left(8).toStdString();
        // A trailing line end adds no empty last title.
        EXPECT_EQ(ProtocolFile::titleLines(encode(text + QStringLiteral("\r\n"))), expected);
    }
    EXPECT_EQ(ProtocolFile::titleLines(QByteArray()), QStringList());
    // No bytes at all give no titles, but a lone line end gives one empty title.
    EXPECT_EQ(ProtocolFile::titleLines("\n"), QStringList{QString()});
}

// dir is declared first so that offline and titles can take paths inside it, and handOver is
// declared last because it is built from the members above it.
class Protocol : public ::testing::Test {
protected:
    QTemporaryDir dir;
    FetchedTest test = threeAxleTest();
    Settings settings;
    FixedClock clock; // 09.12.2026 14:05:07
    TestStorage offline{dir.filePath(QStringLiteral("Outbox"))}; // never started: no database
    QString titles = dir.filePath(QStringLiteral("Titles.txt"));
    Limits limits;
    TestHandOver handOver{settings, limits, offline, clock, titles};

    // The titles file is refilled from the width-30 fixture before each test; the W = 30 used in
    // the table checks follows from that file.
    void SetUp() override {
        settings.fPrintAct = true;
        settings.ProtocolDir = dir.filePath(QStringLiteral("protocols"));
        QDir().mkpath(settings.ProtocolDir);
        writeFile(titles, readFile(fixture("Titles-w30.txt")));
    }
    QString protocolPath() const {
        return QDir(settings.ProtocolDir).filePath(QStringLiteral("2026-12-09 14-05-07.txt"));
    }
};

TEST_F(Protocol, ThreeAxleTestMatchesTheGoldenFileByteForByte) {
    const QByteArray golden = readFile(fixture("protocol-3-axles.txt"));
    ASSERT_FALSE(golden.isEmpty());

    const TestHandOver::Protocol p = handOver.WriteProtocol(test);
    EXPECT_TRUE(p.written) << p.error.toStdString();
    EXPECT_EQ(p.path, protocolPath());
    EXPECT_EQ(readFile(protocolPath()), golden);
    EXPECT_EQ(p.lines.size(), 42);
    // The protocol prints the nine blocks as the fetch read them, whatever the axle count.
    FetchedTest unmeasured = test;
    unmeasured.measured = 0;
    EXPECT_EQ(handOver.WriteProtocol(unmeasured).lines, p.lines);

    // The same header file saved as UTF-16 gives the same protocol.
    const QString names = AnsiText::decode(readFile(fixture("Titles-w30.txt")));
    QStringEncoder le(QStringEncoder::Utf16LE);
    // The same titles, re-encoded as UTF-16 LE with their mark. The earlier protocol is removed so
    // the comparison sees the new write, not a leftover.
    writeFile(titles, QByteArray("\xFF\xFE") + QByteArray(le.encode(names)));
    QFile::remove(protocolPath());
    EXPECT_TRUE(handOver.WriteProtocol(test).written);
    EXPECT_EQ(readFile(protocolPath()), golden);
}

TEST_F(Protocol, TableLinesFollowTheNameWidth) {
    const QStringList lines = handOver.WriteProtocol(test).lines;
    ASSERT_EQ(lines.size(), 42);
    const int W = 30;
    EXPECT_EQ(lines[3], QStringLiteral(
                            "|          ОСЬ                 |   1   |   2   |   3   |   4   |   5   |   6   |"
                            "   7   |   8   |   9   |"));
    // Every table line is W + 74 wide: bar, W name characters, bar, then nine axle columns of 8.
    // With W = 30 that is 104, the same as the dash rule.
    for (int i = 2; i < 42; ++i)
        EXPECT_EQ(lines[i].size(), W + 74) << i;
    EXPECT_EQ(lines[2], QString(104, QLatin1Char('-')));
    EXPECT_TRUE(lines[1].endsWith(QLatin1String("| 0 | 3 | 0 | 1 | ")));

    struct Case {
        int line, axle;
        const char* text;
    };
    const Case cases[] = {
        {5, 1, "  1500 "},                      // a measured value
        {11, 1, "       "},                     // 65535 in an existing axle
        {25, 1, "     0 "},                     // 0
        {9, 4, "     7 "},                      // the terminating block shows its measured words...
        {38, 4, "       "},                     // ...but no worked-out values
        {9, 5, "       "},  {38, 2, " 70000 "}, // weight in 32 bits, no wrap
        {39, 1, "    10 "},                     // 500 and 450
        {39, 2, "    33 "},                     // 3 and 2
        {39, 3, "     0 "},                     // no brake force at all
        {41, 1, "    30 "},                     // 950 x 100 / 3100, cut
    };
    for (const Case& c : cases)
        EXPECT_EQ(cell(lines[c.line], W, c.axle), QString::fromLatin1(c.text))
            << c.line << " axle " << c.axle;
}

TEST_F(Protocol, NothingIsWrittenWithoutAUsableHeaderFileOrWithPrintActOff) {
    // Thirty-six titles are accepted below while thirty-five are refused, so 36 is the count the
    // file must hold.
    const QStringList thirtySix = [] {
        QStringList l;
        for (int i = 1; i <= 36; ++i)
            l << QStringLiteral("Строка %1").arg(i);
        return l;
    }();
    struct Case {
        const char* name;
        std::optional<QByteArray> file; // none: no Titles.txt
    };
    // The width-256 case adds a 37th line of 256 characters after the 36 titles.
    const Case cases[] = {
        {"missing", std::nullopt},
        {"35 lines", AnsiText::encode(thirtySix.mid(0, 35).join(QStringLiteral("\r\n")))},
        {"width 2", QByteArray("ab\r\n").repeated(36)},
        {"width 256", AnsiText::encode(thirtySix.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n") +
                                       QString(256, QLatin1Char('x')))},
    };
    for (const Case& c : cases) {
        // Removing the file first makes the missing case real and stops a case from seeing the
        // previous case's file.
        QFile::remove(titles);
        if (c.file)
            writeFile(titles, *c.file);
        const TestHandOver::Protocol p = handOver.WriteProtocol(test);
        EXPECT_FALSE(p.written) << c.name;
        EXPECT_TRUE(p.lines.isEmpty()) << c.name;
        EXPECT_FALSE(p.error.isEmpty()) << c.name;
        // A refusal leaves no partial or empty protocol file behind.
        EXPECT_TRUE(QDir(settings.ProtocolDir).isEmpty()) << c.name;
    }

    // This time the titles are joined with bare LF. Their acceptance at the end shows the empty
    // result with the flag off comes from fPrintAct, not from the file.
    writeFile(titles, AnsiText::encode(thirtySix.join(QStringLiteral("\n"))));
    settings.fPrintAct = false;
    EXPECT_TRUE(handOver.WriteProtocol(test).lines.isEmpty());
    EXPECT_TRUE(QDir(settings.ProtocolDir).isEmpty());
    settings.fPrintAct = true;
    EXPECT_TRUE(handOver.WriteProtocol(test).written);
}

TEST_F(Protocol, GoesToTheWorkingDirectoryUnlessProtocolDirIsSetAndReplacesAFileOfTheSameSecond) {
    // An empty ProtocolDir means the working directory at the moment of writing.
    settings.ProtocolDir.clear();
    const QString cwd = QDir::currentPath();
    QTemporaryDir work;
    ASSERT_TRUE(QDir::setCurrent(work.path()));
    const TestHandOver::Protocol p = handOver.WriteProtocol(test);
    EXPECT_TRUE(QFile::exists(work.filePath(QStringLiteral("2026-12-09 14-05-07.txt"))));
    // The working directory is restored before the checks, so the rest of the test runs in the
    // usual directory.
    QDir::setCurrent(cwd);
    EXPECT_TRUE(p.written);

    // A second protocol within the same second replaces the first.
    settings.ProtocolDir = dir.filePath(QStringLiteral("protocols"));
    // A regular file already at this second's name is overwritten with the full golden content.
    writeFile(protocolPath(), "an older protocol of the same second");
    EXPECT_TRUE(handOver.WriteProtocol(test).written);
    EXPECT_EQ(readFile(protocolPath()), readFile(fixture("protocol-3-axles.txt")));

    // A directory that cannot take the file: no file, but the lines are there for the memo.
    settings.ProtocolDir = dir.filePath(QStringLiteral("no/such/dir"));
    const TestHandOver::Protocol failed = handOver.WriteProtocol(test);
    EXPECT_FALSE(failed.written);
    EXPECT_EQ(failed.lines.size(), 42);
    EXPECT_TRUE(failed.error.contains(QLatin1String("no/such/dir")));
}

// A relative ProtocolDir (the sample station's "protocols") is the station directory's own
// folder, whatever the working directory of a station started from the menu, and it is made
// at the first protocol. An absolute one that is missing is never made (above).
TEST_F(Protocol, ARelativeProtocolDirIsTheStationsOwnFolderMadeAtTheFirstProtocol) {
    const QString ini = dir.filePath(QStringLiteral("mirvane.ini"));
    writeFile(ini, "[Program]\nPrintAct=1\nProtocolDir=archive/2026\n");
    // The relative ProtocolDir is resolved against the ini file's own directory, as the expected
    // path shows, not against the working directory.
    settings = loadSettings(ini);
    const QString cwd = QDir::currentPath();
    QTemporaryDir work;
    ASSERT_TRUE(QDir::setCurrent(work.path()));
    const TestHandOver::Protocol p = handOver.WriteProtocol(test);
    QDir::setCurrent(cwd);
    EXPECT_TRUE(p.written) << p.error.toStdString();
    const QString expected = dir.filePath(QStringLiteral("archive/2026/2026-12-09 14-05-07.txt"));
    EXPECT_EQ(p.path, expected);
    EXPECT_EQ(readFile(expected), readFile(fixture("protocol-3-axles.txt")));
    // Nothing at all was created in the working directory.
    EXPECT_TRUE(QDir(work.path()).isEmpty());

    // A file where the folder should be: no protocol, and the reason names the folder.
    writeFile(dir.filePath(QStringLiteral("taken")), "x");
    // Relative again, so it resolves to the plain file made just above.
    settings.ProtocolDir = QStringLiteral("taken");
    const TestHandOver::Protocol refused = handOver.WriteProtocol(test);
    EXPECT_FALSE(refused.written);
    EXPECT_TRUE(refused.error.contains(dir.filePath(QStringLiteral("taken")))) << refused.error.toStdString();
}

TEST_F(Protocol, APlantedLinkIsReplacedNotFollowedAndAFifoAtTheHeaderFileIsRefusedAtOnce) {
    // A link at the protocol's name pointing at a file of value: the file stays as it was.
    const QString precious = dir.filePath(QStringLiteral("precious.txt"));
    writeFile(precious, "not a protocol");
    // The protocol's name is now a symlink to precious; the write must replace the link itself,
    // not write through it.
    ASSERT_TRUE(QFile::link(precious, protocolPath()));
    const TestHandOver::Protocol p = handOver.WriteProtocol(test);
    EXPECT_TRUE(p.written) << p.error.toStdString();
    EXPECT_EQ(readFile(precious), QByteArray("not a protocol"));
    EXPECT_FALSE(QFileInfo(protocolPath()).isSymLink());
    EXPECT_EQ(readFile(protocolPath()), readFile(fixture("protocol-3-axles.txt")));

    // A FIFO at Titles.txt that nobody writes to: no protocol, the reason, and no waiting.
    QFile::remove(titles);
    // Opening a FIFO for reading waits for a writer; the one-second bound below shows
    // WriteProtocol refuses it by type without waiting.
    ASSERT_EQ(::mkfifo(QFile::encodeName(titles).constData(), 0644), 0);
    QFile::remove(protocolPath());
    QElapsedTimer took;
    took.start();
    const TestHandOver::Protocol fifo = handOver.WriteProtocol(test);
    EXPECT_LT(took.elapsed(), 1000);
    EXPECT_FALSE(fifo.written);
    EXPECT_TRUE(fifo.error.contains(QLatin1String("not a regular file"))) << fifo.error.toStdString();
    EXPECT_FALSE(QFileInfo::exists(protocolPath()));
}
