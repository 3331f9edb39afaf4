#include "Ptys.h"

#include "Options.h"
#include "Program.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <pty.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace StandSim {

void PtyPair::open() {
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
        fail("openpty: %s", std::strerror(errno));
    termios t{};
    tcgetattr(slave, &t);
    cfmakeraw(&t);
    tcsetattr(slave, TCSANOW, &t);
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    path = ttyname(slave);
}

void PtyPair::close() {
    if (master >= 0)
        ::close(master);
    if (slave >= 0)
        ::close(slave);
    master = slave = -1;
}

ExclusiveUseEnder::ExclusiveUseEnder() : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}

ExclusiveUseEnder::~ExclusiveUseEnder() {
    if (fd_ >= 0)
        ::close(fd_);
}

void ExclusiveUseEnder::watch(const PtyPair& p) {
    if (fd_ >= 0)
        inotify_add_watch(fd_, p.path.c_str(), IN_CLOSE_WRITE | IN_CLOSE_NOWRITE);
}

void ExclusiveUseEnder::onEvents(std::initializer_list<const PtyPair*> ptys) {
    alignas(inotify_event) char buf[4096];
    while (::read(fd_, buf, sizeof buf) > 0) {
    }
    for (const PtyPair* p : ptys)
        if (p->slave >= 0)
            ::ioctl(p->slave, TIOCNXCL);
}

void PtyLink::setPath(const std::string& path) {
    std::snprintf(path_, sizeof path_, "%s", path.c_str());
}

void PtyLink::make(const std::string& target) const {
    if (!path_[0])
        return;
    struct stat st {};
    if (lstat(path_, &st) == 0) {
        if (!S_ISLNK(st.st_mode))
            fail("%s exists and is not a symbolic link; not replacing it", path_);
        unlink(path_);
    }
    if (symlink(target.c_str(), path_) != 0)
        fail("cannot link %s to %s: %s", path_, target.c_str(), std::strerror(errno));
}

void PtyLink::remove() const {
    if (path_[0])
        unlink(path_);
}

namespace {

PtyLink stationLinkPath;
PtyLink remoteLinkPath;

void onSignal(int) {
    removeLinks();
    _exit(0);
}

} // namespace

PtyLink& stationLink() {
    return stationLinkPath;
}

PtyLink& remoteLink() {
    return remoteLinkPath;
}

void removeLinks() {
    stationLinkPath.remove();
    remoteLinkPath.remove();
}

void endWithParentOrSignal() {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    signal(SIGPIPE, SIG_IGN);
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
}

StandPtys::StandPtys(const Options& o) {
    station.open();
    slave.open();
    remote.open();
    stationLink().setPath(o.link);
    stationLink().make(station.path);
    remoteLink().setPath(o.remoteLink);
    remoteLink().make(remote.path);
    exclusive.watch(station);
    exclusive.watch(remote);
}

} // namespace StandSim
