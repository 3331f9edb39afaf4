#include "Recording.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace {

constexpr int Words = StandRegisters::RoutineCount;
// More replies than a recording can hold (15 minutes at 25 a second, twice over): a damaged
// count is not believed.
constexpr uint32_t MaxReplies = 2 * RecordingRing::Capacity;
// zlib's fastest level: the delta-coded columns are mostly runs of zeros, which it packs nearly
// as tight as its default does in a fraction of the time (the hand-over waits for it).
constexpr int PackLevel = Z_BEST_SPEED;

void putU16(QByteArray& out, uint16_t v) {
    out.append(char(v & 0xFF));
    out.append(char(v >> 8));
}

void putU32(QByteArray& out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.append(char((v >> (8 * i)) & 0xFF));
}

void putVarint(QByteArray& out, uint32_t v) {
    while (v >= 0x80) {
        out.append(char((v & 0x7F) | 0x80));
        v >>= 7;
    }
    out.append(char(v));
}

// Reads through a byte array; every read says whether the bytes were there.
struct Reader {
    const QByteArray& bytes;
    qsizetype at = 0;

    bool u16(uint16_t& v) {
        if (at + 2 > bytes.size())
            return false;
        v = uint16_t(uint8_t(bytes[at]) | uint8_t(bytes[at + 1]) << 8);
        at += 2;
        return true;
    }
    bool u32(uint32_t& v) {
        if (at + 4 > bytes.size())
            return false;
        v = 0;
        for (int i = 0; i < 4; ++i)
            v |= uint32_t(uint8_t(bytes[at + i])) << (8 * i);
        at += 4;
        return true;
    }
    bool varint(uint32_t& v) {
        v = 0;
        for (int shift = 0; shift < 35; shift += 7) {
            if (at >= bytes.size())
                return false;
            const uint8_t b = uint8_t(bytes[at++]);
            v |= uint32_t(b & 0x7F) << shift;
            if (!(b & 0x80))
                return true;
        }
        return false;
    }
};

QByteArray deflateAll(const QByteArray& raw) {
    uLongf size = compressBound(uLong(raw.size()));
    QByteArray out(qsizetype(size), Qt::Uninitialized);
    if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(raw.constData()),
                  uLong(raw.size()), PackLevel) != Z_OK)
        return {};
    out.truncate(qsizetype(size));
    return out;
}

// The inflated bytes, never more than limit; none when the stream is damaged or longer.
std::optional<QByteArray> inflateAll(const QByteArray& packed, qsizetype limit) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        return std::nullopt;
    QByteArray out;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.constData()));
    z.avail_in = uInt(packed.size());
    char chunk[16384];
    int rc = Z_OK;
    while (rc == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(chunk);
        z.avail_out = sizeof chunk;
        rc = inflate(&z, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END)
            break;
        out.append(chunk, qsizetype(sizeof chunk - z.avail_out));
        if (out.size() > limit) {
            rc = Z_DATA_ERROR;
            break;
        }
        if (rc == Z_OK && z.avail_in == 0 && z.avail_out != 0) {
            rc = Z_BUF_ERROR; // the stream ends before its end mark
            break;
        }
    }
    inflateEnd(&z);
    // Bytes after the end mark are damage too.
    if (rc != Z_STREAM_END || z.avail_in != 0)
        return std::nullopt;
    return out;
}

} // namespace

QByteArray Recording::packNow() const {
    const uint32_t n = uint32_t(replies.size());
    QByteArray raw;
    raw.reserve(qsizetype(4 + 5 * n + 2 * Words * n));
    putU32(raw, n);
    uint32_t t = 0;
    for (const RecordedReply& r : replies) {
        putVarint(raw, r.tMs - t);
        t = r.tMs;
    }
    for (int c = 0; c < Words; ++c) {
        uint16_t last = 0;
        for (const RecordedReply& r : replies) {
            putU16(raw, uint16_t(r.words[size_t(c)] - last));
            last = r.words[size_t(c)];
        }
    }
    return deflateAll(raw);
}

std::optional<Recording> Recording::unpack(const QByteArray& data, int format, QString* why) {
    auto refuse = [why](const QString& text) -> std::optional<Recording> {
        if (why)
            *why = text;
        return std::nullopt;
    };
    if (format != Format)
        return refuse(QStringLiteral("unknown recording format %1").arg(format));
    const std::optional<QByteArray> raw = inflateAll(data, qsizetype(4 + (5 + 2 * Words) * qsizetype(MaxReplies)));
    if (!raw)
        return refuse(QStringLiteral("the packed recording is damaged"));
    Reader in{*raw};
    uint32_t n = 0;
    if (!in.u32(n) || n > MaxReplies)
        return refuse(QStringLiteral("the packed recording is damaged"));
    Recording r;
    r.replies.resize(n);
    uint32_t t = 0;
    for (RecordedReply& reply : r.replies) {
        uint32_t dt = 0;
        if (!in.varint(dt))
            return refuse(QStringLiteral("the packed recording is damaged"));
        t += dt;
        reply.tMs = t;
    }
    for (int c = 0; c < Words; ++c) {
        uint16_t last = 0;
        for (RecordedReply& reply : r.replies) {
            uint16_t d = 0;
            if (!in.u16(d))
                return refuse(QStringLiteral("the packed recording is damaged"));
            last = uint16_t(last + d);
            reply.words[size_t(c)] = last;
        }
    }
    if (in.at != raw->size())
        return refuse(QStringLiteral("the packed recording is damaged"));
    r.packedBytes = data;
    return r;
}

QByteArray Recording::canonicalBytes() const {
    QByteArray out;
    out.reserve(qsizetype(replies.size() * (4 + 2 * Words)));
    for (const RecordedReply& r : replies) {
        putU32(out, r.tMs);
        for (uint16_t w : r.words)
            putU16(out, w);
    }
    return out;
}

RecordingRing::RecordingRing() : ring_(size_t(Capacity)) {}

void RecordingRing::add(qint64 ms, const uint16_t* words) {
    Entry& e = ring_[size_t(next_ % Capacity)];
    e.ms = ms;
    std::memcpy(e.words.data(), words, sizeof e.words);
    ++next_;
}

Recording RecordingRing::span(uint64_t from) const {
    Recording r;
    const uint64_t oldest = next_ > uint64_t(Capacity) ? next_ - Capacity : 0;
    uint64_t first = std::max(from, oldest);
    if (first >= next_)
        return r;
    auto at = [this](uint64_t seq) -> const Entry& { return ring_[size_t(seq % Capacity)]; };
    const qint64 lastMs = at(next_ - 1).ms;
    while (first < next_ && lastMs - at(first).ms > Recording::MaxSpanMs)
        ++first;
    // The first change and the last one.
    uint64_t changed = first + 1;
    while (changed < next_ && at(changed).words == at(first).words)
        ++changed;
    if (changed >= next_)
        return r;
    uint64_t lastChange = next_ - 1;
    while (lastChange > changed && at(lastChange).words == at(lastChange - 1).words)
        --lastChange;
    const uint64_t begin = changed - 1;
    const qint64 t0 = at(begin).ms;
    r.replies.reserve(size_t(lastChange - begin + 1));
    for (uint64_t s = begin; s <= lastChange; ++s) {
        RecordedReply reply;
        reply.tMs = uint32_t(at(s).ms - t0);
        reply.words = at(s).words;
        r.replies.push_back(reply);
    }
    return r;
}
