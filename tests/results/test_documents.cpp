// A test's document for the centre's system: the one the hand-over sends and the one read back
// from the database later (for a new revision, for the archive) must be the same document, so
// that the centre never sees a test change because of where its document was made.

#include "Database.h"
#include "RegularFile.h"
#include "FinishedTest.h"
#include "Outbox.h"
#include "ProgramRun.h"
#include "ResultsSupport.h"
#include "SimulatedRecording.h"
#include "StationKey.h"
#include "StoredDocuments.h"
#include "TestDelivery.h"
#include "TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>
#include <QProcess>
#include <QSqlQuery>

#include <sys/stat.h>

namespace {

// The k-th test of the simulated stand as the hand-over has it, judged against a set and with
// its recording.
FinishedTest finishedTest(int k, int axles = 3) {
    const StandSim::FinishedTest t = StandSim::finishedTest(21, k, axles);
    TestHeader::Words h;
    // The copy writes as many words as the simulated header holds into h, so that header must not
    // be longer than TestHeader::Words.
    std::copy(t.header.begin(), t.header.end(), h.begin());
    FinishedTest f;
    f.header = TestHeader(h);
    // Only the first `axles` axles are kept, so the simulated test must carry at least that many.
    f.axles.assign(t.axles.begin(), t.axles.begin() + axles);
    // Test k is taken at 9 hours and 7k minutes on the same day. Test 1 is at 9:07 and test 4 at
    // 9:28. Because 7k must stay below 60 for a valid QTime, k may be at most 8.
    f.taken = QDateTime(QDate(2026, 3, 14), QTime(9, 7 * k));
    f.fPCDateTime = true;
    f.KalvexType = QStringLiteral("Калвекс-3500");
    f.KalvexSerial = QStringLiteral("00042");
    // The limit set has only two limits filled in. The verdict is judged on the record before the
    // document exists, so every document made from this test carries it.
    LimitSet m1;
    m1.name = QStringLiteral("M1");
    m1.ServiceBrakeEfficiencyMin = 0.58;
    m1.ServiceImbalanceMaxPercent = 30;
    f.verdict = evaluate(verdictInput(f.record()), m1.name, &m1);
    // This is the id that the hand-over, the outbox entry and the rows read back must all share.
    f.documentId = TestDocument::newId();
    // The recording's last argument grows by 2.0 per axle, so a three-axle test passes 6.0.
    f.recording = std::make_shared<const Recording>(simulatedRecording(t, axles, 2.0 * axles));
    return f;
}

// Validates documents with the schema in the repository; the validator's complaints, empty
// when every one is valid.
QString schemaComplaints(const std::vector<QByteArray>& documents) {
    // The temporary directory and its files live until the function returns, which is after the
    // validator has run over them as 0.json, 1.json and so on.
    QTemporaryDir dir;
    for (size_t i = 0; i < documents.size(); ++i) {
        QFile f(dir.filePath(QStringLiteral("%1.json").arg(i)));
        // A short write counts as a failure. It is returned as a complaint, so the caller's
        // comparison with an empty string fails and shows the file's name.
        if (!f.open(QIODevice::WriteOnly) || f.write(documents[i]) != documents[i].size())
            return QStringLiteral("cannot write %1").arg(f.fileName());
    }
    QProcess p;
    // Stderr is merged into stdout so that the validator's error text reaches the complaint.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("python3"), {QStringLiteral(MIRVANE_SOURCE_DIR "/tests/support/validate_documents.py"),
                                        QStringLiteral(MIRVANE_SOURCE_DIR "/docs/test.schema.json"), dir.path()});
    // waitForFinished also returns false when python3 cannot be started, so a missing interpreter
    // shows up as this complaint rather than as a pass.
    if (!p.waitForFinished(60000))
        return QStringLiteral("the validator did not finish");
    const QString out = QString::fromUtf8(p.readAll());
    // Only exit code zero means every document is valid. Otherwise the complaint is the
    // validator's output with the code appended.
    return p.exitCode() == 0 ? QString() : out + QStringLiteral(" (exit %1)").arg(p.exitCode());
}

