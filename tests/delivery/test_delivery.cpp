// Delivery of test documents to a real HTTPS server with a test authority made by openssl.

#include "Delivery.h"
#include "DeliveryNotice.h"
#include "HttpsReceiver.h"
#include "Settings.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// A fresh random id per document, written without braces, so documents of one test never share an
// id and the receiver files each id apart.
QString newId() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// Id and revision are put into a small JSON text; for example body("x", 2) gives
// {"schema":"mirvane-test/1","id":"x","revision":2}, with the revision a bare number that the
// receiver's copy reads back with toInt.
QByteArray body(const QString& id, int revision) {
    return QStringLiteral("{\"schema\":\"mirvane-test/1\",\"id\":\"%1\",\"revision\":%2}").arg(id).arg(revision).toUtf8();
}

void writePrivate(const QString& path, const QByteArray& bytes, mode_t mode) {
    // The mode is set after the write, so the file ends with exactly the given mode whatever the
    // umask gave it; configFrom accepts 0600 and refuses 0644 and 0640.
    writeFile(path, bytes);
    ::chmod(QFile::encodeName(path).constData(), mode);
}

// Retries come quickly so that a fault and its end fit in a test.
Delivery::Timing quick() {
    // An answerMs of 2000 keeps a hanging receiver within the 10 s waits for failing, and the 1500
    // ms pause in the fault test spans more than one try.
    Delivery::Timing t;
    t.firstRetryMs = 200;
    t.maxRetryMs = 1000;
    t.answerMs = 2000;
    return t;
}

// The two authorities are static and made once for the whole suite, while each test gets its own
// station and received directories, so no queue or received document carries over from one test to
// the next.
class DeliveryTest : public ::testing::Test {
protected:
    // Both authorities live in one temporary directory: the station trusts only "centre", whose CA
    // settings() names, and "other" serves to show a server of an authority the station does not
    // trust.
    static void SetUpTestSuite() {
        pki_ = new QTemporaryDir;
        centre_ = new TestAuthority(TestAuthority::make(pki_->path(), QStringLiteral("centre")));
        other_ = new TestAuthority(TestAuthority::make(pki_->path(), QStringLiteral("other")));
    }
    // The authorities go before the directory that holds their files.
    static void TearDownTestSuite() {
        delete centre_;
        delete other_;
        delete pki_;
    }

    // Only the URL and the centre's CA are set, so no token and no client certificate; tests that
    // need them add them to the copy.
    Settings settings(const QString& url) const {
        Settings s;
        s.dir = station.path();
        s.ExportUrl = url;
        s.ExportCaFile = centre_->ca;
        return s;
    }
    // A failure is recorded with its reason but does not end the test: a default Config is
    // returned so the test can run on and fail where it shows.
    Delivery::Config config(const QString& url) const {
        QString why;
        const std::optional<Delivery::Config> c = Delivery::configFrom(settings(url), &why);
        EXPECT_TRUE(c) << why.toStdString();
        return c.value_or(Delivery::Config());
    }
    // Tests that build a Delivery on queueDir() keep their queue in "Export" under the station
    // directory.
    QString queueDir() const { return QDir(station.path()).filePath(QStringLiteral("Export")); }
    // Only *.json files count, so rejected reasons and other files are left out; a queue directory
    // that does not exist yet gives 0.
    int queued() const { return int(QDir(queueDir()).entryList({QStringLiteral("*.json")}, QDir::Files).size()); }

    QTemporaryDir station;
    QTemporaryDir received;
    static inline QTemporaryDir* pki_ = nullptr;
    static inline TestAuthority* centre_ = nullptr;
    static inline TestAuthority* other_ = nullptr;
};

