#include "Remote.h"

#include "Program.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

#include <unistd.h>

namespace StandSim {

void Remote::press(const std::vector<uint8_t>& codes) {
    if (!codes.empty() && ::write(fd_, codes.data(), codes.size()) == ssize_t(codes.size()))
        for (uint8_t code : codes)
            say("remote %d", int(code));
}

void Remote::drain() {
    uint8_t buf[512];
    (void)::read(fd_, buf, sizeof buf);
}

int Remote::inputFd() const {
    return inputOpen_ ? STDIN_FILENO : -1;
}

void Remote::readInput() {
    char buf[512];
    const ssize_t got = ::read(STDIN_FILENO, buf, sizeof buf);
    if (got <= 0) {
        // The last line may lack its newline.
        inputOpen_ = false;
        pending_ += '\n';
    } else {
        pending_.append(buf, size_t(got));
    }
    pressLines();
}

void Remote::pressLines() {
    size_t nl;
    while ((nl = pending_.find('\n')) != std::string::npos) {
        const std::string line = pending_.substr(0, nl);
        pending_.erase(0, nl + 1);
        std::vector<uint8_t> burst;
        size_t i = 0;
        while (i < line.size()) {
            while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i])))
                ++i;
            if (i >= line.size())
                break;
            const char* begin = line.c_str() + i;
            char* end = nullptr;
            const long code = std::strtol(begin, &end, 0);
            if (end == begin || code < 0 || code > 255 ||
                (*end && !std::isspace(static_cast<unsigned char>(*end)))) {
                std::fprintf(stderr, "mirvane-stand-sim: not a code 0..255: %s\n", begin);
                break;
            }
            burst.push_back(uint8_t(code));
            i = size_t(end - line.c_str());
        }
        press(burst);
    }
}

} // namespace StandSim