// Bytes that are not a JSON object give an empty object. Lookups in it then return undefined
// values, so expectations fail instead of crashing.
QJsonObject json(const QByteArray& bytes) {
    return QJsonDocument::fromJson(bytes).object();
}

// Each test of this fixture runs once per engine listed in the instantiation below.
class DocumentsOf : public ::testing::TestWithParam<Engine> {
protected:
    std::unique_ptr<StationDatabase> db;
    QTemporaryDir station;
    std::shared_ptr<const StationKey> key;
    // Members are initialised in declaration order, so station must stay declared before delivery,
    // whose path is built from it.
    TestDelivery delivery{station.filePath(QStringLiteral("Export"))};

    void SetUp() override {
        // When the engine's database cannot be used, the test is skipped with the stated reason
        // rather than failed.
        db = std::make_unique<StationDatabase>(GetParam());
        if (!db->usable())
            GTEST_SKIP() << db->unavailable.toStdString();
        QString why;
        // One key is shared by the writer and the delivery. A document signed at hand-over and one
        // signed on store are therefore made with the same key and can be compared.
        std::optional<StationKey> k = StationKey::loadOrCreate(station.path(), &why);
        ASSERT_TRUE(k) << why.toStdString();
        key = std::make_shared<const StationKey>(std::move(*k));
        db->writer.setStationKey(key);
        delivery.setStationKey(key);
    }
    int store(const FinishedTest& f) {
        // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions
        // returning void, and this one returns the id.
        EXPECT_EQ(db->writer.TableTestsStore(f.record()), TestWriter::StoreResult::Stored)
            << db->storeDb.lastError().toStdString();
        OtherConnection other(db->config);
        // The new row's id is taken as the largest id in Tests. That holds because each test
        // stores its rows one at a time and nothing else writes to the table.
        return other.rows(QStringLiteral("SELECT MAX(id) FROM Tests")).at(0).at(0).toInt();
    }
    TestDocument readBack(int id, bool withRecording = false) {
        QString why;
        // On failure the reason is reported and an empty document is returned, so the caller's
        // comparisons fail visibly instead of throwing on an empty optional.
        std::optional<TestDocument> d = StoredDocuments::read(db->storeDb, id, &why, withRecording);
        EXPECT_TRUE(d) << why.toStdString();
        return d.value_or(TestDocument());
    }
};

} // namespace

