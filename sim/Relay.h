#pragma once

// The relay between the station's pty and the controller's: the station's requests pass on to
// the controller as they come, and each of the controller's replies goes back over the Line,
// timed after its request. A silent stand passes nothing on; an unplugged one loses what was
// on its way.

#include "Line.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace StandSim {

struct Options;

class Relay {
public:
    explicit Relay(const Options& o);

    // Bytes the station wrote; passed on to the controller's pty (controllerFd).
    void fromStation(const uint8_t* bytes, size_t n, int controllerFd);
    // Bytes the controller wrote; each whole reply is put on the line.
    void fromController(const uint8_t* bytes, size_t n);

    bool silent() const { return silent_; }
    void setSilent(bool silent) { silent_ = silent; }
    bool unplugged() const { return unplugged_; }
    void setUnplugged(bool unplugged);

    // Writes the reply bytes that are due to the station's pty.
    void flush(int stationFd) { line_.flush(unplugged_ ? -1 : stationFd); }
    double nextAt() const { return line_.nextAt(); }
    bool idle() const { return line_.idle(); }
    // The replies put on the line so far.
    long replies() const { return replies_; }

private:
    void noteRequest(const uint8_t* bytes, size_t n);

    const Options& o_;
    Line line_;
    bool silent_ = false;
    bool unplugged_ = false;
    long replies_ = 0;

    // The request on its way to the controller, for the timing of its reply.
    bool requestOpen_ = false;
    double requestStart_ = 0;
    double lastRequestByte_ = 0;
    size_t requestBytes_ = 0;
    std::vector<uint8_t> requestHead_; // address, function and first register of the request

    std::vector<uint8_t> replyBuf_; // the controller's bytes not yet a whole reply
};

} // namespace StandSim