TEST_F(DeliveryTest, DocumentsArriveInOrderAndLeaveTheQueue) {
    // The first option is left empty and the second is a bearer token, so this receiver wants the
    // token and no client certificate; the client-certificate test fills in the first place
    // instead.
    HttpsReceiver receiver(received.path(), *centre_, {{}, QStringLiteral("s3cret")});
    ASSERT_TRUE(receiver.start());
    // A trailing slash on the URL must still reach the receiver.
    Settings s = settings(receiver.url() + QLatin1Char('/'));
    s.ExportTokenFile = QStringLiteral("token");
    // The token file name is relative and is found in the station directory; its trailing newline
    // must not become part of the token, or the receiver's "s3cret" would not match.
    writePrivate(QDir(station.path()).filePath(QStringLiteral("token")), "s3cret\n", 0600);
    QString why;
    const std::optional<Delivery::Config> c = Delivery::configFrom(s, &why);
    ASSERT_TRUE(c) << why.toStdString();

    // Not started yet, so put only writes to the queue.
    Delivery d(queueDir());
    const QString a = newId(), b = newId();
    // Queued before the start, as an earlier run leaves them: they go first, in order.
    ASSERT_TRUE(d.put(a, 1, body(a, 1), &why)) << why.toStdString();
    // Revision 1 and revision 2 of a each count as a waiting document of their own: three in all.
    ASSERT_TRUE(d.put(b, 1, body(b, 1), &why));
    ASSERT_TRUE(d.put(a, 2, body(a, 2), &why));
    EXPECT_EQ(d.status().waiting, 3);
    // The spy is in place before start, so no delivered signal is missed.
    QSignalSpy delivered(&d, &Delivery::delivered);
    d.start(*c, quick());
    ASSERT_TRUE(QTest::qWaitFor([&] { return delivered.size() == 3; }, 10000));
    EXPECT_EQ(delivered[0][0].toString(), a);
    EXPECT_EQ(delivered[1][0].toString(), b);
    // Each delivered signal carries the id first and the revision second; the third is a again,
    // with revision 2.
    EXPECT_EQ(delivered[2][1].toInt(), 2);
    EXPECT_EQ(queued(), 0);
    EXPECT_EQ(d.status().waiting, 0);
    const auto docs = receiver.documents();
    // Two ids arrived, and a keeps both revisions rather than the later one replacing the earlier.
    ASSERT_EQ(docs.size(), 2u);
    EXPECT_EQ(docs.at(a).size(), 2u);
    EXPECT_EQ(docs.at(a).at(2)[QStringLiteral("revision")].toInt(), 2);
}

// Every way the centre's system fails while documents wait: each is retried until it is back,
// and nothing is lost or sent twice to no purpose.
TEST_F(DeliveryTest, FaultsAreRetriedUntilTheSystemIsBack) {
    struct Case {
        const char* name;
        const char* mode; // the receiver's misbehaviour; "down" takes it off the network
        const char* reason; // a part of the reason the status gives
    };
    // Reset gives no reason to look for: an empty text is contained in any reason, so for reset
    // only failing and the counts are checked.
    const Case cases[] = {
        {"down", "down", "refused"},
        {"503", "503", "HTTP 503"},
        {"hang", "hang", "timed out"},
        {"reset", "reset", ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Each case has its own directory, so no queue or received document passes from one case
        // to the next.
        QTemporaryDir dir;
        HttpsReceiver receiver(dir.path(), *centre_);
        ASSERT_TRUE(receiver.start());
        // A down receiver is started and then stopped, so its URL is known but nothing answers
        // there.
        const bool down = QByteArray(k.mode) == "down";
        if (down)
            receiver.stop();
        else
            receiver.setMode(QString::fromLatin1(k.mode));
        Delivery d(QDir(dir.path()).filePath(QStringLiteral("queue")));
        // Here delivery runs before the document is put, unlike the first test, where the
        // documents waited for the start.
        d.start(config(receiver.url()), quick());
        const QString id = newId();
        QString why;
        ASSERT_TRUE(d.put(id, 1, body(id, 1), &why));
        ASSERT_TRUE(QTest::qWaitFor([&] { return d.status().failing; }, 10000));
        EXPECT_TRUE(d.status().reason.contains(QLatin1String(k.reason), Qt::CaseInsensitive))
            << d.status().reason.toStdString();
        EXPECT_EQ(d.status().waiting, 1);
        // Still queued after a few tries.
        QTest::qWait(1500);
        EXPECT_EQ(d.status().waiting, 1);
        // Several tries have failed by now, yet they make one outage.
        EXPECT_EQ(d.status().outages, 1) << "every try counted as an outage of its own";
        if (down) {
            ASSERT_TRUE(receiver.start());
        }
        // Reset to ok for the restarted receiver too, so every case ends with a receiver that
        // takes documents.
        receiver.setMode(QStringLiteral("ok"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return d.status().waiting == 0; }, 15000)) << d.status().reason.toStdString();
        EXPECT_FALSE(d.status().failing);
        EXPECT_EQ(receiver.documents().count(id), 1u);
    }
}