TEST_P(DocumentsOf, TheHandOversDocumentIsTheOneReadBackAndBothValidate) {
    const FinishedTest f = finishedTest(1);
    ASSERT_TRUE(f.verdict);
    ASSERT_EQ(f.verdict->overall, Verdict::Overall::Fail); // the simulated stand's third axle is uneven
    // Delivery is off here, so the hand-over's document goes without the recording, as with
    // [Export] Recording=0.
    const TestDocument sent = delivery.documentOf(f);
    ASSERT_TRUE(sent.signature);
    EXPECT_FALSE(sent.recording);
    const int id = store(f);

    // The documents are compared as text so that a mismatch prints both documents readably.
    const TestDocument stored = readBack(id);
    EXPECT_EQ(QString::fromUtf8(stored.toBytes()), QString::fromUtf8(sent.toBytes()));

    // With the recording: the same on both sides, every reply with its 20 words.
    TestDocument sentWith = TestDocument::fromRecord(f.record(), f.documentId);
    sentWith.signature = sent.signature;
    const TestDocument storedWith = readBack(id, true);
    ASSERT_TRUE(storedWith.recording);
    EXPECT_EQ(QString::fromUtf8(storedWith.toBytes()), QString::fromUtf8(sentWith.toBytes()));
    const QJsonObject recording = json(storedWith.toBytes())[QStringLiteral("recording")].toObject();
    const QJsonArray samples = recording[QStringLiteral("samples")].toArray();
    ASSERT_EQ(samples.size(), f.recording->sampleCount());
    // Every sample row must have one value per column; the first row stands for the rest.
    EXPECT_EQ(recording[QStringLiteral("columns")].toArray().size(), samples.at(0).toArray().size());
    EXPECT_EQ(recording[QStringLiteral("durationMs")].toInteger(), qint64(f.recording->durationMs()));

    // The signature in the document is the station's over the text it carries.
    const QJsonObject signature = json(stored.toBytes())[QStringLiteral("signature")].toObject();
    // Only the text under "signed" is verified, against the base64 value, with the station's
    // public key taken from its PEM.
    const PublicKey station = *PublicKey::fromPem(key->publicPem(), nullptr);
    EXPECT_TRUE(station.verify(signature[QStringLiteral("signed")].toString().toUtf8(),
                               QByteArray::fromBase64(signature[QStringLiteral("value")].toString().toLatin1())));

    const QJsonObject doc = json(stored.toBytes());
    EXPECT_EQ(doc[QStringLiteral("id")].toString(), f.documentId);
    // The first document stored for a test is revision 1.
    EXPECT_EQ(doc[QStringLiteral("revision")].toInt(), 1);
    EXPECT_EQ(doc[QStringLiteral("verdict")].toObject()[QStringLiteral("overall")].toString(),
              QStringLiteral("fail"));
    // All three documents go to one validator run, and any complaint is printed as the failure.
    EXPECT_EQ(schemaComplaints({sent.toBytes(), stored.toBytes(), storedWith.toBytes()}).toStdString(), "");
}

TEST_P(DocumentsOf, AnEditOrADeletionIsTheNextRevisionOfTheSameDocument) {
    const FinishedTest f = finishedTest(2);
    const int id = store(f);
    const TestDocument first = readBack(id);

    OtherConnection other(db->config);
    // The edit goes through another connection, straight into the row, as an edit made outside the
    // writer would.
    other.exec(QStringLiteral("UPDATE Tests SET CarNumber = 'А123ВС77', VIN = 'XTA21099043456789' WHERE id = %1").arg(id));
    QString why;
    // nextRevision reads the edited row under the same document id and with the revision raised by
    // one, so 1 becomes 2.
    std::optional<TestDocument> second = StoredDocuments::nextRevision(db->storeDb, id, &why);
    ASSERT_TRUE(second) << why.toStdString();
    EXPECT_EQ(second->id, first.id);
    EXPECT_EQ(second->revision, 2);
    EXPECT_EQ(second->carNumber, QStringLiteral("А123ВС77"));
    EXPECT_EQ(second->vin, QStringLiteral("XTA21099043456789"));
    // The operator's texts are not signed: the signature stands through the edit.
    ASSERT_TRUE(second->signature);
    EXPECT_EQ(second->signature->value, first.signature->value);

    // The deletion flag is written as 1 for SQLite and as TRUE for PostgreSQL's boolean column.
    other.exec(QStringLiteral("UPDATE Tests SET DeleteFlag = %1 WHERE id = %2")
                   .arg(GetParam() == Engine::SQLite ? QStringLiteral("1") : QStringLiteral("TRUE"))
                   .arg(id));
    std::optional<TestDocument> third = StoredDocuments::nextRevision(db->storeDb, id, &why);
    ASSERT_TRUE(third) << why.toStdString();
    EXPECT_EQ(third->revision, 3);
    EXPECT_TRUE(third->deleted);
    EXPECT_EQ(schemaComplaints({second->toBytes(), third->toBytes()}).toStdString(), "");

    // An id 1000 past the stored row has no row. The call fails, and why says so.
    EXPECT_FALSE(StoredDocuments::nextRevision(db->storeDb, id + 1000, &why));
    EXPECT_TRUE(why.contains(QStringLiteral("not in the database"))) << why.toStdString();
}

