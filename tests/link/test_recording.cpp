// A test's recording: packed and unpacked word for word, damage refused, and cut from the
// link's ring as the test's span.

#include "Recording.h"

#include <gtest/gtest.h>

#include <random>

namespace {

RecordedReply reply(uint32_t ms, uint16_t state, uint16_t readout) {
    RecordedReply r;
    r.tMs = ms;
    r.words[0] = state;
    r.words[4] = readout;
    return r;
}

// Replies of a stand that changes everything at random, also across a long gap.
Recording noisy(size_t n, uint32_t seed) {
    std::mt19937 g(seed);
    Recording r;
    uint32_t t = 0;
    for (size_t i = 0; i < n; ++i) {
        RecordedReply x;
        t += i == n / 2 ? 200000 : 30 + g() % 20;
        x.tMs = t;
        for (uint16_t& w : x.words)
            w = uint16_t(g());
        r.replies.push_back(x);
    }
    return r;
}

} // namespace

TEST(Recording, PacksAndUnpacksWordForWord) {
    auto of = [](std::vector<RecordedReply> replies) {
        Recording r;
        r.replies = std::move(replies);
        return r;
    };
    const Recording cases[] = {Recording(), of({reply(0, 1, 0x8000)}), noisy(500, 1),
                               of({reply(0, 1, 0), reply(40, 2, 65535), reply(80, 2, 0), reply(4000000, 5, 7)})};
    for (const Recording& r : cases) {
        const QByteArray packed = r.pack();
        ASSERT_FALSE(packed.isEmpty());
        const std::optional<Recording> back = Recording::unpack(packed, Recording::Format);
        ASSERT_TRUE(back) << r.sampleCount();
        EXPECT_EQ(*back, r);
        EXPECT_EQ(back->canonicalBytes(), r.canonicalBytes());
    }
    EXPECT_EQ(noisy(3, 2).canonicalBytes().size(), 3 * 44);
}

TEST(Recording, DamagedOrForeignBytesAreRefused) {
    const QByteArray packed = noisy(300, 3).pack();
    QString why;
    EXPECT_FALSE(Recording::unpack(packed, Recording::Format + 1, &why));
    EXPECT_TRUE(why.contains(QStringLiteral("format")));
    for (const qsizetype at : {qsizetype(0), qsizetype(1), packed.size() / 2, packed.size() - 1}) {
        QByteArray damaged = packed;
        damaged[at] = char(damaged[at] ^ 0x10);
        EXPECT_FALSE(Recording::unpack(damaged, Recording::Format)) << at;
    }
    EXPECT_FALSE(Recording::unpack(packed.left(packed.size() - 3), Recording::Format));
    EXPECT_FALSE(Recording::unpack(packed + "x", Recording::Format));
    EXPECT_FALSE(Recording::unpack(QByteArray(), Recording::Format));
}

TEST(RecordingRing, TheSpanLeavesOutTheUnchangedEnds) {
    struct Case {
        const char* what;
        std::vector<uint16_t> readouts; // one reply each, 40 ms apart
        std::vector<uint16_t> kept;
    };
    const Case cases[] = {
        {"nothing changes", {5, 5, 5, 5}, {}},
        {"one reply", {5}, {}},
        {"a change at once", {5, 6, 7}, {5, 6, 7}},
        {"both ends unchanged", {5, 5, 5, 6, 7, 7, 8, 8, 8}, {5, 6, 7, 7, 8}},
        {"back to where it was", {0, 0, 9, 0, 0}, {0, 9, 0}},
    };
    for (const Case& c : cases) {
        RecordingRing ring;
        uint16_t words[20] = {};
        for (size_t i = 0; i < c.readouts.size(); ++i) {
            words[4] = c.readouts[i];
            ring.add(qint64(1000 + 40 * i), words);
        }
        const Recording r = ring.span(0);
        std::vector<uint16_t> kept;
        for (const RecordedReply& x : r.replies)
            kept.push_back(x.words[4]);
        EXPECT_EQ(kept, c.kept) << c.what;
        if (!r.empty()) {
            EXPECT_EQ(r.replies.front().tMs, 0u) << c.what;
        }
    }
}

TEST(RecordingRing, KeepsTheLastFifteenMinutesOnceItWrapsAndNeverMore) {
    RecordingRing ring;
    uint16_t words[20] = {};
    // 40 minutes at 25 replies a second: the ring has long wrapped.
    const int n = 40 * 60 * 25;
    for (int i = 0; i < n; ++i) {
        words[4] = uint16_t(i);
        ring.add(qint64(i) * 40, words);
    }
    EXPECT_EQ(ring.added(), uint64_t(n));
    const Recording r = ring.span(0);
    ASSERT_FALSE(r.empty());
    EXPECT_LE(r.durationMs(), uint32_t(Recording::MaxSpanMs));
    EXPECT_GE(r.durationMs(), uint32_t(Recording::MaxSpanMs) - 40);
    EXPECT_EQ(r.replies.back().words[4], uint16_t(n - 1));
    // A span that starts later is cut there.
    const Recording tail = ring.span(uint64_t(n - 100));
    EXPECT_EQ(tail.sampleCount(), 100);
    EXPECT_EQ(tail.replies.front().words[4], uint16_t(n - 100));
    EXPECT_TRUE(ring.span(uint64_t(n)).empty());
}
