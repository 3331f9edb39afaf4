#pragma once

// The connected station: the whole station in this process against the simulated stand (a
// test about every 3.5 s at 115200 baud) with the sample limits, delivering every test to a
// real HTTPS receiver of the centre's test authority that insists on a bearer token. What the receiver holds is set
// against the station's database, the receiver is made to fail in each way the centre's
// system fails, and the replies per second the stand put on the line meanwhile are kept. Used
// by the tests (short faults) and by the delivery-faults harness (the full ones).

#include "Database.h"
#include "DeliveryNotice.h"
#include "HttpsReceiver.h"
#include "StationRig.h"
#include "StoredDocuments.h"

#include <QJsonDocument>
#include <QLabel>
#include <QProcess>
#include <QSqlQuery>

#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <vector>

class DeliveryRig {
public:
    static constexpr const char* Token = "k7-station-0042";

    DeliveryRig() : centre(TestAuthority::make(pki.path(), QStringLiteral("centre"))),
                    other(TestAuthority::make(pki.path(), QStringLiteral("other"))),
                    receiver(received.path(), centre, {{}, QString::fromLatin1(Token)}) {}

    // The receiver, then the station with [Export] naming it; false when either never came up.
    bool start() {
        if (!receiver.start())
            return false;
        const QString db = dir.filePath(QStringLiteral("Mirvane.db"));
        QString error;
        if (!Database::create(db, &error))
            return false;
        // The centre's limits: every test is judged, and its document carries the verdict.
        if (!QFile::copy(QStringLiteral(MIRVANE_SOURCE_DIR "/scripts/demo/Limits.ini"),
                         dir.filePath(QStringLiteral("Limits.ini"))))
            return false;
        const QString token = dir.filePath(QStringLiteral("token"));
        writeFile(token, QByteArray(Token) + '\n');
        ::chmod(QFile::encodeName(token).constData(), 0600);
        return rig.start(dir.path(), DatabaseConfig::sqlite(db),
                         QStringLiteral("[Export]\nUrl=https://127.0.0.1:%1/tests\nCaFile=%2\nTokenFile=token\n")
                             .arg(receiver.port())
                             .arg(centre.ca));
    }

    Delivery::Status delivery() const { return rig.w->core().delivery.status(); }
    // Until every test served so far is stored and its document delivered.
    bool waitDelivered(int ms) {
        return rig.waitStored(ms) && QTest::qWaitFor([&] { return delivery().waiting == 0; }, ms);
    }

    // The latest revision the receiver holds of each document.
    std::map<QString, QJsonObject> received_() const {
        std::map<QString, QJsonObject> out;
        for (const auto& [id, revisions] : receiver.documents())
            out[id] = revisions.rbegin()->second;
        return out;
    }

    // Each stored test's document as the station's database gives it now, by document id.
    std::map<QString, TestDocument> stored(QStringList* problems) const {
        std::map<QString, TestDocument> out;
        Database db;
        if (!db.open(DatabaseConfig::sqlite(dir.filePath(QStringLiteral("Mirvane.db"))))) {
            *problems << QStringLiteral("cannot open the database: ") + db.lastError();
            return out;
        }
        std::vector<int> ids;
        {
            QSqlQuery q(db.connection());
            if (!q.exec(QStringLiteral("SELECT id FROM Tests ORDER BY id")))
                *problems << q.lastError().text();
            while (q.next())
                ids.push_back(q.value(0).toInt());
        }
        for (int id : ids) {
            QString why;
            if (const std::optional<TestDocument> d = StoredDocuments::read(db, id, &why))
                out[d->id] = *d;
            else
                *problems << QStringLiteral("test row %1 gives no document: %2").arg(id).arg(why);
        }
        return out;
    }

    // How what the receiver holds differs from the station's database, one line each (none: the
    // latest revision of every document is its stored test, word for word, and nothing else
    // arrived); and every test the stand served is stored once.
    QStringList differences() const {
        QStringList problems = rig.check();
        const std::map<QString, TestDocument> db = stored(&problems);
        std::map<QString, QJsonObject> got = received_();
        for (const auto& [id, d] : db) {
            const auto it = got.find(id);
            if (it == got.end()) {
                problems << QStringLiteral("test %1 (%2) never arrived").arg(d.orderNumber).arg(id);
                continue;
            }
            const QJsonObject want = d.toJson();
            if (it->second != want) {
                QStringList keys;
                for (auto k = want.begin(); k != want.end(); ++k)
                    if (it->second.value(k.key()) != k.value())
                        keys << k.key();
                problems << QStringLiteral("test %1 (%2): revision %3 arrived last, the database's %4 differs in %5")
                                .arg(d.orderNumber)
                                .arg(id)
                                .arg(it->second.value(QStringLiteral("revision")).toInt())
                                .arg(d.revision)
                                .arg(keys.join(QStringLiteral(", ")));
            }
            got.erase(it);
        }
        for (const auto& [id, doc] : got)
            problems << QStringLiteral("document %1 arrived but is no stored test").arg(id);
        const QDir rejected(rig.w->core().delivery.delivery().queue().rejectedDir());
        for (const QString& name : rejected.entryList(QDir::Files))
            problems << QStringLiteral("kept aside: %1").arg(name);
        return problems;
    }

