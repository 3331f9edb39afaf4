#include "Relay.h"

#include "Options.h"
#include "Program.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include <unistd.h>

namespace StandSim {

namespace {

// Length of the reply that starts the buffer, or 0 while its header is incomplete.
size_t replyLength(const std::vector<uint8_t>& b) {
    if (b.size() < 2)
        return 0;
    const uint8_t function = b[1];
    if (function & 0x80)
        return 5;
    switch (function) {
    case 0x01:
    case 0x02:
    case 0x03:
    case 0x04:
        return b.size() < 3 ? 0 : 5u + b[2];
    case 0x05:
    case 0x06:
    case 0x0F:
    case 0x10:
        return 8;
    default:
        return b.size();
    }
}

} // namespace

Relay::Relay(const Options& o) : o_(o), line_(o) {}

void Relay::fromStation(const uint8_t* bytes, size_t n, int controllerFd) {
    if (o_.echo)
        line_.echo(bytes, n);
    if (silent_)
        return;
    noteRequest(bytes, n);
    if (::write(controllerFd, bytes, n) < 0)
        say("relay error: %s", std::strerror(errno));
}

void Relay::noteRequest(const uint8_t* bytes, size_t n) {
    // A request the controller never answered (another address, garbled) is forgotten once
    // the line has been quiet for a while.
    if (requestOpen_ && now() - lastRequestByte_ > 0.05)
        requestOpen_ = false;
    lastRequestByte_ = now();
    if (!requestOpen_) {
        requestOpen_ = true;
        requestStart_ = now();
        requestBytes_ = 0;
        requestHead_.clear();
    }
    requestBytes_ += n;
    for (size_t k = 0; k < n && requestHead_.size() < 4; ++k)
        requestHead_.push_back(bytes[k]);
}

void Relay::fromController(const uint8_t* bytes, size_t n) {
    replyBuf_.insert(replyBuf_.end(), bytes, bytes + n);
    size_t len;
    while ((len = replyLength(replyBuf_)) > 0 && len <= replyBuf_.size()) {
        std::vector<uint8_t> reply(replyBuf_.begin(), replyBuf_.begin() + long(len));
        replyBuf_.erase(replyBuf_.begin(), replyBuf_.begin() + long(len));
        if (!silent_ && !unplugged_) {
            const int start =
                requestOpen_ && requestHead_.size() == 4 ? requestHead_[2] << 8 | requestHead_[3] : -1;
            line_.schedule(std::move(reply), requestOpen_ ? requestStart_ : now(), requestBytes_, start);
            ++replies_;
        }
        requestOpen_ = false;
    }
}

void Relay::setUnplugged(bool unplugged) {
    unplugged_ = unplugged;
    if (unplugged) {
        line_.clear();
        requestOpen_ = false;
    }
}

} // namespace StandSim
