/*
 * Drives StandLink through fake serial ports with hand-made Modbus frames, and ticks its poll and
 * time-out timers by hand so that each request, reply and time-out happens at a known point.
 * Helpers build requests and replies with CRCs for the fixed reads the link makes (routine,
 * status, result header, axle rows, pages) and for command writes. Rig ties a RegisterImage, a
 * link and two fake ports together and records each hand-over. The tests check the turn order, how
 * replies are matched to the outstanding request, what is stored or left alone, the statistics and
 * rejection counts, port opening, and the recording carried by a hand-over.
 */
#include "FakeSerialPort.h"
#include "StandLinkProbe.h"
#include "Modbus.h"
#include "RegisterImage.h"
#include "Settings.h"
#include "StandLink.h"

#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

namespace {

// Builds a frame with its CRC. The vector grows by two bytes and Modbus::appendCrc fills them from
// the first n bytes, so the CRC always covers exactly the bytes given.
QByteArray withCrc(std::vector<uint8_t> bytes) {
    const int n = static_cast<int>(bytes.size());
    bytes.resize(n + 2);
    Modbus::appendCrc(bytes.data(), n);
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()));
}

// A read-input-registers request (function 0x04) with start and count high byte first. For
// example, start 1200 becomes bytes 0x04 and 0xB0, and count 20 becomes 0x00 and 0x14.
QByteArray readRequest(uint16_t start, uint16_t count, uint8_t slave = 1) {
    return withCrc({slave, 0x04, uint8_t(start >> 8), uint8_t(start & 0xFF), uint8_t(count >> 8),
                    uint8_t(count & 0xFF)});
}

// A frame of `head` followed by the words, high byte first.
QByteArray frame(std::vector<uint8_t> head, const std::vector<uint16_t>& words) {
    for (uint16_t w : words) {
        head.push_back(uint8_t(w >> 8));
        head.push_back(uint8_t(w & 0xFF));
    }
    return withCrc(head);
}

// The byte count is two per register, so 20 registers give a count of 40 and a frame of 3 + 40 + 2
// = 45 bytes.
QByteArray readReply(const std::vector<uint16_t>& regs, uint8_t slave = 1) {
    return frame({slave, 0x04, uint8_t(regs.size() * 2)}, regs);
}

// An exception reply from slave 1: the function with its high bit set, then exception code 0x02.
QByteArray refused(uint8_t function) {
    return withCrc({1, uint8_t(function | 0x80), 0x02});
}
// The reply to a write of one register at address 0: slave 1, function 0x10, start 0, count 1.
const QByteArray CommandReply = withCrc({1, 0x10, 0, 0, 0, 1});

// The fixed reads of a turn: the routine read of 20 registers from 1200, the status read of 3 from
// 1314, and the result header of 25 from 1000.
const QByteArray RoutineRead = readRequest(1200, 20);
const QByteArray StatusRead = readRequest(1314, 3);
const QByteArray HeaderRead = readRequest(1000, 25);
// Axle a's result block starts at a * 100, so axle 3 is read as 32 registers from 300.
QByteArray axleRead(int a) {
    return readRequest(uint16_t(a * 100), 32);
}

// A routine read's 20 registers: register 1200 is the stand state, the rest as given by offset.
std::vector<uint16_t> routineWords(uint16_t status, const std::vector<std::pair<int, uint16_t>>& regs = {}) {
    // Offsets count from register 1200, so offset 2 is register 1202, and an offset must stay
    // below 20 to fit the vector.
    std::vector<uint16_t> words(20, 0);
    words[0] = status;
    for (auto [offset, value] : regs)
        words[offset] = value;
    return words;
}

QByteArray routine(uint16_t status, const std::vector<std::pair<int, uint16_t>>& regs = {}) {
    return readReply(routineWords(status, regs));
}

// Each header word carries its own register number (1000 + k), so a word stored in the wrong place
// shows up in any comparison.
std::vector<uint16_t> header() {
    std::vector<uint16_t> h(25);
    for (int k = 0; k < 25; ++k)
        h[k] = uint16_t(1000 + k);
    return h;
}

// Each axle word is a * 100 + j in the same way; for example, axle 2 word 5 is 205.
std::vector<uint16_t> axleRow(int a) {
    std::vector<uint16_t> row(32);
    for (int j = 0; j < 32; ++j)
        row[j] = uint16_t(a * 100 + j);
    return row;
}
// A block of all 0xFFFF is what the fetch takes as the first block without an axle, which ends the
// axle reads.
const std::vector<uint16_t> NoAxle(32, 0xFFFF);

// One link with a fake controller port and a fake remote, polled by hand.
struct Rig {
    // The image is declared before the link, so it exists before the link is built with a
    // reference to it and is destroyed after the link.
    RegisterImage image;
    StandLink link{image};
    FakeSerialPort port;
    FakeSerialPort ir;
    std::vector<int> handOvers; // the measured axles handed over each time
    FetchedTest handedOver;
    // An optional hook run inside the hand-over slot, so that a test can throw from it or run an
    // event loop within it.
    std::function<void()> duringHandOver;

    Rig() {
        // The fake ports are marked open directly rather than through openPorts, so no open or
        // clear is counted before a test begins. setIdle comes before any tick, and the first tick
        // sends a routine read.
        link.setPorts(&port, &ir);
        port.opened = true;
        ir.opened = true;
        link.setIdle();
        // Each hand-over stores the measured axle count and a copy of the test, then runs the
        // hook. A throw from the hook leaves this slot.
        QObject::connect(&link, &StandLink::handOver, [this](const FetchedTest& t) {
            handOvers.push_back(t.measured);
            handedOver = t;
            if (duringHandOver)
                duringHandOver();
        });
    }

    // Runs one poll tick and returns the frame it wrote, or an empty array when nothing was
    // written, for example while a request is still outstanding.
    QByteArray tick() {
        const qsizetype before = port.written.size();
        link.tmPortTimer();
        return port.written.size() > before ? port.last() : QByteArray();
    }
    // A routine read and its status read, answered.
    void turn(uint16_t status) {
        // The routine reply carries the given state, and the status read must follow it. Callers
        // pass a state below 5, or a state 5 whose test has already been fetched.
        EXPECT_EQ(tick(), RoutineRead);
        port.deliver(routine(status));
        EXPECT_EQ(tick(), StatusRead);
        port.deliver(readReply({1, 2, 3}));
    }
    // From a routine reply with state 5 to the hand-over of n axles (n + 1 axle reads, at most 9).
    void fetch(int axles) {
        // After the header reply, each axle read is written as soon as the previous reply is
        // taken, with no tick in between; that is why port.last() is checked. With 3 axles this
        // gives reads 1 to 4, the fourth answered with NoAxle; with 9 axles there are 9 reads and
        // no empty block.
        EXPECT_EQ(tick(), RoutineRead);
        port.deliver(routine(5));
        ASSERT_EQ(tick(), HeaderRead);
        port.deliver(readReply(header()));
        for (int a = 1; a <= std::min(axles + 1, 9); ++a) {
            ASSERT_EQ(port.last(), axleRead(a));
            port.deliver(readReply(a <= axles ? axleRow(a) : NoAxle));
        }
    }
};