    // What the validator says of every document received (empty: all valid).
    QString invalidDocuments() const {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QStringLiteral("python3"), {QStringLiteral(MIRVANE_SOURCE_DIR "/tests/support/validate_documents.py"),
                                            QStringLiteral(MIRVANE_SOURCE_DIR "/docs/test.schema.json"),
                                            receiver.dir()});
        if (!p.waitForFinished(60000))
            return QStringLiteral("the validator did not finish");
        return p.exitCode() == 0 ? QString() : QString::fromUtf8(p.readAll());
    }

    int messages(const QString& title) const {
        return int(std::count_if(rig.dialogs.messages.begin(), rig.dialogs.messages.end(),
                                 [&](const Dialogs::Message& m) { return m.title == title; }));
    }

    // A way the centre's system fails.
    struct Fault {
        const char* name;
        std::function<bool(DeliveryRig&)> begin, end;
        bool foreignCertificate = false; // no request may reach the receiver while it lasts
        bool fails = true; // false: a stretch without a fault, for comparison
    };
    static std::vector<Fault> faults() {
        auto mode = [](const char* m) { return [m](DeliveryRig& r) { r.receiver.setMode(QString::fromLatin1(m)); return true; }; };
        auto presenting = [](TestAuthority DeliveryRig::*tls) {
            return [tls](DeliveryRig& r) {
                r.receiver.stop();
                r.receiver.setAuthority(r.*tls);
                return r.receiver.start();
            };
        };
        return {
            {"down", [](DeliveryRig& r) { r.receiver.stop(); return true; }, [](DeliveryRig& r) { return r.receiver.start(); }},
            {"503", mode("503"), mode("ok")},
            {"hang", mode("hang"), mode("ok")},
            {"reset", mode("reset"), mode("ok")},
            {"other-ca", presenting(&DeliveryRig::other), presenting(&DeliveryRig::centre), true},
        };
    }

    struct Figures {
        int lowestRate = 0;      // replies per second, the lowest whole second of the fault
        int servedDuring = 0;    // tests the stand finished while it lasted
        qint64 deliveredMs = -1; // from the end of the fault to every document delivered
        bool marked = false;     // the page tabs showed the documents waiting
        int told = 0;            // messages to the operator about it
        QStringList problems;
    };

    // The fault for at least windowMs, and until a test finished meanwhile has waited long
    // enough to be marked; then the receiver is itself again and every document must arrive
    // within deliverMs.
    Figures run(const Fault& f, int windowMs, int deliverMs) {
        Figures out;
        if (!waitDelivered(30000))
            out.problems << QStringLiteral("documents were still waiting before the fault");
        const int requests = int(receiver.log().size());
        const int documents = receiver.documentCount();
        const size_t served = rig.served().size();
        const int told = messages(DeliveryNotice::title());
        if (!f.begin(*this)) {
            out.problems << QStringLiteral("the fault could not be made");
            return out;
        }
        const qint64 began = rig.now();
        // What did not come within the bound is named below.
        (void)QTest::qWaitFor(
            [&] {
                return rig.now() - began >= windowMs && rig.served().size() > served &&
                       (!f.fails || delivery().oldestWaitingMs > DeliveryNotice::MarkAfterMs + 600);
            },
            windowMs + 20000);
        const QLabel* mark = rig.w->waitingMark();
        out.marked = mark->isVisible() && mark->text().contains(QStringLiteral("Ожидают отправки"));
        const std::vector<int> rates = rig.rates(began, rig.now());
        out.lowestRate = rates.empty() ? 0 : *std::min_element(rates.begin(), rates.end());
        out.servedDuring = int(rig.served().size() - served);
        if (out.servedDuring == 0)
            out.problems << QStringLiteral("no test finished while it lasted");
        if (f.fails && receiver.documentCount() != documents)
            out.problems << QStringLiteral("documents arrived while it lasted");
        if (f.foreignCertificate) {
            const QStringList lines = receiver.log().mid(requests);
            if (!lines.filter(QStringLiteral(" PUT ")).isEmpty())
                out.problems << QStringLiteral("a request reached a server of another authority");
            // The station began a handshake and gave it up: it never spoke plain HTTP.
            const QStringList refused = lines.filter(QStringLiteral(" refused "));
            if (refused.isEmpty())
                out.problems << QStringLiteral("the station never tried the server of another authority");
            if (!refused.filter(QStringLiteral("HTTP_REQUEST")).isEmpty())
                out.problems << QStringLiteral("a request came in clear");
        }
        if (!f.end(*this)) {
            out.problems << QStringLiteral("the receiver did not come back");
            return out;
        }
        const qint64 ended = rig.now();
        if (waitDelivered(deliverMs))
            out.deliveredMs = rig.now() - ended;
        else
            out.problems << QStringLiteral("%1 documents still waiting %2 s after the fault: %3")
                                .arg(delivery().waiting)
                                .arg(deliverMs / 1000)
                                .arg(delivery().reason);
        out.told = messages(DeliveryNotice::title()) - told;
        out.problems << differences();
        return out;
    }

    QTemporaryDir pki, dir, received;
    TestAuthority centre, other;
    HttpsReceiver receiver;
    StationRig rig;
};
