// A test's recording kept with it: in the outbox file beside the text the service engineer
// reads, in the Recordings table in the test's own transaction, and signed with the station's
// key so that a change made to the stored rows afterwards is found and named.

#include "Outbox.h"
#include "RecordingRow.h"
#include "ResultsSupport.h"
#include "SimulatedRecording.h"
#include "StationKey.h"
#include "StoringConnection.h"
#include "TestAssembly.h"
#include "TestSignature.h"
#include "TestSupport.h"

#include <QCryptographicHash>

#include <sys/stat.h>

namespace {

// The k-th test of the simulated stand as the station stores it, with its recording.
TestRecord simulatedTest(int k, int axles = 3, bool withRecording = true) {
    const StandSim::FinishedTest t = StandSim::finishedTest(21, k, axles);
    TestHeader::Words h;
    std::copy(t.header.begin(), t.header.end(), h.begin());
    std::vector<AxleBlock> blocks(t.axles.begin(), t.axles.begin() + axles);
    TestRecord r = TestAssembly::assemble(TestHeader(h), blocks, QDateTime(QDate(2026, 3, 14), QTime(9, 7 * k)),
                                          QStringLiteral("Калвекс-3500"), QStringLiteral("00042"));
    if (withRecording)
        r.recording = std::make_shared<const Recording>(simulatedRecording(t, axles, 2.0 * axles));
    return r;
}

std::shared_ptr<const StationKey> keyIn(const QString& dir) {
    QString why;
    std::optional<StationKey> k = StationKey::loadOrCreate(dir, &why);
    if (!k)
        ADD_FAILURE() << why.toStdString();
    return k ? std::make_shared<const StationKey>(std::move(*k)) : nullptr;
}

PublicKey publicOf(const StationKey& k) {
    return *PublicKey::fromPem(k.publicPem(), nullptr);
}

class RecordingsOf : public ::testing::TestWithParam<Engine> {
protected:
    std::unique_ptr<StationDatabase> db;
    QTemporaryDir station;
    void SetUp() override {
        db = std::make_unique<StationDatabase>(GetParam());
        if (!db->usable())
            GTEST_SKIP() << db->unavailable.toStdString();
    }
    TestSignature::Check check(int id, const PublicKey& key) {
        return TestSignature::verify(db->storeDb.connection(), id, key);
    }
};

} // namespace