// What the operator is told, as the window sees the delivery now and then: the mark while
// documents wait, and one message per outage, also when the window never saw the queue empty
// between two outages.
TEST(DeliveryNoticeTest, OneMessagePerOutageAndTheMarkWhileDocumentsWait) {
    struct Step {
        int waiting;
        bool failing;
        int outages;
        qint64 oldestMs;
        const char* mark; // empty: none
        bool message;
    };
    // Traced: the mark needs a wait older than 500 ms (2500 shows it), and a message comes only
    // when outages rises, 0 to 1 and then 1 to 2, even though the queue was never seen empty
    // between them; a third failing step with outages still 1 tells nothing.
    const Step steps[] = {
        {0, false, 0, 0, "", false},
        {1, false, 0, 500, "", false}, // on its way: no mark yet
        {1, false, 0, 2500, "Ожидают отправки: 1", false},
        {2, true, 1, 3000, "Ожидают отправки: 2", true},
        {3, true, 1, 9000, "Ожидают отправки: 3", false}, // the same outage
        {1, true, 2, 100, "Ожидают отправки: 1", true},   // the next, though never seen empty
        {0, false, 2, 0, "", false},
        {1, false, 2, 100, "", false},
    };
    // One notice for all steps: whether a message is due depends on the outages count it saw in
    // the step before, so the steps must run in this order.
    DeliveryNotice n;
    int i = 0;
    for (const Step& st : steps) {
        SCOPED_TRACE(i++);
        Delivery::Status s;
        s.waiting = st.waiting;
        s.failing = st.failing;
        s.outages = st.outages;
        s.oldestWaitingMs = st.oldestMs;
        // The same reason every step; each message must carry it.
        s.reason = QStringLiteral("HTTP 503 busy");
        const DeliveryNotice::Told t = n.update(s);
        EXPECT_EQ(t.mark, QString::fromUtf8(st.mark));
        EXPECT_EQ(t.message.has_value(), st.message);
        if (t.message) {
            EXPECT_TRUE(t.message->contains(s.reason));
        }
    }
}

TEST_F(DeliveryTest, AServerOfAnotherAuthorityGetsNothing) {
    HttpsReceiver receiver(received.path(), *other_);
    ASSERT_TRUE(receiver.start());
    Delivery d(queueDir());
    d.start(config(receiver.url()), quick());
    const QString id = newId();
    QString why;
    ASSERT_TRUE(d.put(id, 1, body(id, 1), &why));
    ASSERT_TRUE(QTest::qWaitFor([&] { return d.status().failing; }, 10000));
    // A second more of tries, each refused in turn.
    QTest::qWait(1000);
    EXPECT_EQ(d.status().waiting, 1);
    EXPECT_EQ(receiver.documentCount(), 0);
    // Not one request reached it: the station gave up the handshake before anything was sent,
    // and never tried plain HTTP instead.
    ASSERT_FALSE(receiver.log().isEmpty());
    // The log is known not to be empty, so this loop always checks something: every connection was
    // refused during the handshake and none carried a request.
    for (const QString& line : receiver.log()) {
        EXPECT_TRUE(line.contains(QLatin1String(" refused "))) << line.toStdString();
        EXPECT_FALSE(line.contains(QLatin1String("HTTP_REQUEST"))) << line.toStdString();
    }
    EXPECT_FALSE(d.status().reason.isEmpty());
}

