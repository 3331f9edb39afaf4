// Each test's recording on the real things: the whole station against the simulated stand on a
// pseudo-terminal stores a 3-axle test with its recording; the program's own command line then
// exports it as CSV, prints it as a second PDF page, and checks the station's signature before
// and after the stored rows are changed with the sqlite3 program.

#include "Recording.h"
#include "RecordingRow.h"
#include "StandModel.h"
#include "StationKey.h"
#include "StationRig.h"

#include <QProcess>
#include <QSqlQuery>

#include <gtest/gtest.h>

#include <map>

namespace {

struct ProgramRun {
    int exitCode = -1;
    QString out, err;
};

ProgramRun runProgram(const QString& program, const QStringList& args) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    p.setProcessEnvironment(env);
    p.start(program, args);
    if (!p.waitForFinished(60000))
        p.kill();
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

ProgramRun mirvane(const QString& dir, QStringList args) {
    args.prepend(dir);
    args.prepend(QStringLiteral("--station-dir"));
    return runProgram(QStringLiteral(MIRVANE_BINARY_DIR "/app/mirvane"), args);
}

ProgramRun sqlite3(const QString& db, const QString& statement) {
    return runProgram(QStringLiteral("sqlite3"), {db, statement});
}

// A CSV line's fields (the text field is the last and quoted; the others hold no comma).
QStringList fields(const QString& line) {
    const qsizetype quote = line.indexOf(QLatin1Char('"'));
    QStringList f = line.left(quote - 1).split(QLatin1Char(','));
    f << line.mid(quote);
    return f;
}

} // namespace