// The fixture exposes the rig's link and controller port under short names.
class Link : public ::testing::Test {
protected:
    Rig rig;
    StandLink& link = rig.link;
    FakeSerialPort& port = rig.port;
    QByteArray tick() { return rig.tick(); }
};

} // namespace

TEST_F(Link, SilentControllerCountsOneLostReplyPerTimeOutAndDropsTheQueuedCommand) {
    EXPECT_FALSE(link.statistics().fConnect);
    // Each round sends a routine read, queues a command and fires the time-out. BadPacket rises by
    // one, the input buffer is cleared once, and IRByte falls back to 0, which shows that the
    // queued command was dropped.
    for (int second = 1; second <= 3; ++second) {
        EXPECT_EQ(tick(), RoutineRead);
        EXPECT_TRUE(link.tmTimeOut.isActive());
        EXPECT_TRUE(tick().isEmpty()); // one request outstanding at a time
        link.queueCommand(4);
        const int clears = port.inputClears;
        link.tmTimeOutTimer();
        EXPECT_EQ(link.statistics().BadPacket, second);
        EXPECT_FALSE(link.statistics().fConnect);
        EXPECT_EQ(link.poll().IRByte, 0);
        EXPECT_EQ(link.poll().State, 1);
        EXPECT_FALSE(link.tmTimeOut.isActive());
        EXPECT_EQ(port.inputClears, clears + 1);
    }
    // The count wraps in 16 bits.
    StandLinkProbe(link).statistics().BadPacket = 65535;
    tick();
    // One more lost reply takes the counter from 65535 to 0.
    link.tmTimeOutTimer();
    EXPECT_EQ(link.statistics().BadPacket, 0);
}

TEST_F(Link, ClosedPortShowsAsLostRepliesAndEachTimeOutTriesToReopenIt) {
    // With the port closed and unable to open, the tick writes nothing, yet it moves to state 2
    // and arms the time-out, so a closed port counts as a lost reply. The time-out tries one open,
    // and the buffers are cleared only after an open succeeds.
    port.opened = false;
    port.openSucceeds = false;
    const qsizetype written = port.written.size();
    tick();
    EXPECT_EQ(link.poll().State, 2);
    EXPECT_TRUE(link.tmTimeOut.isActive());
    EXPECT_EQ(port.written.size(), written);
    link.tmTimeOutTimer();
    EXPECT_EQ(port.openCalls, 1);
    EXPECT_EQ(port.inputClears, 0);
    EXPECT_EQ(link.statistics().BadPacket, 1);

    // Once opening works, the next time-out opens the port and clears both buffers once, and the
    // following tick sends the routine read again.
    port.openSucceeds = true;
    tick();
    link.tmTimeOutTimer();
    EXPECT_EQ(port.openCalls, 2);
    EXPECT_EQ(port.inputClears, 1);
    EXPECT_EQ(port.outputClears, 1);
    EXPECT_EQ(tick(), RoutineRead);
}

TEST_F(Link, RequestSentWhileTheReopeningAsksForAPortKeepsItsTimeOut) {
    port.opened = false;
    // The port is closed, so this tick only arms the time-out.
    tick();
    // The port-choice dialog runs an event loop in which the poll tick goes on.
    port.whileOpening = [&] { tick(); };
    // The tick run inside the open call starts a new wait. When the time-out handler returns, that
    // wait must still be in state 2 with its own timer running.
    link.tmTimeOutTimer();
    EXPECT_EQ(link.poll().State, 2);
    EXPECT_TRUE(link.tmTimeOut.isActive());
}

TEST_F(Link, CommandWaitsForTheEndOfTheTurnAndOnlyTheLatestIsWritten) {
    EXPECT_EQ(tick(), RoutineRead);
    link.queueCommand(1); // chosen while the routine read is outstanding
    port.deliver(routine(0));
    // The status read still comes before the queued command: a command is written only at an idle
    // tick.
    EXPECT_EQ(tick(), StatusRead);
    link.queueCommand(39); // a second command in the same turn replaces the first
    port.deliver(readReply({0, 0, 0}));
    // The frame is a write of one register at address 0 that holds only the second command. While
    // its reply is awaited, IRByte is 0 and the state is 3.
    EXPECT_EQ(tick(), QByteArray::fromHex("0110000000010200 27 E64A"));
    EXPECT_EQ(link.poll().IRByte, 0);
    EXPECT_EQ(link.poll().State, 3);
    // The command reply returns the cycle to state 1, so the next tick starts a new turn.
    port.deliver(CommandReply);
    EXPECT_EQ(link.poll().State, 1);
    EXPECT_EQ(tick(), RoutineRead);

    // The slave address of the settings goes into every request.
    Rig other;
    Settings s;
    s.Address = 0x11;
    // openPorts takes the slave address from the settings. The ports it opens are the second rig's
    // fakes.
    other.link.openPorts(s);
    other.link.queueCommand(1);
    // The frame starts with 0x11; the rest is the write of command 1.
    EXPECT_EQ(other.tick(), withCrc({0x11, 0x10, 0, 0, 0, 1, 2, 0, 1}));
}