TEST_P(DocumentsOf, ATestOfAnEarlierReleaseGetsTheSameIdEveryTimeAndItsFirstRevision) {
    const int id = store(finishedTest(3));
    OtherConnection other(db->config);
    // Emptying both tables leaves the row with no stored document or recording, like a test stored
    // before documents were kept.
    other.exec(QStringLiteral("DELETE FROM TestDocuments"));
    other.exec(QStringLiteral("DELETE FROM Recordings"));
    // Reading twice must give the same id. With no stored document, the id is derived from the row
    // itself.
    const TestDocument a = readBack(id), b = readBack(id);
    EXPECT_EQ(a.id, b.id);
    EXPECT_EQ(a.revision, 1);
    EXPECT_FALSE(a.signature);
    QString why;
    std::optional<TestDocument> next = StoredDocuments::nextRevision(db->storeDb, id, &why);
    ASSERT_TRUE(next) << why.toStdString();
    EXPECT_EQ(next->id, a.id);
    EXPECT_EQ(next->revision, 1); // its first document: nothing was sent for it before
    // The second call gives revision 2, so the first call's revision 1 must have been kept.
    next = StoredDocuments::nextRevision(db->storeDb, id, &why);
    ASSERT_TRUE(next) << why.toStdString();
    EXPECT_EQ(next->revision, 2);
    EXPECT_EQ(schemaComplaints({a.toBytes(), next->toBytes()}).toStdString(), "");
}

TEST_P(DocumentsOf, TheDaysOfTheArchiveGiveEveryTestOnceWithItsAxlesAndNoDeletedOne) {
    std::vector<FinishedTest> tests;
    // Tests 1, 3 and 4 have two axles and test 2 has nine, so the document's axle list is checked
    // against a count that differs from the rest.
    for (int k = 1; k <= 4; ++k)
        tests.push_back(finishedTest(k, k == 2 ? 9 : 2));
    tests[3].taken = tests[3].taken.addDays(1); // the next day, outside the range
    std::vector<int> ids;
    for (const FinishedTest& f : tests)
        ids.push_back(store(f));
    OtherConnection other(db->config);
    // Deleting test 3 leaves two of the four on the day: tests 1 and 2.
    other.exec(QStringLiteral("UPDATE Tests SET DeleteFlag = %1 WHERE id = %2")
                   .arg(GetParam() == Engine::SQLite ? QStringLiteral("1") : QStringLiteral("TRUE"))
                   .arg(ids[2]));

    const QDate day(2026, 3, 14);
    // The same day as both bounds covers that one day only.
    EXPECT_EQ(StoredDocuments::countInDays(db->storeDb, day, day), 2);
    std::vector<QByteArray> got;
    QString why;
    // The callback returns true for every document and collects its bytes for comparison.
    ASSERT_TRUE(StoredDocuments::forEachInDays(
        db->storeDb, day, day,
        [&](const TestDocument& d) {
            got.push_back(d.toBytes());
            return true;
        },
        &why))
        << why.toStdString();
    ASSERT_EQ(got.size(), 2u);
    // The documents arrive in the order they were stored, each the same as when read back on its
    // own.
    EXPECT_EQ(QString::fromUtf8(got[0]), QString::fromUtf8(readBack(ids[0]).toBytes()));
    EXPECT_EQ(QString::fromUtf8(got[1]), QString::fromUtf8(readBack(ids[1]).toBytes()));
    EXPECT_EQ(json(got[1])[QStringLiteral("axles")].toArray().size(), 9);
}

// Each instantiation is named by its engine, so a failure report shows which database it ran
// against.
INSTANTIATE_TEST_SUITE_P(Engines, DocumentsOf, ::testing::Values(Engine::SQLite, Engine::PostgreSQL),
                         [](const auto& info) { return std::string(engineName(info.param)); });