TEST_P(RecordingsOf, ATestIsStoredWithItsRecordingAndItsSignatureNamesEveryLaterChange) {
    const std::shared_ptr<const StationKey> key = keyIn(station.path());
    ASSERT_TRUE(key);
    db->writer.setStationKey(key);
    const TestRecord t = simulatedTest(1);
    ASSERT_EQ(db->writer.TableTestsStore(t), TestWriter::StoreResult::Stored) << db->storeDb.lastError().toStdString();
    OtherConnection other(db->config);
    const int id = other.rows(QStringLiteral("SELECT id FROM Tests")).at(0).at(0).toInt();

    const StoredRecording back = readRecording(db->storeDb.connection(), id);
    ASSERT_EQ(back.state, StoredRecording::Present) << back.why.toStdString();
    EXPECT_EQ(back.recording, *t.recording);
    EXPECT_EQ(other.rows(QStringLiteral("SELECT SampleCount, DurationMs FROM Recordings")).at(0),
              (QVariantList{t.recording->sampleCount(), qlonglong(t.recording->durationMs())}));

    const PublicKey own = publicOf(*key);
    TestSignature::Check c = check(id, own);
    EXPECT_EQ(c.outcome, TestSignature::Check::Intact) << c.differences.join(QLatin1Char('\n')).toStdString();

    // Each change is named; undone, the test is intact again. The operator's own texts are
    // not signed: filling in the registration number changes nothing.
    QByteArray data = other.rows(QStringLiteral("SELECT Data FROM Recordings")).at(0).at(0).toByteArray();
    const struct {
        QString change, undo, named;
    } changes[] = {
        {QStringLiteral("UPDATE Tests SET BrakeWorkTotal = BrakeWorkTotal + 1"),
         QStringLiteral("UPDATE Tests SET BrakeWorkTotal = BrakeWorkTotal - 1"), QStringLiteral("the test row")},
        {QStringLiteral("UPDATE Tests SET BrakeWorkEfficiency = BrakeWorkEfficiency * 1.5"),
         QStringLiteral("UPDATE Tests SET BrakeWorkEfficiency = BrakeWorkEfficiency / 1.5"), QStringLiteral("the test row")},
        {QStringLiteral("UPDATE Tests SET TestDTBegin = TestDTEnd - INTERVAL '1' MINUTE"),
         QStringLiteral("UPDATE Tests SET TestDTBegin = TestDTEnd"), QStringLiteral("the test row")},
        {QStringLiteral("UPDATE Axles SET MaxEffortPedalR = 1 WHERE AxleNumber = 3"), QString(),
         QStringLiteral("the axle 3 row")},
        {QStringLiteral("DELETE FROM Axles WHERE AxleNumber = 2"), QString(), QStringLiteral("axle 2 row: missing")},
        {QStringLiteral("UPDATE Recordings SET DurationMs = DurationMs + 1"),
         QStringLiteral("UPDATE Recordings SET DurationMs = DurationMs - 1"), QStringLiteral("the recording")},
    };
    for (const auto& ch : changes) {
        // SQLite has no interval arithmetic: the same change in its own words.
        QString sql = ch.change, undo = ch.undo;
        if (GetParam() == Engine::SQLite && sql.contains(QLatin1String("INTERVAL"))) {
            sql = QStringLiteral("UPDATE Tests SET TestDTBegin = '2026-03-14T09:06:00.000'");
            undo = QStringLiteral("UPDATE Tests SET TestDTBegin = TestDTEnd");
        }
        std::vector<QVariantList> saved;
        if (undo.isEmpty())
            saved = other.rows(QStringLiteral("SELECT * FROM Axles ORDER BY AxleNumber"));
        other.exec(sql);
        c = check(id, own);
        EXPECT_EQ(c.outcome, TestSignature::Check::Altered) << sql.toStdString();
        EXPECT_TRUE(c.differences.join(QLatin1Char('\n')).contains(ch.named))
            << sql.toStdString() << ": " << c.differences.join(QLatin1Char('\n')).toStdString();
        if (undo.isEmpty()) {
            // Put the axles back as they were.
            other.exec(QStringLiteral("DELETE FROM Axles"));
            for (const QVariantList& row : saved) {
                QSqlQuery q(other.db());
                q.prepare(QStringLiteral("INSERT INTO Axles (%1) VALUES (%2)")
                              .arg(Database::axlesColumns().join(QLatin1Char(',')),
                                   QStringList(row.size(), QStringLiteral("?")).join(QLatin1Char(','))));
                for (const QVariant& v : row)
                    q.addBindValue(v);
                ASSERT_TRUE(q.exec()) << q.lastError().text().toStdString();
            }
        } else {
            other.exec(undo);
        }
        c = check(id, own);
        EXPECT_EQ(c.outcome, TestSignature::Check::Intact) << "undone: " << sql.toStdString() << " "
                                                           << c.differences.join(QLatin1Char('\n')).toStdString();
    }
    other.exec(QStringLiteral("UPDATE Tests SET CarNumber = 'A123BC', VIN = 'XTA21099000000001'"));
    EXPECT_EQ(check(id, own).outcome, TestSignature::Check::Intact);

    // One byte of the packed recording.
    for (const int at : {20, int(data.size()) - 2}) {
        QByteArray changed = data;
        changed[at] = char(changed[at] ^ 0x40);
        QSqlQuery q(other.db());
        q.prepare(QStringLiteral("UPDATE Recordings SET Data = ?"));
        q.addBindValue(changed);
        ASSERT_TRUE(q.exec());
        c = check(id, own);
        EXPECT_EQ(c.outcome, TestSignature::Check::Altered);
        EXPECT_TRUE(c.differences.join(QLatin1Char('\n')).contains(QStringLiteral("the recording"))) << at;
        EXPECT_EQ(readRecording(db->storeDb.connection(), id).state, StoredRecording::Unreadable);
        q.prepare(QStringLiteral("UPDATE Recordings SET Data = ?"));
        q.addBindValue(data);
        ASSERT_TRUE(q.exec());
    }
    EXPECT_EQ(check(id, own).outcome, TestSignature::Check::Intact);

    // A row changed by hand cannot be signed anew without the station's private key: another
    // key's signature over the changed text does not pass the station's public key.
    QTemporaryDir elsewhere;
    const std::shared_ptr<const StationKey> forger = keyIn(elsewhere.path());
    const QString signedText = other.rows(QStringLiteral("SELECT Signed FROM Recordings")).at(0).at(0).toString();
    QSqlQuery q(other.db());
    q.prepare(QStringLiteral("UPDATE Recordings SET Signature = ?"));
    q.addBindValue(QString::fromLatin1(forger->sign(signedText.toUtf8()).toBase64()));
    ASSERT_TRUE(q.exec());
    c = check(id, own);
    EXPECT_EQ(c.outcome, TestSignature::Check::Altered);
    EXPECT_TRUE(c.differences.join(QLatin1Char('\n')).contains(QStringLiteral("the signature")));
    EXPECT_EQ(check(id, publicOf(*forger)).outcome, TestSignature::Check::Intact) << "that key's own signature";
}