TEST_F(Link, PageReadGoesBeforeAQueuedCommand) {
    // Words 500 to 515, so page word 5 holds 500 and page word 20 holds 515.
    std::vector<uint16_t> words(16);
    for (int i = 0; i < 16; ++i)
        words[i] = uint16_t(500 + i);

    enum class Answer { Reply, Refused, None };
    struct Case {
        Answer answer;
        uint16_t pageStatus;
        uint16_t word5;
    };
    // A reply stores the words and sets PageStatus back to 1. A refusal also sets it to 1 but
    // stores nothing. A time-out leaves PageStatus at 3 and stores nothing.
    for (const Case& c :
         {Case{Answer::Reply, 1, 500}, Case{Answer::Refused, 1, 0}, Case{Answer::None, 3, 0}}) {
        Rig r;
        // Page 3 covers words 5 to 20, 16 registers. Its read goes to 305, which is 3 * 100 + 5,
        // as the request below expects.
        r.image.Pages[3] = {5, 20, 16, nullptr};
        StandLinkProbe(r.link).poll().PageStatus = 1;
        // The command is queued before the page is asked for, so the page read going first shows
        // that pages take precedence over commands regardless of order.
        r.link.queueCommand(4);
        r.link.requestPage(3);
        EXPECT_EQ(r.link.poll().PageStatus, 1); // until the tick sends the read
        EXPECT_EQ(r.tick(), readRequest(305, 16));
        EXPECT_EQ(r.link.poll().PageStatus, 2);
        EXPECT_FALSE(r.link.poll().fRequest);
        if (c.answer == Answer::Reply)
            r.port.deliver(readReply(words));
        else if (c.answer == Answer::Refused)
            r.port.deliver(refused(0x04));
        else
            r.link.tmTimeOutTimer();
        EXPECT_EQ(r.link.poll().PageStatus, c.pageStatus) << int(c.answer);
        EXPECT_EQ(r.image.word(3, 5), c.word5) << int(c.answer);
        // The last word of the page, 515, appears only when the reply was stored.
        EXPECT_EQ(r.image.word(3, 20), c.word5 ? 515 : 0) << int(c.answer);
        EXPECT_EQ(r.link.poll().State, 1);
        // The command is written at the next idle tick, unless the time-out dropped it.
        EXPECT_EQ(r.tick(), c.answer == Answer::None ? RoutineRead : withCrc({1, 0x10, 0, 0, 0, 1, 2, 0, 4}))
            << int(c.answer);
    }
}

TEST_F(Link, FinishedTestIsFetchedOnceInPlaceOfTheStatusRead) {
    struct Case {
        int axles;
        int axleReads;
    };
    // n axles take n + 1 reads, capped at 9: 0 axles give 1 read, 3 give 4, and 9 give 9.
    for (const Case& c : {Case{0, 1}, Case{3, 4}, Case{9, 9}}) {
        Rig r;
        // A turn with state 0 comes first, so that the state-5 reply below is a new test.
        r.turn(0);
        r.fetch(c.axles);
        ASSERT_EQ(r.handOvers, std::vector<int>{c.axles}) << c.axles;
        // The hand-over takes the count from the first block without an axle and leaves it there.
        EXPECT_EQ(r.link.poll().CurrentAxle, c.axles);
        for (int k = 0; k < 25; ++k)
            EXPECT_EQ(r.handedOver.header[k], 1000 + k);
        for (int a = 1; a <= 9; ++a)
            for (int j = 0; j < 32; ++j)
                ASSERT_EQ(r.handedOver.blocks[size_t(a - 1)][size_t(j)], a <= c.axles ? a * 100 + j : 0xFFFF)
                    << c.axles << " axle " << a << " word " << j;
        int reads = 0;
        for (const QByteArray& w : r.port.written)
            for (int a = 1; a <= 9; ++a)
                reads += w == axleRead(a);
        EXPECT_EQ(reads, c.axleReads) << c.axles;
        // FinalOKData and AxleOkData are indexed from 1. FinalOKData[k] is header word k - 1, so
        // [1] is 1000 and [25] is 1024. AxleOkData[a][j] is word j - 1 of axle a; for example,
        // [2][1] is 200.
        for (int k = 1; k <= 25; ++k)
            EXPECT_EQ(r.link.fetch().FinalOKData[k], 999 + k);
        for (int a = 1; a <= 9; ++a)
            for (int j = 1; j <= 32; ++j)
                ASSERT_EQ(r.link.fetch().AxleOkData[a][j], a <= c.axles ? a * 100 + j - 1 : 0xFFFF)
                    << c.axles << " axle " << a << " word " << j;
        EXPECT_EQ(r.link.poll().State, 1);
        EXPECT_FALSE(r.link.tmTimeOut.isActive());

        // The controller still reports the test: the routine poll goes on, no second fetch.
        EXPECT_EQ(r.tick(), RoutineRead);
        r.port.deliver(routine(5));
        EXPECT_EQ(r.tick(), StatusRead);
        r.port.deliver(readReply({0, 0, 0}));
        // Once it falls below 5 the next finished test is fetched again.
        r.turn(1);
        // The state falling to 1 has brought CurrentAxle back from the last hand-over's count to
        // 0.
        EXPECT_EQ(r.link.poll().CurrentAxle, 0);
        r.fetch(1);
        EXPECT_EQ(r.handOvers.size(), 2u);
    }
}

TEST_F(Link, AbandonedFetchIsTriedAgainAtMostThreeTimesWhileTheTestIsReported) {
    // Each way a fetch can break: a refused or a lost reply, to the header or an axle read.
    enum class Break { RefuseHeader, LoseHeader, RefuseAxle2, LoseAxle1 };
    for (Break b : {Break::RefuseHeader, Break::LoseHeader, Break::RefuseAxle2, Break::LoseAxle1}) {
        Rig r;
        // Each of three attempts is broken in the same way, and each leaves the cycle in state 1
        // with the time-out stopped.
        for (int attempt = 1; attempt <= 3; ++attempt) {
            EXPECT_EQ(r.tick(), RoutineRead);
            r.port.deliver(routine(5));
            ASSERT_EQ(r.tick(), HeaderRead) << int(b) << " attempt " << attempt;
            if (b == Break::RefuseHeader) {
                r.port.deliver(refused(0x04));
            } else if (b == Break::LoseHeader) {
                r.link.tmTimeOutTimer();
            } else {
                r.port.deliver(readReply(header()));
                if (b == Break::RefuseAxle2) {
                    // Axle 1 is answered and the axle 2 read is refused.
                    r.port.deliver(readReply(axleRow(1)));
                    r.port.deliver(refused(0x04));
                } else {
                    // The header is answered and the axle 1 read times out.
                    r.link.tmTimeOutTimer();
                }
            }
            EXPECT_EQ(r.link.poll().State, 1) << int(b);
            EXPECT_FALSE(r.link.tmTimeOut.isActive()) << int(b);
        }
        EXPECT_TRUE(r.handOvers.empty());
        // The fourth time the stand state 5 comes, the turn goes on with the status read.
        EXPECT_EQ(r.tick(), RoutineRead);
        r.port.deliver(routine(5));
        EXPECT_EQ(r.tick(), StatusRead) << int(b);
        r.port.deliver(readReply({0, 0, 0}));
        // A new test (the state fell below 5 in between) gets its three attempts again.
        r.turn(2);
        r.fetch(2);
        EXPECT_EQ(r.handOvers, std::vector<int>{2}) << int(b);
    }
}