namespace {

// A station of its own with a SQLite database holding tests of the simulated stand.
class ArchiveStation : public ::testing::Test {
protected:
    QTemporaryDir station;
    QTemporaryDir out;
    std::vector<FinishedTest> stored;

    void SetUp() override {
        // The settings file enables the database. The program under test reads them from this
        // station's directory.
        writeFile(station.filePath(QStringLiteral("mirvane.ini")), "[Program]\nDatabaseEnabled=1\n");
        QString why;
        ASSERT_TRUE(Database::create(station.filePath(QStringLiteral("Mirvane.db")), &why)) << why.toStdString();
    }
    // Each call opens its own connection. The tests are kept in stored in their storing order, and
    // later checks match the program's output against that order.
    void store(std::vector<FinishedTest> tests) {
        Database db;
        ASSERT_TRUE(db.open(DatabaseConfig::sqlite(station.filePath(QStringLiteral("Mirvane.db"))))) << db.lastError().toStdString();
        TestWriter writer(db);
        for (FinishedTest& f : tests) {
            ASSERT_EQ(writer.TableTestsStore(f.record()), TestWriter::StoreResult::Stored) << db.lastError().toStdString();
            stored.push_back(std::move(f));
        }
    }
    // Every run of the program is pointed at this fixture's station directory.
    QStringList base() const { return {QStringLiteral("--station-dir"), station.path()}; }
};

} // namespace