TEST_P(RecordingsOf, WithoutAKeyOrARecordingTheTestIsStoredAllTheSame) {
    // No key: the recording is kept, unsigned.
    ASSERT_EQ(db->writer.TableTestsStore(simulatedTest(2)), TestWriter::StoreResult::Stored);
    const std::shared_ptr<const StationKey> key = keyIn(station.path());
    EXPECT_EQ(check(1, publicOf(*key)).outcome, TestSignature::Check::Unsigned);
    EXPECT_EQ(readRecording(db->storeDb.connection(), 1).state, StoredRecording::Present);
    // No recording (a test an earlier release left in the outbox): an empty one, signed.
    db->writer.setStationKey(key);
    ASSERT_EQ(db->writer.TableTestsStore(simulatedTest(3, 2, false)), TestWriter::StoreResult::Stored);
    EXPECT_EQ(check(2, publicOf(*key)).outcome, TestSignature::Check::Intact);
    const StoredRecording none = readRecording(db->storeDb.connection(), 2);
    EXPECT_EQ(none.state, StoredRecording::Present);
    EXPECT_TRUE(none.recording.empty());
    // A test with no Recordings row at all (stored by the earlier release).
    OtherConnection other(db->config);
    other.exec(QStringLiteral("DELETE FROM Recordings WHERE TestID = 2"));
    EXPECT_EQ(readRecording(db->storeDb.connection(), 2).state, StoredRecording::Absent);
    EXPECT_EQ(check(2, publicOf(*key)).outcome, TestSignature::Check::Unsigned);
    EXPECT_EQ(check(99, publicOf(*key)).outcome, TestSignature::Check::Failed);
}

INSTANTIATE_TEST_SUITE_P(Engines, RecordingsOf, ::testing::Values(Engine::SQLite, Engine::PostgreSQL),
                         [](const ::testing::TestParamInfo<Engine>& info) { return engineName(info.param); });

