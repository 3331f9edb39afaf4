#pragma once

// The simulator's pseudo-terminals: the station's port, the controller's private line and the
// remote's receiver, and the symbolic links by which other programs find them.

#include <initializer_list>
#include <string>

namespace StandSim {

struct Options;

// One pty pair. The program keeps the slave open itself (never reading it), so the master
// stays usable while nobody else has the slave open.
struct PtyPair {
    int master = -1;
    int slave = -1;
    std::string path;

    void open();
    void close();
    bool isOpen() const { return master >= 0; }
};

// The serial toolkit puts the port it opens in exclusive use (TIOCEXCL) and ends it when it
// closes the port. A station killed with SIGKILL never does: a real port is freed all the same
// by its last close, but these pty slaves stay open here, so no later station (but root's)
// could open the pty again. Whenever a program closes one of the ptys, exclusive use ends; a
// station that still has the port keeps it by its serial lock file.
class ExclusiveUseEnder {
public:
    ExclusiveUseEnder();
    ~ExclusiveUseEnder();
    ExclusiveUseEnder(const ExclusiveUseEnder&) = delete;
    ExclusiveUseEnder& operator=(const ExclusiveUseEnder&) = delete;

    void watch(const PtyPair& p);
    int fd() const { return fd_; }
    // After poll found events: ends exclusive use on every pty given.
    void onEvents(std::initializer_list<const PtyPair*> ptys);

private:
    int fd_;
};

// A symbolic link to a pty. Its path is kept in a plain buffer, so that a signal handler may
// still remove the link.
class PtyLink {
public:
    // Where the link is made; empty: no link.
    void setPath(const std::string& path);
    // Points the link at target, replacing an older link but never anything else.
    void make(const std::string& target) const;
    void remove() const;

private:
    char path_[4096] = {};
};

// The links to the station's pty (--link) and to the remote's (--remote-link).
PtyLink& stationLink();
PtyLink& remoteLink();
void removeLinks();

// Ends the program, its links removed, on SIGTERM, SIGINT or SIGHUP and when its parent dies:
// a simulator left behind by a test that died would hold its pty forever. A write to a pty
// nobody reads (SIGPIPE) is no reason to end.
void endWithParentOrSignal();

// The three ptys the simulator runs on, open, watched for exclusive use and linked to as the
// options ask.
struct StandPtys {
    explicit StandPtys(const Options& o);

    PtyPair station; // the station's port
    PtyPair slave;   // the controller's side of the relay
    PtyPair remote;  // the remote's receiver
    ExclusiveUseEnder exclusive;
};

} // namespace StandSim