TEST_F(Link, CycleIsIdleAfterTheHandOverWhateverItDoes) {
    enum class Way { Throws, ThrowsUnknown, RunsADialog };
    // Whether the hand-over slot throws a standard exception, throws a non-standard value or runs
    // a nested event loop, the link must end in state 1 with the time-out stopped, for both 2 and
    // 9 axles.
    for (int axles : {2, 9}) {
        for (Way way : {Way::Throws, Way::ThrowsUnknown, Way::RunsADialog}) {
            Rig r;
            qsizetype writtenDuring = -1;
            r.duringHandOver = [&] {
                if (way == Way::Throws)
                    throw std::runtime_error("disk full");
                if (way == Way::ThrowsUnknown)
                    throw 42;
                // A message box: its event loop delivers ticks, time-outs and stray bytes.
                const qsizetype before = r.port.written.size();
                // The nested loop runs for 150 ms. At 30 ms a stray axle reply arrives that
                // answers no request.
                QEventLoop loop;
                QTimer::singleShot(30, [&] { r.port.deliver(readReply(axleRow(7))); });
                QTimer::singleShot(150, &loop, &QEventLoop::quit);
                loop.exec();
                writtenDuring = r.port.written.size() - before;
            };
            r.turn(0);
            r.fetch(axles);
            EXPECT_EQ(r.handOvers.size(), 1u);
            EXPECT_EQ(r.link.poll().State, 1);
            EXPECT_FALSE(r.link.tmTimeOut.isActive());
            if (way == Way::RunsADialog) {
                // Nothing is written during the nested loop. The fetched axle 3 word keeps its
                // value, 300 with 9 axles and 0xFFFF with 2, despite the stray row-7 reply.
                EXPECT_EQ(writtenDuring, 0) << axles;
                EXPECT_EQ(r.link.fetch().AxleOkData[3][1], axles >= 3 ? 300 : 0xFFFF);
            }
            EXPECT_EQ(r.tick(), RoutineRead) << axles << " " << int(way);
        }
    }
}

TEST_F(Link, ReplyIsGatheredFromPiecesUpToTheBufferRules) {
    // The routine reply has 45 bytes: 3 + 40 + 2.
    const QByteArray reply = routine(0, {{2, 7}});
    ASSERT_EQ(reply.size(), 45);
    // 140 bytes of garbage, more than the 127-byte buffer can hold at once.
    const QByteArray junk(140, '\x55');
    struct Case {
        const char* name;
        std::vector<QByteArray> pieces;
        bool accepted;
        int inCountAfter;
    };
    const Case cases[] = {
        {"10, 20 and 15 bytes", {reply.left(10), reply.mid(10, 20), reply.mid(30)}, true, 0},
        {"first two pieces only", {reply.left(10), reply.mid(10, 20)}, false, 30},
        {"after a 140-byte heap of garbage", {junk.left(100), junk.mid(100), reply}, true, 0},
        {"behind 100 bytes of garbage in its first piece", {junk.left(100) + reply.left(20), reply.mid(20)}, true, 0},
        {"a single piece of 128 bytes", {QByteArray(128, '\x02')}, false, 0},
        {"a reply of 127 bytes from two pieces", {}, true, 0},
    };
    for (const Case& c : cases) {
        Rig r;
        std::vector<QByteArray> pieces = c.pieces;
        // The last case builds its pieces from a page read instead.
        if (pieces.empty()) {
            // A page of 61 registers: the longest window the profile accepts.
            r.image.Pages[1] = {0, 60, 61, nullptr};
            r.link.requestPage(1);
            const QByteArray page = readReply(std::vector<uint16_t>(61, 9));
            ASSERT_EQ(page.size(), 127);
            pieces = {page.left(100), page.mid(100)};
        }
        // The tick sends the routine read, or the page read in the last case, and the recorded
        // state is the one that waits for the reply.
        r.tick();
        const int state = r.link.poll().State;
        for (const QByteArray& p : pieces) {
            r.port.deliver(p);
            EXPECT_LE(r.link.line().InCount, 127) << c.name;
        }
        // An accepted reply moves the state, sets fConnect, empties the buffer and stops the
        // time-out. The 128-byte piece is thrown away (InCount 0), while the first two pieces of a
        // reply stay buffered (30 bytes) to wait for the rest.
        EXPECT_EQ(r.link.poll().State != state, c.accepted) << c.name;
        EXPECT_EQ(r.link.statistics().fConnect, c.accepted) << c.name;
        EXPECT_EQ(r.link.line().InCount, c.inCountAfter) << c.name;
        EXPECT_EQ(r.link.tmTimeOut.isActive(), !c.accepted) << c.name;
    }
    // A long burst is taken a piece at a time: the buffer never holds more than it can.
    tick();
    port.deliver(QByteArray(20, '\x01'));
    // All 500 bytes of one delivery are taken from the port, while the buffer never holds more
    // than 127.
    port.deliver(QByteArray(200, '\x02') + QByteArray(300, '\x01'));
    EXPECT_LE(link.line().InCount, 127);
    EXPECT_TRUE(port.input.isEmpty());
    port.deliver(QByteArray(10, '\x00') + reply);
    // The ten leading zero bytes are passed over. The reply stores offset 2 as HReg[2] = 7 and
    // leads to the status read.
    EXPECT_EQ(link.poll().State, StandLink::StatusDue);
    EXPECT_EQ(link.live().HReg[2], 7);
}

namespace {

// What the link has stored from replies: none of it may change for a frame that is no reply.
struct Stored {
    int32_t Status;
    std::array<uint16_t, 12> HReg;
    QString TextSt;
    uint16_t CycleLeft, CycleRight, Sensor;
    std::array<uint16_t, 26> FinalOKData;
    std::array<std::array<uint16_t, 33>, 10> AxleOkData;
    std::vector<uint16_t> page3;