TEST(RecordingsE2E, AStoredTestKeepsItsRecordingForTheCsvTheSecondPageAndTheSignature) {
    // 6 s of measuring: 2 s an axle, so that each course shows at the full rate.
    StationRig rig({"--baud", "115200", "--pieces", "--seed", "11", "--axles", "3", "--test-time", "6",
                    "--remote-start", "1"});
    ASSERT_FALSE(rig.sim.slavePath.isEmpty());
    QTemporaryDir dir;
    const QString db = dir.filePath(QStringLiteral("Mirvane.db"));
    QString error;
    ASSERT_TRUE(Database::create(db, &error)) << error.toStdString();
    ASSERT_TRUE(rig.start(dir.path(), DatabaseConfig::sqlite(db), QStringLiteral("Diagrams=1\n")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !rig.served().empty(); }, 30000));
    ASSERT_TRUE(rig.waitStored(10000));
    EXPECT_EQ(rig.check().join(QLatin1Char('\n')).toStdString(), "");
    // The station goes: its database is then only the command line's.
    rig.w.reset();
    rig.core.reset();
    const QString order = QString::number(StationRig::FirstOrder);

    // The CSV: about 25 lines a second of the test, the header naming the columns.
    const QString csvFile = dir.filePath(QStringLiteral("rec.csv"));
    const ProgramRun exported = mirvane(dir.path(), {QStringLiteral("--export-recording"), order, csvFile});
    ASSERT_EQ(exported.exitCode, 0) << exported.err.toStdString();
    QFile csv(csvFile);
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
    QStringList lines = QString::fromUtf8(csv.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_GT(lines.size(), 100);
    EXPECT_EQ(lines.takeFirst(), QStringLiteral("t_ms,state,left_bar,right_bar,left_readout,right_readout,left_lamps,"
                                                "right_lamps,decimals,axle,text"));
    const double seconds = fields(lines.last())[0].toDouble() / 1000.0;
    EXPECT_GT(seconds, 5.5);
    EXPECT_LT(seconds, 8.0);
    const double rate = (lines.size() - 1) / seconds;
    EXPECT_GT(rate, 22.0) << lines.size() << " lines in " << seconds << " s";
    EXPECT_LT(rate, 27.0);

    // Each wheel's largest readout while its brake-force lamp is lit is its stored brake force.
    std::map<std::pair<int, int>, int> peaks; // (axle, side) -> readout
    for (const QString& line : lines) {
        const QStringList f = fields(line);
        ASSERT_EQ(f.size(), 11) << line.toStdString();
        EXPECT_EQ(f[8], QStringLiteral("0")) << "kilograms, no decimals";
        for (int side = 0; side < 2; ++side)
            if (f[6 + side].toInt() & 0x01) {
                int& peak = peaks[{f[9].toInt(), side}];
                peak = std::max(peak, f[4 + side].toInt());
            }
    }
    {
        QSqlDatabase c = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("check"));
        c.setDatabaseName(db);
        ASSERT_TRUE(c.open());
        QSqlQuery q(c);
        ASSERT_TRUE(q.exec(QStringLiteral("SELECT AxleNumber, BrakeWorkL, BrakeWorkR FROM Axles ORDER BY AxleNumber")));
        int axles = 0;
        while (q.next()) {
            ++axles;
            const int a = q.value(0).toInt();
            EXPECT_EQ(peaks[std::pair(a, 0)], q.value(1).toInt()) << "axle " << a << " left";
            EXPECT_EQ(peaks[std::pair(a, 1)], q.value(2).toInt()) << "axle " << a << " right";
        }
        EXPECT_EQ(axles, 3);
        ASSERT_TRUE(q.exec(QStringLiteral("SELECT SampleCount, DurationMs FROM Recordings")));
        ASSERT_TRUE(q.next());
        EXPECT_EQ(q.value(0).toInt(), lines.size());
        EXPECT_EQ(q.value(1).toInt(), fields(lines.last())[0].toInt());
        q.finish();
        c.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("check"));

    // The protocol with Diagrams=1: two pages, the second the diagrams (kept for a look).
    const QString pdf = QStringLiteral(MIRVANE_BINARY_DIR "/recording-protocol.pdf");
    const ProgramRun printed = mirvane(dir.path(), {QStringLiteral("--export-protocol"), order, pdf});
    ASSERT_EQ(printed.exitCode, 0) << printed.err.toStdString();
    const ProgramRun info = runProgram(QStringLiteral("pdfinfo"), {pdf});
    EXPECT_TRUE(info.out.contains(QRegularExpression(QStringLiteral("Pages:\\s+2\\n")))) << info.out.toStdString();
    const ProgramRun text = runProgram(QStringLiteral("pdftotext"), {QStringLiteral("-f"), QStringLiteral("2"), pdf,
                                                              QStringLiteral("-")});
    for (const QString& expected : {QStringLiteral("Диаграммы испытания № ") + order, QStringLiteral("Ось 1"),
                                    QStringLiteral("Ось 2"), QStringLiteral("Ось 3"), QStringLiteral("Разность сил")})
        EXPECT_TRUE(text.out.contains(expected)) << expected.toStdString() << "\n" << text.out.toStdString();

    // The signature: intact, then each kind of change named, each undone again.
    const ProgramRun intact = mirvane(dir.path(), {QStringLiteral("--verify"), order});
    EXPECT_EQ(intact.exitCode, 0) << intact.err.toStdString();
    EXPECT_TRUE(intact.out.contains(QStringLiteral("as the station stored it")));

    QByteArray data;
    {
        QSqlDatabase c = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("blob"));
        c.setDatabaseName(db);
        ASSERT_TRUE(c.open());
        QSqlQuery q(c);
        ASSERT_TRUE(q.exec(QStringLiteral("SELECT Data FROM Recordings")) && q.next());
        data = q.value(0).toByteArray();
        q.finish();
        c.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("blob"));
    ASSERT_GT(data.size(), 200);
    QByteArray flipped = data;
    flipped[100] = char(flipped[100] ^ 0x01);
    const struct {
        QString change, undo, named;
    } changes[] = {
        {QStringLiteral("UPDATE Tests SET BrakeWorkTotal = BrakeWorkTotal + 10"),
         QStringLiteral("UPDATE Tests SET BrakeWorkTotal = BrakeWorkTotal - 10"), QStringLiteral("the test row")},
        {QStringLiteral("UPDATE Axles SET BrakeWorkL = BrakeWorkL + 1 WHERE AxleNumber = 2"),
         QStringLiteral("UPDATE Axles SET BrakeWorkL = BrakeWorkL - 1 WHERE AxleNumber = 2"),
         QStringLiteral("the axle 2 row")},
        {QStringLiteral("UPDATE Recordings SET Data = X'%1'").arg(QString::fromLatin1(flipped.toHex())),
         QStringLiteral("UPDATE Recordings SET Data = X'%1'").arg(QString::fromLatin1(data.toHex())),
         QStringLiteral("the recording")},
        {QStringLiteral("UPDATE Recordings SET SampleCount = SampleCount - 1"),
         QStringLiteral("UPDATE Recordings SET SampleCount = SampleCount + 1"), QStringLiteral("the recording")},
        {QStringLiteral("UPDATE Recordings SET Signed = replace(Signed, 'recording 1', 'recording  1')"),
         QStringLiteral("UPDATE Recordings SET Signed = replace(Signed, 'recording  1', 'recording 1')"),
         QStringLiteral("the signature")},
    };
    for (const auto& c : changes) {
        const ProgramRun changed = sqlite3(db, c.change);
        ASSERT_EQ(changed.exitCode, 0) << changed.err.toStdString();
        const ProgramRun v = mirvane(dir.path(), {QStringLiteral("--verify"), order});
        EXPECT_EQ(v.exitCode, 6) << c.change.left(80).toStdString() << "\n" << v.err.toStdString();
        EXPECT_TRUE(v.err.contains(c.named)) << c.named.toStdString() << " in " << v.err.toStdString();
        ASSERT_EQ(sqlite3(db, c.undo).exitCode, 0);
        EXPECT_EQ(mirvane(dir.path(), {QStringLiteral("--verify"), order}).exitCode, 0) << "undone";
    }

    // The auditor's copy of the key is the station's; another station's key is refused.
    const ProgramRun key = mirvane(dir.path(), {QStringLiteral("--station-key")});
    ASSERT_EQ(key.exitCode, 0);
    EXPECT_TRUE(key.out.startsWith(QStringLiteral("-----BEGIN PUBLIC KEY-----"))) << key.out.toStdString();
    writeFile(dir.filePath(QStringLiteral("auditor.pem")), key.out.toUtf8());
    EXPECT_EQ(mirvane(dir.path(), {QStringLiteral("--verify"), order, QStringLiteral("--verify-key"),
                                   dir.filePath(QStringLiteral("auditor.pem"))})
                  .exitCode,
              0);
    QTemporaryDir other;
    QString why;
    const std::optional<StationKey> otherKey = StationKey::loadOrCreate(other.path(), &why);
    ASSERT_TRUE(otherKey) << why.toStdString();
    writeFile(dir.filePath(QStringLiteral("other.pem")), otherKey->publicPem());
    const ProgramRun foreign = mirvane(dir.path(), {QStringLiteral("--verify-id"), QStringLiteral("1"),
                                             QStringLiteral("--verify-key"), dir.filePath(QStringLiteral("other.pem"))});
    EXPECT_EQ(foreign.exitCode, 6);
    EXPECT_TRUE(foreign.err.contains(QStringLiteral("the signature"))) << foreign.err.toStdString();
}

