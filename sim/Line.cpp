#include "Line.h"

#include "Options.h"
#include "Program.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include <unistd.h>

namespace StandSim {

Line::Line(const Options& o) : o_(o), faultOnce_(o.faultOnce), random_(o.seed ^ 0x5EEDull) {}

double Line::byteTime() const {
    return 10.0 / o_.baud;
}

void Line::echo(const uint8_t* bytes, size_t n) {
    queue_.push_back({now() + n * byteTime(), std::vector<uint8_t>(bytes, bytes + n)});
}

void Line::schedule(std::vector<uint8_t> reply, double requestStart, size_t requestBytes, int start) {
    bool split = spoil(reply, start) || o_.pieces;
    if (reply.empty())
        return;
    if (o_.twice) {
        const std::vector<uint8_t> copy = reply;
        reply.insert(reply.end(), copy.begin(), copy.end());
        split = false;
    }
    for (int k = 0; k < o_.noiseBefore; ++k)
        reply.insert(reply.begin(), uint8_t(random_()));
    const double end = requestStart + (requestBytes + reply.size()) * byteTime() + o_.turnaroundMs / 1000;
    queue(std::move(reply), end, split);
}

bool Line::spoil(std::vector<uint8_t>& reply, int start) {
    const bool once = faultOnce_.erase(start) > 0;
    if (!once && !(o_.faultRate > 0 && !o_.clean.active(now()) && chance() < o_.faultRate))
        return false;
    bool split = false;
    LineFault f = o_.faultKinds[random_() % o_.faultKinds.size()];
    switch (f) {
    case LineFault::Corrupt: { // a bit flipped on the line
        const size_t i = random_() % reply.size();
        reply[i] ^= uint8_t(1u << (random_() % 8));
        break;
    }
    case LineFault::Cut: { // bytes lost
        const size_t lost = 1 + random_() % std::min<size_t>(3, reply.size());
        const size_t at = random_() % (reply.size() - lost + 1);
        reply.erase(reply.begin() + long(at), reply.begin() + long(at + lost));
        break;
    }
    case LineFault::Split:
        split = true;
        break;
    case LineFault::Count:
        // A refusal has no count: another slave's refusal instead.
        if (!wrongByteCount(reply, uint32_t(random_()))) {
            foreignAddress(reply);
            f = LineFault::Address;
        }
        break;
    case LineFault::Address:
        foreignAddress(reply);
        break;
    }
    say("fault %s %d", faultName(f), start);
    return split;
}

void Line::queue(std::vector<uint8_t> reply, double end, bool split) {
    if (!split) {
        queue_.push_back({std::max(end, now()), std::move(reply)});
        return;
    }
    // Pieces of random sizes, each out when its last byte would be in, plus a small gap.
    const double first = end - reply.size() * byteTime();
    size_t from = 0;
    double last = now();
    while (from < reply.size()) {
        const size_t left = reply.size() - from;
        const size_t size = left <= 2 ? left : 1 + random_() % std::min<size_t>(left, 24);
        const double gap = chance() * 0.0015;
        last = std::max(last, first + (from + size) * byteTime() + gap);
        queue_.push_back(
            {last, std::vector<uint8_t>(reply.begin() + long(from), reply.begin() + long(from + size))});
        from += size;
    }
}

void Line::flush(int fd) {
    while (!queue_.empty() && queue_.front().at <= now()) {
        const std::vector<uint8_t>& b = queue_.front().bytes;
        if (fd >= 0 && ::write(fd, b.data(), b.size()) < 0 && errno != EAGAIN)
            say("write error: %s", std::strerror(errno));
        queue_.pop_front();
    }
}

double Line::chance() {
    return std::uniform_real_distribution<double>(0, 1)(random_);
}

} // namespace StandSim
