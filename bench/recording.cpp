// What keeping every test's recording costs: the bytes of a stored recording per minute of test
// (median over 20 simulated 3-axle tests and 20 9-axle tests, as the simulator serves them and
// with a load cell's noise of up to 2 counts on every readout and bar), the time the recording
// adds to the hand-over on the window's thread (cutting it from the ring and packing it into the
// outbox entry) and to a store (packing, signing and the Recordings row, on a SQLite file with
// synchronous commits), the ring's memory, and what recording one reply costs the poll cycle.
// Prints one line per figure with its goal; exits 1 when a goal is missed.
//
// usage: bench_recording

#include "Outbox.h"
#include "SimulatedRecording.h"
#include "StationKey.h"
#include "StoringConnection.h"
#include "TestAssembly.h"
#include "TestSignature.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

namespace {

bool missed = false;

void figure(const char* label, double value, const char* unit, double goal) {
    const bool met = value <= goal;
    missed = missed || !met;
    std::printf("%s: %.3f %s (goal <= %g %s): ratio %.3f %s\n", label, value, unit, goal, unit, value / goal,
                met ? "met" : "NOT MET");
}

void info(const char* label, double value, const char* unit) {
    std::printf("%s: %.3f %s\n", label, value, unit);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// 20 s on the rollers an axle: about what a stand takes to weigh, roll and brake one.
constexpr double SecondsPerAxle = 20.0;

Recording noisy(Recording r, uint32_t seed) {
    std::mt19937 g(seed);
    std::uniform_int_distribution<int> d(-2, 2);
    for (RecordedReply& x : r.replies)
        for (int w : {2, 3, 4, 5})
            if (x.words[size_t(w)] != 0x8000)
                x.words[size_t(w)] = uint16_t(std::max(0, int(int16_t(x.words[size_t(w)])) + d(g)));
    return r;
}

TestRecord recordOf(const StandSim::FinishedTest& t, int axles, std::shared_ptr<const Recording> r) {
    TestHeader::Words h;
    std::copy(t.header.begin(), t.header.end(), h.begin());
    std::vector<AxleBlock> blocks(t.axles.begin(), t.axles.begin() + axles);
    TestRecord rec = TestAssembly::assemble(TestHeader(h), blocks, QDateTime(QDate(2026, 3, 14), QTime(9, 0)).addSecs(60 * t.number),
                                            QStringLiteral("Калвекс-3500"), QStringLiteral("00042"));
    rec.recording = std::move(r);
    return rec;
}

void bytesPerMinute() {
    for (const int axles : {3, 9}) {
        std::vector<double> clean, withNoise, perMinuteClean, perMinuteNoise;
        for (int k = 1; k <= 20; ++k) {
            const StandSim::FinishedTest t = StandSim::finishedTest(uint64_t(k), k, axles);
            const Recording r = simulatedRecording(t, axles, SecondsPerAxle * axles);
            const Recording n = noisy(r, uint32_t(k));
            const double minutes = r.durationMs() / 60000.0;
            clean.push_back(double(r.pack().size()));
            withNoise.push_back(double(n.pack().size()));
            perMinuteClean.push_back(clean.back() / minutes);
            perMinuteNoise.push_back(withNoise.back() / minutes);
        }
        std::printf("%d-axle test of %.0f s:\n", axles, SecondsPerAxle * axles);
        info("  bytes per recording, as the simulator serves it (median)", median(clean), "bytes");
        info("  bytes per recording, with noise of 2 counts (median)", median(withNoise), "bytes");
        figure("  KiB per minute of test, as served", median(perMinuteClean) / 1024, "KiB", 16);
        figure("  KiB per minute of test, with noise", median(perMinuteNoise) / 1024, "KiB", 16);
    }
}

// The hand-over's part: the ring holds the idle time before the test and the test; the span is
// cut and the outbox entry made with it, against the same entry without it.
void handOver() {
    std::vector<double> added, spanMs, encodeMs;
    for (int k = 1; k <= 20; ++k) {
        const StandSim::FinishedTest t = StandSim::finishedTest(uint64_t(k), k, 3);
        const Recording r = noisy(simulatedRecording(t, 3, SecondsPerAxle * 3), uint32_t(k));
        RecordingRing ring;
        const uint64_t from = ring.added();
        for (int i = 0; i < 25 * 30; ++i) // half a minute idle before the test
            ring.add(qint64(i) * 40, r.replies.front().words.data());
        for (const RecordedReply& x : r.replies)
            ring.add(30000 + qint64(x.tMs), x.words.data());
        FinishedTest e;
        const TestRecord rec = recordOf(t, 3, nullptr);
        e.header = rec.header;
        for (const AxleRecord& a : rec.axles)
            e.axles.push_back(a.measured);
        e.taken = QDateTime::currentDateTime();
        const QByteArray without = Outbox::encode(e);
        QElapsedTimer timer;
        timer.start();
        e.recording = std::make_shared<const Recording>(ring.span(from).keepPacked());
        const qint64 cut = timer.nsecsElapsed();
        const QByteArray with = Outbox::encode(e);
        const qint64 both = timer.nsecsElapsed();
        timer.restart();
        const QByteArray again = Outbox::encode(FinishedTest{e.header, e.axles, e.taken, true, {}, {}, nullptr});
        const qint64 plain = timer.nsecsElapsed();
        if (with.size() <= without.size() || again != without)
            std::printf("unexpected outbox entries\n");
        spanMs.push_back(cut / 1e6);
        encodeMs.push_back((both - cut) / 1e6);
        added.push_back((both - plain) / 1e6);
    }
    info("  cutting the recording from the ring and packing it (median)", median(spanMs), "ms");
    info("  the outbox entry with the recording packed in (median)", median(encodeMs), "ms");
    figure("time the recording adds to the hand-over (median of 20 3-axle tests)", median(added), "ms", 1);
}

// The store's part: signing the test and its Recordings row, timed inside the test's
// transaction (the commit's synced write, 3 to 4 ms on this machine's disk and varying by a
// millisecond from one commit to the next, is the same with or without it and would drown it),
// against the row of a test without a recording or a key. Whole stores are shown beside.
void store() {
    QTemporaryDir dir;
    QString why;
    std::optional<StationKey> key = StationKey::loadOrCreate(dir.path(), &why);
    if (!key) {
        std::printf("no key: %s\n", qPrintable(why));
        missed = true;
        return;
    }
    const auto shared = std::make_shared<const StationKey>(std::move(*key));
    const QString file = dir.filePath(QStringLiteral("bench.db"));
    Database::create(file, &why);
    StoringConnection with, without;
    with.writer.setStationKey(shared);
    if (!with.DatabaseConnect(file) || !without.DatabaseConnect(file)) {
        std::printf("cannot open the benchmark's database\n");
        missed = true;
        return;
    }
    std::vector<double> part, bare, signing, whole, wholeBare;
    for (int k = 1; k <= 41; ++k) {
        const StandSim::FinishedTest t = StandSim::finishedTest(uint64_t(k), k, 3);
        // Packed at the hand-over, as the link does.
        const auto r = std::make_shared<const Recording>(
            noisy(simulatedRecording(t, 3, SecondsPerAxle * 3), uint32_t(k)).keepPacked());
        for (StoringConnection* s : {&with, &without}) {
            const TestRecord rec = recordOf(t, 3, s == &with ? r : nullptr);
            Transaction tx(s->db.connection());
            const int id = s->writer.TableTestsAdd(rec.header, rec.testTime, rec.totals, rec.KalvexType,
                                                   rec.KalvexSerial, rec.BrakeWorkEfficiency, rec.BrakeStopEfficiency);
            QElapsedTimer timer;
            timer.start();
            s->writer.TableRecordingsAdd(id, rec);
            (s == &with ? part : bare).push_back(timer.nsecsElapsed() / 1e6);
            tx.rollback();
        }
        QElapsedTimer timer;
        timer.start();
        const QByteArray signature = shared->sign(TestSignature::document(recordOf(t, 3, r)));
        signing.push_back(timer.nsecsElapsed() / 1e6);
        // Whole stores, in turn, each test once; which goes first changes from test to test.
        StandSim::FinishedTest other = t;
        other.header[StandRegisters::Header::KalvexIdLow] ^= 1; // another stand: no copy
        for (int turn = 0; turn < 2; ++turn) {
            const bool signedOne = (turn == 0) == (k % 2 == 0);
            timer.restart();
            if (signedOne)
                with.TableTestsStore(recordOf(t, 3, r));
            else
                without.TableTestsStore(recordOf(other, 3, nullptr));
            (signedOne ? whole : wholeBare).push_back(timer.nsecsElapsed() / 1e6);
        }
    }
    info("  signing a 3-axle test of 60 s: the signed text with its digests, and Ed25519 (median)", median(signing), "ms");
    info("  the Recordings row, signed (median)", median(part), "ms");
    info("  the Recordings row of a test without a recording or a key (median)", median(bare), "ms");
    info("  a whole store with the signed recording, committed (median)", median(whole), "ms");
    info("  a whole store without a recording or a key, committed (median)", median(wholeBare), "ms");
    figure("time the recording adds to a store (median, in the transaction)", median(part) - median(bare), "ms", 2);
}

void ring() {
    info("memory of the link's ring (15 minutes at 25 replies a second)", RecordingRing::bytes() / 1024.0, "KiB");
    RecordingRing ring;
    uint16_t words[20] = {};
    const int n = 2000000;
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < n; ++i) {
        words[4] = uint16_t(i);
        ring.add(i, words);
    }
    info("recording one reply in the poll cycle", double(timer.nsecsElapsed()) / n, "ns");
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    bytesPerMinute();
    handOver();
    store();
    ring();
    return missed ? 1 : 0;
}