    // Copies every value that a reply could write, plus page 3's words 5 to 20. The defaulted
    // operator== compares all of them, so any change at all makes two snapshots differ.
    explicit Stored(const Rig& r)
        : Status(r.link.live().Status), HReg(r.link.live().HReg), TextSt(r.link.live().TextSt), CycleLeft(r.link.live().CycleLeft),
          CycleRight(r.link.live().CycleRight), Sensor(r.link.live().Sensor),
          FinalOKData(r.link.fetch().FinalOKData), AxleOkData(r.link.fetch().AxleOkData) {
        for (uint16_t a = 5; a <= 20; ++a)
            page3.push_back(r.image.word(3, a));
    }
    bool operator==(const Stored&) const = default;
};

// The same page words as in the page-read test: 500 to 515.
std::vector<uint16_t> pageWords() {
    std::vector<uint16_t> words(16);
    for (int i = 0; i < 16; ++i)
        words[i] = uint16_t(500 + i);
    return words;
}

// Each read the cycle makes, brought to the point where its reply is awaited.
struct ReadCase {
    const char* name;
    // ask brings a fresh rig to the point where the read has been written and its reply is
    // awaited; stored checks that the right reply's words landed where they belong.
    std::function<void(Rig&)> ask;
    std::vector<uint16_t> words; // the right reply
    StandLink::PollState waiting;
    StandLink::PollState after; // once the right reply is stored
    std::function<bool(const Rig&)> stored;
};

// Worked values per read. The header reply ends in 1024 and is followed by the axle 1 read. Axle
// 1's row ends in 131, which is 100 + 31, and is followed by the axle 2 read. The page reply puts
// 500 and 515 at words 5 and 20 and sets PageStatus back to 1.
const ReadCase Reads[] = {
    {"routine read", [](Rig& r) { r.tick(); }, routineWords(3, {{2, 700}}), StandLink::WaitingForRoutine, StandLink::StatusDue,
     [](const Rig& r) { return r.link.live().Status == 3 && r.link.live().HReg[2] == 700 && r.link.statistics().tFPS == 1; }},
    {"status read",
     [](Rig& r) {
         r.tick();
         r.port.deliver(routine(1));
         r.tick();
     },
     {11, 12, 13}, StandLink::WaitingForStatus, StandLink::Idle,
     [](const Rig& r) { return r.link.live().CycleLeft == 11 && r.link.live().Sensor == 13; }},
    {"result header read",
     [](Rig& r) {
         r.tick();
         // State 5 makes the next tick send the header read instead of the status read.
         r.port.deliver(routine(5));
         r.tick();
     },
     header(), StandLink::WaitingForHeader, StandLink::WaitingForAxle,
     [](const Rig& r) { return r.link.fetch().FinalOKData[25] == 1024 && r.port.last() == axleRead(1); }},
    {"axle result read",
     [](Rig& r) {
         r.tick();
         r.port.deliver(routine(5));
         r.tick();
         r.port.deliver(readReply(header()));
     },
     axleRow(1), StandLink::WaitingForAxle, StandLink::WaitingForAxle,
     [](const Rig& r) { return r.link.fetch().AxleOkData[1][32] == 131 && r.port.last() == axleRead(2); }},
    {"page read",
     [](Rig& r) {
         r.image.Pages[3] = {5, 20, 16, nullptr};
         r.link.requestPage(3);
         r.tick();
     },
     pageWords(), StandLink::WaitingForPage, StandLink::Idle,
     [](const Rig& r) { return r.image.word(3, 5) == 500 && r.image.word(3, 20) == 515 && r.link.poll().PageStatus == 1; }},
};

} // namespace

TEST(ReplyValidation, AReadCountsOnlyWhenItsReplyAnswersTheRequest) {
    enum Outcome { Reply, Refused, NoReply };
    struct Frame {
        const char* name;
        std::function<QByteArray(const QByteArray& request, const std::vector<uint16_t>& words)> bytes;
        Outcome outcome;
    };
    // less and more give the right words with one register removed from, or added to, the end.
    auto less = [](std::vector<uint16_t> w) {
        w.pop_back();
        return w;
    };
    auto more = [](std::vector<uint16_t> w) {
        w.push_back(0xBEEF);
        return w;
    };
    // Frames whose address, function, register count or byte count do not fit the outstanding read
    // are not replies. An exception counts only when it comes from our slave and names function
    // 0x04. Bytes before a fitting frame, including an echo of the request, are skipped.
    const Frame frames[] = {
        {"right", [](const QByteArray&, auto& w) { return readReply(w); }, Reply},
        {"one register short", [&](const QByteArray&, auto& w) { return readReply(less(w)); }, NoReply},
        {"one register long", [&](const QByteArray&, auto& w) { return readReply(more(w)); }, NoReply},
        {"a single register", [](const QByteArray&, auto& w) { return readReply({w[0]}); }, NoReply},
        {"count right, a register missing",
         [&](const QByteArray&, auto& w) { return frame({1, 0x04, uint8_t(w.size() * 2)}, less(w)); }, NoReply},
        {"other slave address", [](const QByteArray&, auto& w) { return readReply(w, 2); }, NoReply},
        {"other function", [](const QByteArray&, auto& w) { return frame({1, 0x03, uint8_t(w.size() * 2)}, w); },
         NoReply},
        {"exception", [](const QByteArray&, auto&) { return refused(0x04); }, Refused},
        {"exception to another function", [](const QByteArray&, auto&) { return refused(0x03); }, NoReply},
        {"exception from another slave", [](const QByteArray&, auto&) { return withCrc({2, 0x84, 0x02}); },
         NoReply},
        {"echo of the request", [](const QByteArray& req, auto&) { return req; }, NoReply},
        {"echo, then the reply", [](const QByteArray& req, auto& w) { return req + readReply(w); }, Reply},
        {"echo, then an exception", [](const QByteArray& req, auto&) { return req + refused(0x04); }, Refused},
        {"one noise byte, then the reply", [](const QByteArray&, auto& w) { return QByteArray(1, '\xFF') + readReply(w); },
         Reply},
        {"our address as noise, then the reply",
         [](const QByteArray&, auto& w) { return QByteArray("\x01\x01\x04", 3) + readReply(w); }, Reply},
        {"echo, noise, then the reply",
         [](const QByteArray& req, auto& w) { return req + QByteArray("\x00\x01", 2) + readReply(w); }, Reply},
        {"another slave's reply, then ours",
         [](const QByteArray&, auto& w) { return readReply(w, 2) + readReply(w); }, Reply},
        {"a short reply, then the right one", [&](const QByteArray&, auto& w) { return readReply(less(w)) + readReply(w); },
         Reply},
        {"the reply twice in one piece", [](const QByteArray&, auto& w) { return readReply(w) + readReply(w); }, Reply},
    };
    for (const ReadCase& read : Reads) {
        for (const Frame& f : frames) {
            const std::string name = std::string(read.name) + ": " + f.name;
            Rig r;
            read.ask(r);
            ASSERT_EQ(r.link.poll().State, read.waiting) << name;
            const QByteArray request = r.port.last();
            StandLinkProbe(r.link).statistics().fConnect = false; // as after a lost reply: only an answer sets it
            const Stored before(r);
            // The reply counter and the number of written frames are saved, to show that a
            // non-reply moves neither.
            const uint16_t replies = r.link.statistics().tFPS;
            const qsizetype sent = r.port.written.size();
            r.port.deliver(f.bytes(request, read.words));
            // Whatever the frame, every delivered byte is taken from the port.
            EXPECT_TRUE(r.port.input.isEmpty()) << name;
            if (f.outcome == Reply) {
                EXPECT_EQ(r.link.poll().State, read.after) << name;
                EXPECT_TRUE(read.stored(r)) << name;
                EXPECT_TRUE(r.link.statistics().fConnect) << name;
                continue;
            }
            if (f.outcome == Refused) {
                // Refused: an answer, with nothing stored from it.
                EXPECT_TRUE(r.link.statistics().fConnect) << name;
                // A refusal still moves the cycle past the wait.
                EXPECT_NE(r.link.poll().State, read.waiting) << name;
                EXPECT_TRUE(Stored(r) == before) << name;
                continue;
            }
            // No reply: nothing stored, nothing moved, the time-out runs on and counts it lost.
            EXPECT_TRUE(Stored(r) == before) << name;
            EXPECT_EQ(r.link.poll().State, read.waiting) << name;
            EXPECT_FALSE(r.link.statistics().fConnect) << name;
            // No new request is written until the time-out fires.
            EXPECT_EQ(r.port.written.size(), sent) << name;
            EXPECT_EQ(r.link.statistics().tFPS, replies) << name;
            EXPECT_EQ(r.link.statistics().BadPacket, 0) << name;
            EXPECT_TRUE(r.link.tmTimeOut.isActive()) << name;
            r.link.tmTimeOutTimer();
            EXPECT_EQ(r.link.statistics().BadPacket, 1) << name;
            EXPECT_TRUE(Stored(r) == before) << name;
        }
    }
}