// Three seconds without replies in the middle of a test: the recording shows them as a gap
// (no replies, nothing made up), and the test is stored all the same.
TEST(RecordingsE2E, ALostLinkDuringATestIsAGapInItsRecording) {
    StationRig rig({"--baud", "115200", "--pieces", "--seed", "11", "--axles", "3", "--test-time", "7",
                    "--remote-start", "1", "--silent-after", "4", "--silent-for", "3"});
    ASSERT_FALSE(rig.sim.slavePath.isEmpty());
    QTemporaryDir dir;
    const QString db = dir.filePath(QStringLiteral("Mirvane.db"));
    QString error;
    ASSERT_TRUE(Database::create(db, &error)) << error.toStdString();
    ASSERT_TRUE(rig.start(dir.path(), DatabaseConfig::sqlite(db)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !rig.served().empty(); }, 30000));
    ASSERT_TRUE(rig.waitStored(10000));
    EXPECT_EQ(rig.check().join(QLatin1Char('\n')).toStdString(), "");
    EXPECT_GT(rig.w->core().link.statistics().BadPacket, 0) << "the link was lost";

    QSqlDatabase c = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("gap"));
    c.setDatabaseName(db);
    ASSERT_TRUE(c.open());
    const StoredRecording s = readRecording(c, 1);
    c.close();
    ASSERT_EQ(s.state, StoredRecording::Present) << s.why.toStdString();
    const Recording& r = s.recording;
    uint32_t longest = 0;
    size_t gaps = 0;
    for (size_t i = 1; i < r.replies.size(); ++i) {
        longest = std::max(longest, r.replies[i].tMs - r.replies[i - 1].tMs);
        gaps += r.gapBefore(i);
    }
    EXPECT_GE(longest, 2500u);
    EXPECT_LE(longest, 4500u);
    EXPECT_EQ(gaps, 1u);
    // From the last reply before the stand started measuring, across the gap, to the results.
    ASSERT_GT(r.replies.size(), 2u);
    EXPECT_EQ(r.replies[0].words[0], 1);
    EXPECT_EQ(r.replies[1].words[0], 2);
    EXPECT_EQ(r.replies.back().words[0], 5);
    EXPECT_GT(r.durationMs(), 6000u);
}
