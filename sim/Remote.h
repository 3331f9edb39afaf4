#pragma once

// The remote's receiver: a pty on which the station reads the codes of the keys pressed, from
// standard input (numbers, decimal or 0x hex; the numbers of one line go out together, as one
// burst of presses) or from the scenario.

#include <cstdint>
#include <string>
#include <vector>

namespace StandSim {

class Remote {
public:
    // fd: the master of the remote's pty.
    explicit Remote(int fd) : fd_(fd) {}

    // Sends the codes in one write and tells each ("remote 3") once all are out.
    void press(const std::vector<uint8_t>& codes);
    // Drops what came from the station: it has nothing to say to the remote.
    void drain();

    // Standard input while it is open, -1 after.
    int inputFd() const;
    // Reads standard input and presses each whole line of codes.
    void readInput();

private:
    void pressLines();

    int fd_;
    bool inputOpen_ = true;
    std::string pending_; // standard input not yet a whole line
};

} // namespace StandSim