TEST(StationKey, IsMadeOnceForTheOwnerAloneAndRefusedWhenOthersMayReadIt) {
    QTemporaryDir dir;
    QString why;
    const std::optional<StationKey> made = StationKey::loadOrCreate(dir.path(), &why);
    ASSERT_TRUE(made) << why.toStdString();
    const QString priv = dir.filePath(StationKey::privateFileName());
    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(priv).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The same pair at the next start; its public half is what the auditor gets.
    const std::optional<StationKey> again = StationKey::loadOrCreate(dir.path(), &why);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->publicRaw(), made->publicRaw());
    EXPECT_EQ(made->publicRaw().size(), 32);
    const std::optional<PublicKey> published = PublicKey::ofStation(dir.path(), &why);
    ASSERT_TRUE(published);
    EXPECT_EQ(published->raw(), made->publicRaw());
    EXPECT_TRUE(published->verify("text", made->sign("text")));
    EXPECT_FALSE(published->verify("text!", made->sign("text")));

    for (const mode_t mode : {mode_t(0644), mode_t(0640), mode_t(0620)}) {
        ::chmod(QFile::encodeName(priv).constData(), mode);
        EXPECT_FALSE(StationKey::loadOrCreate(dir.path(), &why)) << std::oct << mode;
        EXPECT_TRUE(why.contains(QStringLiteral("chmod 600"))) << why.toStdString();
        EXPECT_TRUE(why.contains(priv)) << why.toStdString();
    }
    ::chmod(QFile::encodeName(priv).constData(), 0600);
    writeFile(priv, "not a key");
    ::chmod(QFile::encodeName(priv).constData(), 0600);
    EXPECT_FALSE(StationKey::load(dir.path(), &why));
    EXPECT_TRUE(why.contains(QStringLiteral("no Ed25519 private key"))) << why.toStdString();
}

// The outbox keeps the recording as one line of packed bytes before the checksum; the rest of
// the file stays text to read, and a file written before recordings were kept still reads.
TEST(OutboxRecording, TheRecordingTravelsAsOneLineAndOlderFilesStillRead) {
    FinishedTest e;
    const TestRecord t = simulatedTest(4);
    e.header = t.header;
    for (const AxleRecord& a : t.axles)
        e.axles.push_back(a.measured);
    e.taken = QDateTime(QDate(2026, 3, 14), QTime(9, 28));
    e.KalvexType = QStringLiteral("Калвекс-3500");
    const QByteArray without = Outbox::encode(e);
    e.recording = t.recording;
    const QByteArray with = Outbox::encode(e);

    QList<QByteArray> lines = with.split('\n');
    lines.removeLast();
    ASSERT_GE(lines.size(), 3);
    EXPECT_TRUE(lines[lines.size() - 2].startsWith("recording 1 " + QByteArray::number(t.recording->sampleCount()) + ' '));
    EXPECT_TRUE(lines.last().startsWith("sha1 "));
    // Everything before the recording line is what a file without one holds.
    EXPECT_TRUE(with.startsWith(without.left(without.indexOf("sha1 "))));

    const std::optional<FinishedTest> back = Outbox::decode(with, nullptr);
    ASSERT_TRUE(back);
    ASSERT_TRUE(back->recording);
    EXPECT_EQ(*back->recording, *t.recording);
    EXPECT_TRUE(back->sameTest(e));
    const std::optional<FinishedTest> old = Outbox::decode(without, nullptr);
    ASSERT_TRUE(old);
    EXPECT_FALSE(old->recording);
    EXPECT_EQ(old->axles, e.axles);

    // A recording line that does not unpack is damage, as any other.
    QByteArray body = with.left(with.indexOf("sha1 "));
    body.replace(body.indexOf("recording 1 ") + 12, 1, "9");
    QString why;
    EXPECT_FALSE(Outbox::decode(body + "sha1 " + QCryptographicHash::hash(body, QCryptographicHash::Sha1).toHex() + '\n',
                                &why));
    EXPECT_TRUE(why.contains(QStringLiteral("recording"))) << why.toStdString();
}