TEST_F(ArchiveStation, EveryTestOfTheDaysIsWrittenAsItsDocumentOrAsTwoTablesAndEachFailureHasItsExitCode) {
    std::vector<FinishedTest> tests;
    // Tests 1 to 3 get 2, 3 and 4 axles, so the axle table should hold 2 + 3 + 4 = 9 rows.
    for (int k = 1; k <= 3; ++k)
        tests.push_back(finishedTest(k, k + 1));
    tests.push_back(finishedTest(4));
    // Moved three days on, this test is also the only one on the single day the pdf export asks
    // for below.
    tests.back().taken = tests.back().taken.addDays(3); // outside the days asked for
    store(std::move(tests));
    // The operator's texts as they may be typed: a comma, a quote, Cyrillic.
    {
        Database db;
        ASSERT_TRUE(db.open(DatabaseConfig::sqlite(station.filePath(QStringLiteral("Mirvane.db")))));
        QSqlQuery q(db.connection());
        // The comma and the quote force the CSV writer to quote this field, and the later check
        // reads the value back whole.
        ASSERT_TRUE(q.exec(QStringLiteral("UPDATE Tests SET CarNumber = 'А12, \"Б\"' WHERE OrderNumber = %1")
                               .arg(stored[0].orderNumber())));
    }

    // json: one document per test, each valid, none of the other day.
    const QString json = out.filePath(QStringLiteral("json"));
    ProgramRun r = mirvane(base() << QStringLiteral("--export-tests") << QStringLiteral("2026-03-14") << QStringLiteral("2026-03-15")
                           << json);
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("3 of 3 tests of 2026-03-14..2026-03-15 written"))) << r.out.toStdString();
    // Sorted by name, the files must follow the storing order, each ending in its test's document
    // id.
    const QStringList files = QDir(json).entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name);
    ASSERT_EQ(files.size(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(files[i].endsWith(stored[size_t(i)].documentId + QStringLiteral(".json"))) << files[i].toStdString();
    // Hidden files are counted too, so a leftover temporary file of any name raises the count
    // above 3.
    EXPECT_EQ(QDir(json).entryList(QDir::Hidden | QDir::Files).size(), 3) << "a temporary file was left behind";
    EXPECT_EQ(schemaComplaints({*RegularFile::read(QDir(json).filePath(files[0])),
                                *RegularFile::read(QDir(json).filePath(files[2]))})
                  .toStdString(),
              "");

    // csv: a table of tests and one of axles, as python's csv reader (a spreadsheet's rules) reads them.
    const QString csv = out.filePath(QStringLiteral("csv"));
    // The format is given in upper case here and with "--format=" in the pdf run, and both forms
    // must be accepted.
    r = mirvane(base() << QStringLiteral("--export-tests") << QStringLiteral("2026-03-14") << QStringLiteral("2026-03-14")
                       << csv << QStringLiteral("--format") << QStringLiteral("CSV"));
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    QProcess py;
    // The script prints the row counts, the first test's registration and order number, whether
    // its axles' id matches its own, and the second test's parking brake efficiency, or '-' when
    // the cell is empty.
    py.start(QStringLiteral("python3"),
             {QStringLiteral("-c"),
              QStringLiteral("import csv,sys\n"
                             "t=list(csv.DictReader(open(sys.argv[1],encoding='utf-8',newline='')))\n"
                             "a=list(csv.DictReader(open(sys.argv[2],encoding='utf-8',newline='')))\n"
                             "print(len(t),len(a),t[0]['registration'],t[0]['orderNumber'],a[0]['id']==t[0]['id'],"
                             "t[1]['parkingBrakeEfficiency'] or '-',sep='|')\n"),
              QDir(csv).filePath(QStringLiteral("tests.csv")), QDir(csv).filePath(QStringLiteral("axles.csv"))});
    ASSERT_TRUE(py.waitForFinished(30000));
    const QString parsed = QString::fromUtf8(py.readAll()).trimmed();
    // The expected line is 3 tests, 9 axle rows, the quoted text intact, and the efficiency as an
    // empty cell when totals[2] is NoValue. Otherwise it is the shortest text that reads back as
    // the same double.
    EXPECT_EQ(parsed, QStringLiteral("3|%1|А12, \"Б\"|%2|True|%3")
                          .arg(2 + 3 + 4)
                          .arg(stored[0].orderNumber())
                          .arg(stored[1].record().totals[2] == StandRegisters::NoValue
                                   ? QStringLiteral("-")
                                   : QString::number(stored[1].record().BrakeStopEfficiency, 'g', QLocale::FloatingPointShortest)))
        << QString::fromUtf8(py.readAllStandardError()).toStdString();

    // One document, to the standard output.
    r = mirvane(base() << QStringLiteral("--export-test") << QString::number(stored[1].orderNumber()) << QStringLiteral("-"));
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(QJsonDocument::fromJson(r.out.toUtf8()).object()[QStringLiteral("id")].toString(), stored[1].documentId);
    EXPECT_EQ(schemaComplaints({QByteArray(r.out.toUtf8())}).toStdString(), "");

    // pdf: the protocols, each a page.
    const QString pdf = out.filePath(QStringLiteral("pdf"));
    r = mirvane(base() << QStringLiteral("--export-tests") << QStringLiteral("2026-03-17") << QStringLiteral("2026-03-17")
                       << pdf << QStringLiteral("--format=pdf"));
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QStringList pdfs = QDir(pdf).entryList({QStringLiteral("*.pdf")}, QDir::Files);
    ASSERT_EQ(pdfs.size(), 1);
    EXPECT_TRUE(RegularFile::read(QDir(pdf).filePath(pdfs[0]))->startsWith("%PDF"));

    // Failures: each with its exit code and its reason.
    const QString fifo = out.filePath(QStringLiteral("fifo.json"));
    // Opening a FIFO for writing waits for a reader. The program has to reject the path and name
    // the FIFO instead of hanging the test.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QDir(csv).remove(QStringLiteral("axles.csv"));
    // A directory at axles.csv's name keeps that table from being put in place, while tests.csv
    // can still be written.
    ASSERT_TRUE(QDir(csv).mkdir(QStringLiteral("axles.csv")));
    struct Case {
        const char* what;
        QStringList args;
        int exitCode;
        QString says;
    };
    // The exit codes checked are 4 for nothing stored, 2 for arguments that cannot be used, and 1
    // for output that cannot be written. Code 3, for a database that cannot be opened, is checked
    // last.
    const Case failures[] = {
        {"days without a test", {"--export-tests", "2025-01-01", "2025-01-31", out.filePath("none")}, 4, "no stored test"},
        {"a date that is none", {"--export-tests", "2026-02-30", "2026-03-01", out.filePath("none")}, 2, "dates as"},
        {"the days the wrong way round", {"--export-tests", "2026-03-15", "2026-03-14", out.filePath("none")}, 2,
         "earlier day first"},
        {"a format that is none", {"--export-tests", "2026-03-14", "2026-03-14", out.filePath("none"), "--format", "xml"},
         2, "json, csv or pdf"},
        {"a table that cannot be put in place", {"--export-tests", "2026-03-14", "2026-03-14", csv, "--format", "csv"}, 1,
         "axles.csv"},
        {"a test that is not there", {"--export-test", "999999", out.filePath("x.json")}, 4, "no stored test"},
        {"a FIFO at the file's name", {"--export-test", QString::number(stored[1].orderNumber()), fifo}, 1, "FIFO"},
    };
    for (const Case& c : failures) {
        r = mirvane(base() << c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.what << ": " << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(c.says)) << c.what << ": " << r.err.toStdString();
    }
    // No failed run may leave its output directory behind.
    EXPECT_FALSE(QDir(out.filePath(QStringLiteral("none"))).exists());
    // The table that could be written was not put in place alone: the old one stands.
    EXPECT_TRUE(QFileInfo(QDir(csv).filePath(QStringLiteral("tests.csv"))).isFile());

    // Without the database file the export must end with code 3.
    QFile::remove(station.filePath(QStringLiteral("Mirvane.db")));
    r = mirvane(base() << QStringLiteral("--export-tests") << QStringLiteral("2026-03-14") << QStringLiteral("2026-03-14")
                       << out.filePath(QStringLiteral("none")));
    EXPECT_EQ(r.exitCode, 3) << r.err.toStdString();
}

// A test killed between the outbox and the database keeps its document's id: the centre must
// never receive one test under two ids.
TEST(DocumentOutbox, TheIdTheVerdictAndTheRecordingComeBackFromTheOutboxFile) {
    const FinishedTest f = finishedTest(5);
    const QByteArray bytes = Outbox::encode(f);
    // The encoded entry carries the document id on a line of its own, where decode can read it
    // back.
    EXPECT_TRUE(bytes.contains("\ndocument-id " + f.documentId.toLatin1() + '\n')) << bytes.constData();
    QString why;
    const std::optional<FinishedTest> back = Outbox::decode(bytes, &why);
    ASSERT_TRUE(back) << why.toStdString();
    EXPECT_EQ(back->documentId, f.documentId);
    ASSERT_TRUE(back->verdict);
    EXPECT_EQ(back->verdict->itemsJson(), f.verdict->itemsJson());
    // Documents rebuilt from the decoded entry and from the original must be byte for byte equal.
    // This covers the header, axles and recording that the record carries.
    EXPECT_EQ(TestDocument::fromRecord(back->record(), back->documentId).toBytes(),
              TestDocument::fromRecord(f.record(), f.documentId).toBytes());

    // An entry an earlier release wrote has no id: the test is then documented by its row.
    FinishedTest older = f;
    // Without an id, verdict or recording, decode still succeeds and leaves the id empty.
    older.documentId.clear();
    older.verdict.reset();
    older.recording.reset();
    const std::optional<FinishedTest> old = Outbox::decode(Outbox::encode(older), &why);
    ASSERT_TRUE(old) << why.toStdString();
    EXPECT_TRUE(old->documentId.isEmpty());
    EXPECT_FALSE(old->verdict);
}