TEST(ReplyValidation, TheCommandWritesReplyRepeatsAddressStartAndCount) {
    struct Case {
        const char* name;
        QByteArray bytes;
        bool answered;
    };
    // The expected write for command 5: one register at address 0, two data bytes, value 5.
    const QByteArray request = withCrc({1, 0x10, 0, 0, 0, 1, 2, 0, 5});
    // The reply must repeat slave 1, function 0x10, start 0 and count 1. An exception counts only
    // when it is to function 0x10, that is 0x90.
    const Case cases[] = {
        {"right", CommandReply, true},
        {"exception", withCrc({1, 0x90, 0x04}), true},
        {"echo, then the reply", request + CommandReply, true},
        {"noise, then the reply", QByteArray("\x01\x10\x00", 3) + CommandReply, true},
        {"echo alone", request, false},
        {"other start", withCrc({1, 0x10, 0, 1, 0, 1}), false},
        {"other count", withCrc({1, 0x10, 0, 0, 0, 2}), false},
        {"other slave address", withCrc({2, 0x10, 0, 0, 0, 1}), false},
        {"a read reply", readReply({1}), false},
        {"an exception to a read", refused(0x04), false},
    };
    for (const Case& c : cases) {
        Rig r;
        r.link.queueCommand(5);
        ASSERT_EQ(r.tick(), request);
        r.port.deliver(c.bytes);
        // An answer returns the cycle to Idle with the time-out stopped; anything else leaves it
        // waiting for the command reply.
        EXPECT_EQ(r.link.poll().State, c.answered ? StandLink::Idle : StandLink::WaitingForCommand) << c.name;
        EXPECT_EQ(r.link.statistics().fConnect, c.answered) << c.name;
        EXPECT_EQ(r.link.tmTimeOut.isActive(), !c.answered) << c.name;
    }
}

TEST(ReplyValidation, APageReplyGoesToThePageThatWasAskedFor) {
    Rig r;
    r.image.Pages[3] = {5, 20, 16, nullptr};
    r.image.Pages[4] = {0, 15, 16, nullptr};
    r.link.requestPage(3);
    // 305 is 3 * 100 + 5, the start of page 3.
    EXPECT_EQ(r.tick(), readRequest(305, 16));
    // A second client names another page while the first read is outstanding.
    r.link.requestPage(4);
    // The reply answers the page 3 read, so it goes to page 3, and page 4 stays untouched.
    r.port.deliver(readReply(pageWords()));
    EXPECT_EQ(r.image.word(3, 5), 500);
    EXPECT_EQ(r.image.word(4, 0), 0);
    // Page 4's read follows at the next tick, at 400 = 4 * 100 + 0.
    EXPECT_EQ(r.tick(), readRequest(400, 16));
}

TEST_F(Link, RoutineAndStatusRepliesFillTheLiveValues) {
    int repaints = 0;
    // Counts repaint signals: one per routine reply and one per status reply.
    QObject::connect(&link, &StandLink::repaintBoard, [&] { ++repaints; });
    tick();
    port.deliver(routine(0xFFFF, {{2, 25},
                                  {3, 125},
                                  {4, 0xFFFF},
                                  {5, 0x8000},
                                  {9, 3},
                                  {10, 0x00C0},
                                  {11, 0x00C1},
                                  {15, 0xE0FF},
                                  {19, 0x0031}}));
    EXPECT_EQ(link.live().Status, 65535); // unsigned, never -1
    EXPECT_EQ(link.live().HReg[4], 0xFFFF);
    EXPECT_EQ(link.live().HReg[5], 0x8000);
    EXPECT_EQ(link.live().HReg[9], 3);
    EXPECT_EQ(link.live().HReg[10], 0x00C0);
    EXPECT_EQ(link.live().HReg[11], 0x00C1);
    // Zero bytes are skipped wherever they stand; the rest is the Cyrillic code page.
    EXPECT_EQ(link.live().TextSt, QStringLiteral("АБая1"));
    // LeftV comes from offset 2 and RightV from offset 3: 25 gives 2 and 125 gives 8.
    EXPECT_EQ(link.live().LeftV, 2);
    EXPECT_EQ(link.live().RightV, 8);
    EXPECT_EQ(link.statistics().tFPS, 1);
    EXPECT_EQ(repaints, 1);
    EXPECT_TRUE(link.statistics().fConnect);
    EXPECT_EQ(tick(), StatusRead);
    port.deliver(readReply({11, 12, 0x8001}));
    EXPECT_EQ(link.live().CycleLeft, 11);
    EXPECT_EQ(link.live().CycleRight, 12);
    EXPECT_EQ(link.live().Sensor, 0x8001);
    EXPECT_EQ(repaints, 2);
    EXPECT_EQ(link.poll().State, 1);

    // Bar levels round exact halves to the even neighbour.
    struct Level {
        uint16_t value;
        uint16_t level;
    };
    // The expected levels are value times 0.06, with halves going to even: 24 gives 1.44, so 1; 25
    // gives 1.5, so 2; 75 gives 4.5, so 4; 125 gives 7.5, so 8; and 65535 gives 3932.1, so 3932.
    for (const Level& l : {Level{24, 1}, Level{25, 2}, Level{75, 4}, Level{125, 8}, Level{26, 2},
                           Level{1000, 60}, Level{65535, 3932}}) {
        tick();
        port.deliver(routine(0, {{2, l.value}, {3, l.value}}));
        EXPECT_EQ(link.live().LeftV, l.level) << l.value;
        EXPECT_EQ(link.live().RightV, l.level) << l.value;
        tick();
        port.deliver(readReply({0, 0, 0}));
    }
}