TEST_F(DeliveryTest, ARefusalIsKeptAsideWithItsReasonAndTheRestGoesOn) {
    HttpsReceiver receiver(received.path(), *centre_);
    ASSERT_TRUE(receiver.start());
    // In this mode the receiver answers HTTP 422, the code the reason file must name.
    receiver.setMode(QStringLiteral("reject"));
    Delivery d(queueDir());
    QSignalSpy rejected(&d, &Delivery::rejected);
    QSignalSpy delivered(&d, &Delivery::delivered);
    d.start(config(receiver.url()), quick());
    const QString bad = newId(), good = newId();
    QString why;
    ASSERT_TRUE(d.put(bad, 1, body(bad, 1), &why));
    ASSERT_TRUE(QTest::qWaitFor([&] { return rejected.size() == 1; }, 10000));
    // The mode turns to ok only after the refusal, so good is taken and bad was refused.
    receiver.setMode(QStringLiteral("ok"));
    ASSERT_TRUE(d.put(good, 1, body(good, 1), &why));
    ASSERT_TRUE(QTest::qWaitFor([&] { return delivered.size() == 1; }, 10000));
    EXPECT_EQ(delivered[0][0].toString(), good);
    const QDir aside(d.queue().rejectedDir());
    const QStringList kept = aside.entryList({QStringLiteral("*.json")}, QDir::Files);
    ASSERT_EQ(kept.size(), 1);
    EXPECT_TRUE(kept[0].contains(bad));
    // The reason sits next to the set-aside document, under its name with ".reason" added.
    QFile reason(aside.filePath(kept[0] + QStringLiteral(".reason")));
    ASSERT_TRUE(reason.open(QIODevice::ReadOnly));
    EXPECT_TRUE(reason.readAll().contains("HTTP 422"));
    // Never sent again.
    EXPECT_EQ(receiver.log().filter(bad).size(), 1);
}

TEST_F(DeliveryTest, AClientCertificateOpensTheDoor) {
    HttpsReceiver receiver(received.path(), *centre_, {centre_->ca, {}});
    ASSERT_TRUE(receiver.start());
    Settings s = settings(receiver.url());
    QString why;
    {
        // This delivery ends at the close of the block, leaving its document in the queue for the
        // next one.
        Delivery d(queueDir());
        d.start(*Delivery::configFrom(s, &why), quick());
        const QString id = newId();
        ASSERT_TRUE(d.put(id, 1, body(id, 1), &why));
        ASSERT_TRUE(QTest::qWaitFor([&] { return d.status().failing; }, 10000));
        EXPECT_EQ(receiver.documentCount(), 0);
    }
    // Certificate and key are set together; configFrom refuses either without the other.
    s.ExportCertFile = centre_->clientCert;
    s.ExportKeyFile = centre_->clientKey;
    const std::optional<Delivery::Config> c = Delivery::configFrom(s, &why);
    ASSERT_TRUE(c) << why.toStdString();
    // What the first delivery left queued goes now.
    Delivery d(queueDir());
    // loadQueue gives the number of queued documents it found: the one the first delivery left.
    EXPECT_EQ(d.loadQueue(), 1);
    d.start(*c, quick());
    ASSERT_TRUE(QTest::qWaitFor([&] { return d.status().waiting == 0; }, 10000)) << d.status().reason.toStdString();
    EXPECT_EQ(receiver.documentCount(), 1);
}

