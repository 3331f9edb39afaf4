#pragma once

#include "StandRegisters.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

// One routine reply as a test's recording keeps it: when it arrived, in milliseconds from the
// recording's first reply, and the 20 registers as the stand gave them.
struct RecordedReply {
    uint32_t tMs = 0;
    std::array<uint16_t, StandRegisters::RoutineCount> words{};

    bool operator==(const RecordedReply&) const = default;
};

// What the stand showed during one test, reply by reply: the course of the forces behind the
// figures its result blocks report. Replies that never came (a lost link) are missing, so two
// replies further apart than GapMs have a gap between them.
struct Recording {
    // The packing of Data in the Recordings table and the outbox.
    static constexpr int Format = 1;
    static constexpr uint32_t GapMs = 500;
    // The longest span a recording covers.
    static constexpr qint64 MaxSpanMs = 15 * 60 * 1000;

    std::vector<RecordedReply> replies;
    // The packed bytes once made (keepPacked, or as read from the outbox), so that the outbox
    // and the store never pack the same recording again. A recording is not changed after.
    QByteArray packedBytes;

    bool empty() const { return replies.empty(); }
    int sampleCount() const { return int(replies.size()); }
    uint32_t durationMs() const { return replies.empty() ? 0 : replies.back().tMs; }
    // Whether a gap lies between reply i - 1 and reply i.
    bool gapBefore(size_t i) const { return i > 0 && replies[i].tMs - replies[i - 1].tMs > GapMs; }

    // The packed bytes: each column (the time, then each register) delta-coded and the whole
    // compressed with zlib. Most registers stay put from one reply to the next, so the deltas
    // are mostly zeros.
    QByteArray pack() const { return packedBytes.isEmpty() ? packNow() : packedBytes; }
    QByteArray packNow() const;
    Recording& keepPacked() {
        packedBytes = packNow();
        return *this;
    }
    // The recording packed in this format, or none with the reason (damaged, unknown format).
    static std::optional<Recording> unpack(const QByteArray& data, int format, QString* why = nullptr);
    // The replies as they are signed: each one's time (32 bits) and its 20 words, little-endian.
    QByteArray canonicalBytes() const;

    // The same replies (however they were packed).
    bool operator==(const Recording& o) const { return replies == o.replies; }
};

// The link's record of the routine replies: a ring of the last 15 minutes at 25 replies a
// second, allocated once, so that a reply is recorded without allocating and in constant time.
// A test's recording is cut from it when the test is handed over.
class RecordingRing {
public:
    static constexpr int Capacity = 15 * 60 * 25;

    RecordingRing();

    // A reply's registers and its arrival (monotonic ms).
    void add(qint64 ms, const uint16_t* words);
    // Replies added so far: the sequence number the next one gets.
    uint64_t added() const { return next_; }
    // The recording of the replies from sequence number `from` on (what the ring still holds),
    // no longer than MaxSpanMs back from the last one, without the unchanged stretches at either
    // end: from the last reply before the first change to the first reply after the last one.
    // Empty when nothing changed.
    Recording span(uint64_t from) const;
    // The bytes the ring holds.
    static constexpr size_t bytes() { return sizeof(Entry) * Capacity; }

private:
    struct Entry {
        qint64 ms;
        std::array<uint16_t, StandRegisters::RoutineCount> words;
    };
    std::vector<Entry> ring_;
    uint64_t next_ = 0;
};