TEST_F(Link, RefusedRoutineAndStatusReadsKeepTheValuesButCountAsAnswers) {
    // A full turn stores values first; HReg[2] and tFPS are then changed by hand.
    tick();
    port.deliver(routine(3, {{2, 100}, {10, 0x4142}}));
    tick();
    port.deliver(readReply({5, 6, 7}));
    StandLinkProbe(link).live().HReg[2] = 125; // the bar level is worked out again from what is kept
    StandLinkProbe(link).statistics().tFPS = 0;

    tick();
    // After a refused routine read, the state and text are kept, LeftV is worked out again from
    // the changed 125, giving 8, and tFPS counts the refusal.
    port.deliver(refused(0x04));
    EXPECT_EQ(link.live().Status, 3);
    EXPECT_EQ(link.live().TextSt, QStringLiteral("AB"));
    EXPECT_EQ(link.live().LeftV, 8);
    EXPECT_EQ(link.statistics().tFPS, 1);
    EXPECT_TRUE(link.statistics().fConnect);
    EXPECT_EQ(tick(), StatusRead);
    port.deliver(refused(0x04));
    EXPECT_EQ(link.live().CycleLeft, 5);
    EXPECT_EQ(link.live().Sensor, 7);
    EXPECT_EQ(link.poll().State, 1);
    // A reply with nothing outstanding only tells that the controller is there.
    StandLinkProbe(link).statistics().fConnect = false;
    // The timer is started by hand with no request outstanding.
    link.tmTimeOut.start();
    port.deliver(readReply({1, 2, 3}));
    EXPECT_TRUE(link.statistics().fConnect);
    EXPECT_FALSE(link.tmTimeOut.isActive());
    EXPECT_EQ(link.poll().State, 1);
    EXPECT_EQ(link.live().CycleLeft, 5);
}

TEST_F(Link, RemoteTakesEveryWaitingCodeAndTheLatestWins) {
    struct Case {
        const char* name;
        QByteArray burst;
        uint8_t slot;
    };
    // The latest byte of a burst wins, 0 included, and all 300 bytes of a held key are read.
    const Case cases[] = {
        {"one code", QByteArray("\x22", 1), 0x22},
        {"two codes at once", QByteArray("\x05\x06", 2), 0x06},
        {"a code, then 0", QByteArray("\x05\x00", 2), 0},
        {"0, then a code", QByteArray("\x00\x07", 2), 0x07},
        {"a held key", QByteArray(300, '\x04'), 0x04},
    };
    for (const Case& c : cases) {
        Rig r;
        // Each expected slot is the remote code, which shows that the code replaces the queued
        // 0x11.
        r.link.queueCommand(0x11); // a code not written yet
        r.ir.deliver(c.burst);
        EXPECT_EQ(r.link.poll().IRByte, c.slot) << c.name;
        EXPECT_TRUE(r.ir.input.isEmpty()) << c.name;
    }
    // An event with nothing waiting changes nothing; the next press is not one behind.
    rig.ir.deliver(QByteArray("\x05\x06", 2));
    // An empty delivery leaves IRByte at 6.
    rig.ir.deliver(QByteArray());
    EXPECT_EQ(link.poll().IRByte, 6);
    // The remote code is written as the next command.
    EXPECT_EQ(tick(), withCrc({1, 0x10, 0, 0, 0, 1, 2, 0, 6}));
    rig.ir.deliver(QByteArray(1, '\x07'));
    EXPECT_EQ(link.poll().IRByte, 7);
}

TEST(LinkPorts, StartUpOpensTheControllerPortThenTheRemote) {
    struct Case {
        bool mainOpens;
        bool irEnabled;
        bool irOpens;
        bool result;
        int irOpenCalls;
        int irClears;
    };
    // The cases: the controller opens and the remote is disabled; both open; the remote fails to
    // open; and the controller fails, so the remote is never tried.
    const Case cases[] = {
        {true, false, true, true, 0, 0},
        {true, true, true, true, 1, 1},
        {true, true, false, true, 1, 0},
        {false, true, true, false, 0, 0},
    };
    for (const Case& c : cases) {
        RegisterImage image;
        StandLink link(image);
        FakeSerialPort ctrl, ir;
        link.setPorts(&ctrl, &ir);
        ctrl.openSucceeds = c.mainOpens;
        ir.openSucceeds = c.irOpens;
        // InCount is set to 9 to show that openPorts empties it only after the controller port
        // opens.
        StandLinkProbe(link).line().InCount = 9;
        Settings s;
        s.ComNumber = 0x10003; // applied as a 16-bit number
        s.PortName = QStringLiteral("/dev/pts/9");
        s.Baud = 115200;
        s.IREnabled = c.irEnabled;
        s.IRComNumber = 4;
        s.IRBaud = 1200;
        EXPECT_EQ(link.openPorts(s), c.result);
        // 0x10003 is 65539, and its low 16 bits give 3.
        EXPECT_EQ(ctrl.number, 3);
        EXPECT_EQ(ctrl.name, QStringLiteral("/dev/pts/9"));
        EXPECT_EQ(ctrl.baud, 115200);
        EXPECT_EQ(ctrl.isOpen(), c.mainOpens);
        // Both controller buffers are cleared once, and only when the open succeeds.
        EXPECT_EQ(ctrl.inputClears, c.mainOpens ? 1 : 0);
        EXPECT_EQ(ctrl.outputClears, c.mainOpens ? 1 : 0);
        EXPECT_EQ(link.line().InCount, c.mainOpens ? 0 : 9);
        EXPECT_EQ(ir.openCalls, c.irOpenCalls);
        EXPECT_EQ(ir.inputClears, c.irClears);
        if (c.irOpenCalls) {
            EXPECT_EQ(ir.number, 4);
            EXPECT_EQ(ir.baud, 1200);
        }
    }
}