TEST_F(DeliveryTest, SettingsThatCannotBeUsedAreRefusedWithTheReason) {
    const QString dir = station.path();
    // The tokens differ only in mode: 0644 is refused and 0600 accepted, and the key's 0640 is
    // refused too.
    writePrivate(QDir(dir).filePath(QStringLiteral("loose-token")), "t\n", 0644);
    writePrivate(QDir(dir).filePath(QStringLiteral("token")), "t\n", 0600);
    writePrivate(QDir(dir).filePath(QStringLiteral("loose.key")), "key", 0640);
    struct Case {
        const char* name;
        std::function<void(Settings&)> set;
        const char* reason;
    };
    // Each reason is a part of the text that why must contain; "no authority" points the CA file
    // at the token file, which holds no certificate.
    const std::vector<Case> cases = {
        {"clear text", [](Settings& s) { s.ExportUrl = QStringLiteral("http://localhost/tests"); }, "https"},
        {"no host", [](Settings& s) { s.ExportUrl = QStringLiteral("https:///tests"); }, "https"},
        {"loose token", [](Settings& s) { s.ExportTokenFile = QStringLiteral("loose-token"); }, "chmod 600"},
        {"missing token", [](Settings& s) { s.ExportTokenFile = QStringLiteral("none"); }, "TokenFile"},
        {"certificate alone", [](Settings& s) { s.ExportCertFile = centre_->clientCert; }, "go together"},
        {"loose key",
         [dir](Settings& s) {
             s.ExportCertFile = centre_->clientCert;
             s.ExportKeyFile = QDir(dir).filePath(QStringLiteral("loose.key"));
         },
         "chmod 600"},
        {"no authority", [](Settings& s) { s.ExportCaFile = QStringLiteral("token"); }, "no certificate"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Nothing listens on port 1, and the good settings below are accepted all the same, so
        // configFrom checks the settings without any server there.
        Settings s = settings(QStringLiteral("https://localhost:1/tests"));
        // Each case changes a fresh copy, so no two cases add up.
        k.set(s);
        QString why;
        EXPECT_FALSE(Delivery::configFrom(s, &why));
        EXPECT_TRUE(why.contains(QLatin1String(k.reason))) << why.toStdString();
    }
    // Without a Url delivery is simply off: no reason to give.
    Settings off = settings(QString());
    QString why;
    EXPECT_FALSE(Delivery::configFrom(off, &why));
    EXPECT_TRUE(why.isEmpty());
    Settings good = settings(QStringLiteral("https://localhost:1/tests"));
    good.ExportTokenFile = QStringLiteral("token");
    const std::optional<Delivery::Config> c = Delivery::configFrom(good, &why);
    ASSERT_TRUE(c);
    // The token file's "t\n" gives the token "t": the trailing newline is dropped.
    EXPECT_EQ(c->token, QByteArray("t"));
}

TEST_F(DeliveryTest, QueueFilesOfOtherNamesAreLeftAlone) {
    QDir().mkpath(queueDir());
    // notes.json matches *.json, yet it is not one of the queue's own documents.
    writeFile(QDir(queueDir()).filePath(QStringLiteral("notes.json")), "{}");
    const QString id = newId();
    QString why;
    {
        Delivery first(queueDir());
        // The first delivery is gone at the close of the block; only what it put on disk remains.
        ASSERT_TRUE(first.put(id, 3, body(id, 3), &why));
    }
    Delivery d(queueDir());
    // One document although two *.json files are there: notes.json is not counted.
    EXPECT_EQ(d.loadQueue(), 1);
    // The revision read back from disk is the one put, 3.
    EXPECT_EQ(d.queue().load(nullptr).front().revision, 3);
    // The foreign file is neither removed nor moved.
    EXPECT_TRUE(QFile::exists(QDir(queueDir()).filePath(QStringLiteral("notes.json"))));
}

} // namespace
