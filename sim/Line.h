#pragma once

// The line between the controller and the station, as the station meets it: every reply comes
// no sooner than its request and its own bytes take at the configured baud (10 bits a byte)
// plus the controller's turnaround; in pieces when asked; spoiled now and then when asked
// (--fault-rate, --fault-once), echoed, doubled or after noise.

#include "LineFaults.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <random>
#include <set>
#include <vector>

namespace StandSim {

struct Options;

class Line {
public:
    explicit Line(const Options& o);

    // The seconds one byte takes on the line.
    double byteTime() const;

    // The station's request bytes come back to it as they pass on the line.
    void echo(const uint8_t* bytes, size_t n);

    // A reply to the request whose first byte came at requestStart, requestBytes long; start
    // is the request's first register (-1 when unknown), told with the fault done to the reply.
    void schedule(std::vector<uint8_t> reply, double requestStart, size_t requestBytes, int start);

    // When the next piece is due (far in the future when none is).
    double nextAt() const { return queue_.empty() ? 1e300 : queue_.front().at; }
    bool idle() const { return queue_.empty(); }
    void clear() { queue_.clear(); }

    // Writes the pieces that are due to fd; drops them when fd is -1 (nobody on the line).
    void flush(int fd);

private:
    struct Piece {
        double at;
        std::vector<uint8_t> bytes;
    };

    // Spoils the reply when a fault is due for it and tells so; true when it is to go in pieces.
    bool spoil(std::vector<uint8_t>& reply, int start);
    // Puts the reply in the queue, whole at end or in pieces that end there.
    void queue(std::vector<uint8_t> reply, double end, bool split);
    double chance();

    const Options& o_;
    std::set<int> faultOnce_; // the registers whose first reply is still to be faulted
    std::mt19937_64 random_;
    std::deque<Piece> queue_;
};

} // namespace StandSim