// The framer on bytes alone: what starts with the reply to a request, what may still become it,
// and why anything else is not it.
TEST(ReplyFrameCheck, TellsTheReplyFromEverythingElseByName) {
    using ReplyFrame::Rejection;
    const QByteArray read = readRequest(1314, 3); // with its CRC
    const QByteArray command = withCrc({1, 0x10, 0, 0, 0, 1, 2, 0, 4});
    const QByteArray reply = readReply({7, 8, 9});
    // Flips the lowest bit of the last CRC byte.
    QByteArray badCrc = reply;
    badCrc[badCrc.size() - 1] = char(badCrc.back() ^ 0x01);
    struct Case {
        const char* name;
        QByteArray request;
        QByteArray bytes;
        Rejection rejection;
        int length;
    };
    // Accepted lengths: 3 registers give 3 + 6 + 2 = 11 bytes, a refusal gives 5, and the write
    // reply gives 8. A rejection reports length 0.
    const Case cases[] = {
        {"the reply", read, reply, Rejection::None, 11},
        {"the reply and more after it", read, reply + "\x01\x02", Rejection::None, 11},
        {"a refusal", read, refused(0x04), Rejection::None, 5},
        {"the command's reply", command, CommandReply, Rejection::None, 8},
        {"part of the reply", read, reply.left(6), Rejection::Incomplete, 0},
        {"the address only", read, reply.left(1), Rejection::Incomplete, 0},
        {"a spoilt CRC", read, badCrc, Rejection::BadCrc, 0},
        {"another slave's reply", read, readReply({7, 8, 9}, 2), Rejection::OtherAddress, 0},
        {"another function", read, withCrc({1, 0x03, 6, 0, 7, 0, 8, 0, 9}), Rejection::OtherFunction, 0},
        {"another number of registers", read, readReply({7, 8}), Rejection::WrongCount, 0},
        {"a write's reply of other words", command, withCrc({1, 0x10, 0, 1, 0, 1}), Rejection::WrongCount, 0},
    };
    for (const Case& c : cases) {
        const auto* req = reinterpret_cast<const uint8_t*>(c.request.constData());
        const auto* b = reinterpret_cast<const uint8_t*>(c.bytes.constData());
        // The request is passed without its two CRC bytes.
        const ReplyFrame::Check r = ReplyFrame::check(req, int(c.request.size()) - 2, b, int(c.bytes.size()), 254);
        EXPECT_EQ(int(r.rejection), int(c.rejection)) << c.name;
        EXPECT_EQ(r.length, c.length) << c.name;
    }
    const auto* sent = reinterpret_cast<const uint8_t*>(read.constData());
    // echo compares bytes against the sent request: a full copy is Echo, 3 of its bytes are
    // Incomplete, and the reply is None.
    EXPECT_EQ(ReplyFrame::echo(sent, int(read.size()), sent, int(read.size())), Rejection::Echo);
    EXPECT_EQ(ReplyFrame::echo(sent, int(read.size()), sent, 3), Rejection::Incomplete);
    const auto* other = reinterpret_cast<const uint8_t*>(reply.constData());
    EXPECT_EQ(ReplyFrame::echo(sent, int(read.size()), other, int(reply.size())), Rejection::None);
    // Computed from the request without its CRC: 3 registers give 11 bytes.
    EXPECT_EQ(ReplyFrame::expectedLength(sent, int(read.size()) - 2), 11);
}

// What the line brings that is not the reply is counted by the framer's reason, once for each
// run of bytes passed over, and the reply after it is still taken.
TEST_F(Link, BytesThatAreNoReplyAreCountedByTheirReason) {
    using ReplyFrame::Rejection;
    // Reads the link's counter for one rejection reason.
    auto count = [&](Rejection r) { return link.rejections()[size_t(r)]; };
    rig.turn(0);
    EXPECT_EQ(tick(), RoutineRead);
    QByteArray spoilt = routine(0);
    // Flips bit 0x40 of byte 10, a data byte, so the CRC no longer fits.
    spoilt[10] = char(spoilt[10] ^ 0x40);
    port.deliver(spoilt);
    EXPECT_EQ(count(Rejection::BadCrc), 1u);
    // The spoilt frame is never accepted, so the time-out ends the wait.
    link.tmTimeOutTimer();
    EXPECT_EQ(tick(), RoutineRead);
    port.deliver(RoutineRead + routine(0)); // the line gives the request back first
    EXPECT_EQ(count(Rejection::Echo), 1u);
    EXPECT_EQ(link.poll().State, StandLink::StatusDue);
    EXPECT_EQ(tick(), StatusRead);
    // Slave 7's reply is passed over and counted once; ours, right after it, is taken.
    port.deliver(readReply({1, 2, 3}, 7) + readReply({1, 2, 3}));
    EXPECT_EQ(count(Rejection::OtherAddress), 1u);
    EXPECT_EQ(link.poll().State, StandLink::Idle);
    EXPECT_EQ(tick(), RoutineRead);
    // Three registers in answer to the 20-register routine read: WrongCount is counted, and the
    // cycle keeps waiting.
    port.deliver(readReply({1, 2, 3}));
    EXPECT_EQ(count(Rejection::WrongCount), 1u);
    EXPECT_EQ(link.poll().State, StandLink::WaitingForRoutine);
}

// The hand-over carries the test's recording: the routine replies since the last hand-over (or
// start-up) as they came, the unchanged stretch before the test's first change left out but
// for its last reply, and the next test's recording starting after the hand-over.
TEST_F(Link, TheHandOverCarriesTheRoutineRepliesOfTheTest) {
    // Three idle turns with identical replies; of these only the last appears in the recording, as
    // {1, 0}.
    for (int i = 0; i < 3; ++i)
        rig.turn(1); // idle, unchanged
    // State 2 with left readout 100, 250 and 400, each sent twice; all six replies are recorded.
    for (uint16_t v : {100, 250, 400})
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(tick(), RoutineRead);
            port.deliver(routine(2, {{4, v}, {9, 1}}));
            EXPECT_EQ(tick(), StatusRead);
            port.deliver(readReply({1, 2, 3}));
        }
    // A refused routine read has no values to record.
    EXPECT_EQ(tick(), RoutineRead);
    port.deliver(refused(0x04));
    EXPECT_EQ(tick(), StatusRead);
    port.deliver(readReply({1, 2, 3}));
    // The state-5 reply that starts the fetch is the last one recorded.
    rig.fetch(1);
    ASSERT_EQ(rig.handOvers.size(), 1u);
    ASSERT_TRUE(rig.handedOver.recording);
    const Recording& r = *rig.handedOver.recording;
    std::vector<std::pair<uint16_t, uint16_t>> seen; // state, left readout
    for (const RecordedReply& x : r.replies)
        seen.push_back({x.words[0], x.words[4]});
    // The repeated readouts end in the stretch that does not change: its first reply is kept.
    EXPECT_EQ(seen, (std::vector<std::pair<uint16_t, uint16_t>>{{1, 0}, {2, 100}, {2, 100}, {2, 250}, {2, 250},
                                                                  {2, 400}, {2, 400}, {5, 0}}));
    // Times start at 0 with the first kept reply and never decrease.
    EXPECT_EQ(r.replies.front().tMs, 0u);
    for (size_t i = 1; i < r.replies.size(); ++i)
        EXPECT_GE(r.replies[i].tMs, r.replies[i - 1].tMs);

    // The stand keeps its results until the next start: the next test begins after them.
    rig.turn(5);
    rig.turn(5);
    rig.turn(2);
    rig.fetch(1);
    ASSERT_EQ(rig.handOvers.size(), 2u);
    std::vector<uint16_t> states;
    for (const RecordedReply& x : rig.handedOver.recording->replies)
        states.push_back(x.words[0]);
    EXPECT_EQ(states, (std::vector<uint16_t>{5, 2, 5}));
}
