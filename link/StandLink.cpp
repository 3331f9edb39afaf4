#include "StandLink.h"

#include "AnsiText.h"
#include "Log.h"
#include "Modbus.h"
#include "RegisterImage.h"
#include "SerialPort.h"
#include "Settings.h"
#include "StandRegisters.h"

#include <QtGlobal>

#include <algorithm>
#include <cstring>
#include <exception>

namespace {

// The bar level of a bar value: value x 60 / 1000 to the nearest integer, exact halves to
// the even neighbour (25 gives 2, 75 gives 4).
uint16_t barLevel(uint16_t value) {
    const uint32_t scaled = value * 60u;
    uint32_t level = scaled / 1000;
    const uint32_t rest = scaled % 1000;
    if (rest > 500 || (rest == 500 && (level & 1)))
        ++level;
    return static_cast<uint16_t>(level);
}

// Bytes are taken from the port at most this many at a time, and what is gathered never grows
// past it before the next piece is added; so InBuff never holds more than 127 + 127 bytes.
constexpr int MaxPiece = 127;
constexpr int MaxGathered = 2 * MaxPiece;
// The most registers a reply can carry without reaching past InBuff.
constexpr int MaxReplyWords = (Modbus::BufferSize - 5) / 2;

using namespace StandRegisters;

} // namespace

StandLink::StandLink(RegisterImage& image, QObject* parent) : QObject(parent), image_(image) {
    // The poll tick must really come every 20 ms to reach 25 turns a second.
    tmPort.setTimerType(Qt::PreciseTimer);
    tmPort.setInterval(20);
    // Coarse timers may fire 5% early: a time-out must not cut a reply short, and the
    // statistics tick must span a full second.
    tmTimeOut.setTimerType(Qt::PreciseTimer);
    tmTimeOut.setInterval(1000);
    tmFPS.setTimerType(Qt::PreciseTimer);
    tmFPS.setInterval(1000);
    connect(&tmPort, &QTimer::timeout, this, &StandLink::tmPortTimer);
    connect(&tmTimeOut, &QTimer::timeout, this, &StandLink::tmTimeOutTimer);
    connect(&tmFPS, &QTimer::timeout, this, &StandLink::tmFPSTimer);
    tmPort.start();
    tmFPS.start();
    monotonic_.start();
}

void StandLink::setIdle() {
    poll_.fStatus = true;
    poll_.State = Idle;
    poll_.IRByte = 0;
}

void StandLink::requestPage(uint16_t page) {
    poll_.CurrentPage = page;
    poll_.fRequest = true;
}

void StandLink::clearPageRequest() {
    line_.InCount = 0;
    poll_.fRequest = false;
    poll_.PageStatus = 1;
}

void StandLink::stop() {
    tmPort.stop();
    tmTimeOut.stop();
}

void StandLink::setPorts(SerialPort* main, SerialPort* ir) {
    cpMain = main;
    cpIR = ir;
    if (cpMain)
        cpMain->setArrivalHandler([this](int n) { cpMainTriggerAvail(n); });
    if (cpIR)
        cpIR->setArrivalHandler([this](int n) { cpIRTriggerAvail(n); });
}

bool StandLink::openPorts(const Settings& s) {
    Address = s.Address;
    if (!cpMain)
        return false;
    cpMain->close();
    cpMain->setPort(s.comPortNumber(), s.PortName);
    cpMain->setBaud(s.Baud);
    if (!cpMain->open()) {
        cpMain->close();
        return false;
    }
    cpMain->clearInput();
    cpMain->clearOutput();
    line_.InCount = 0;
    if (s.IREnabled && cpIR) {
        cpIR->close();
        cpIR->setPort(s.irPortNumber(), s.IRPortName);
        cpIR->setBaud(s.IRBaud);
        if (cpIR->open())
            cpIR->clearInput();
    }
    return true;
}

void StandLink::timeOutOn() {
    if (!tmTimeOut.isActive())
        tmTimeOut.start();
}

bool StandLink::requestOutstanding() const {
    switch (poll_.State) {
    case WaitingForRoutine:
    case WaitingForCommand:
    case WaitingForStatus:
    case WaitingForAxle:
    case WaitingForHeader:
    case WaitingForPage:
        return true;
    default:
        return false;
    }
}

void StandLink::sendRequest() {
    Modbus::appendCrc(line_.OutBuff.data(), line_.OutCount);
    line_.InCount = 0;
    if (cpMain && cpMain->isOpen())
        cpMain->write(line_.OutBuff.data(), line_.OutCount + 2);
}

void StandLink::sendRead(uint16_t start, uint16_t count) {
    line_.OutCount = static_cast<uint16_t>(Modbus::readInputRegisters(line_.OutBuff.data(), Address, start, count));
    sendRequest();
}

void StandLink::tmPortTimer() {
    // The end-of-test handling may run a dialog: nothing goes out until it is done.
    if (handingOver_)
        return;

    if (live_.Status == ResultsReady && poll_.fStatus) {
        tmTimeOut.stop();
        sendRead(HeaderStart, HeaderCount);
        poll_.State = WaitingForHeader;
        timeOutOn();
        poll_.fStatus = false;
        ++fetchAttempts_;
    } else if (live_.Status < ResultsReady) {
        poll_.fStatus = true;
        poll_.CurrentAxle = 0;
        fetchAttempts_ = 0;
        fetchAbandoned_ = false;
    }

    if (poll_.State == Idle) {
        if (poll_.fRequest) {
            requestedPage_ = poll_.CurrentPage;
            sendRead(image_.windowStart(poll_.CurrentPage), pageWindow(poll_.CurrentPage));
            poll_.fRequest = false;
            poll_.State = WaitingForPage;
            poll_.PageStatus = 2;
            timeOutOn();
            return;
        }
        if (poll_.IRByte == 0) {
            sendRead(RoutineStart, RoutineCount);
            poll_.State = WaitingForRoutine;
        } else {
            line_.OutCount = static_cast<uint16_t>(Modbus::writeCommand(line_.OutBuff.data(), Address, poll_.IRByte));
            sendRequest();
            poll_.IRByte = 0;
            poll_.State = WaitingForCommand;
        }
        timeOutOn();
    }
    if (poll_.State == StatusDue) {
        sendRead(StatusStart, StatusCount);
        poll_.State = WaitingForStatus;
        timeOutOn();
    }
}

void StandLink::tmTimeOutTimer() {
    if (handingOver_) {
        tmTimeOut.stop();
        return;
    }
    if (poll_.State == WaitingForPage)
        poll_.PageStatus = 3;
    stats_.BadPacket = static_cast<uint16_t>(stats_.BadPacket + 1);
    if (poll_.State == WaitingForAxle || poll_.State == WaitingForHeader)
        fetchAbandoned_ = true;
    line_.InCount = 0;
    poll_.State = Idle;
    poll_.IRByte = 0;
    stats_.fConnect = false;
    if (cpMain && !cpMain->isOpen())
        cpMain->open();
    if (cpMain && cpMain->isOpen()) {
        cpMain->clearInput();
        cpMain->clearOutput();
    }
    tmTimeOut.stop();
    // Opening may have asked the operator for a port in a modal dialog, under which the poll
    // went on: a request sent meanwhile keeps its time-out, or the cycle would wait forever.
    if (requestOutstanding())
        tmTimeOut.start();
}

void StandLink::tmFPSTimer() {
    stats_.FPS = stats_.tFPS;
    stats_.tFPS = 0;
}

uint16_t StandLink::pageWindow(uint16_t page) const {
    return page < RegisterImage::PageCount ? image_.Pages[page].windowCount : 0;
}

void StandLink::cpMainTriggerAvail(int count) {
    if (!cpMain)
        return;
    // However much is waiting, it is taken a piece at a time, so the buffer's limits hold; a
    // burst may well hold a whole reply (one sent twice, or behind noise).
    for (int left = count; left > 0;) {
        if (line_.InCount > MaxPiece || line_.InCount < 0)
            line_.InCount = 0;
        const int want = std::min(left, MaxPiece);
        const int got = cpMain->read(line_.InBuff.data() + line_.InCount, want);
        if (got <= 0)
            return;
        line_.InCount += std::min(got, want);
        left -= got;
        if (findReply()) {
            // What came with it or after it answers nothing that is asked: a second copy of
            // the reply, or noise. The next request is answered by what comes after it.
            if (left > 0 || cpMain->bytesAvailable() > 0)
                cpMain->clearInput();
            handleReply();
            return;
        }
    }
}

bool StandLink::fitsState(const uint8_t* reply) const {
    if (Modbus::isRefused(reply))
        return true;
    const bool read = reply[1] == Modbus::ReadInputRegisters;
    const int registers = read ? reply[2] / 2 : -1;
    switch (poll_.State) {
    case WaitingForRoutine:
        return registers == RoutineCount;
    case WaitingForStatus:
        return registers == StatusCount;
    case WaitingForHeader:
        return registers == HeaderCount;
    case WaitingForAxle:
        return registers == AxleWords;
    case WaitingForPage:
        return read && registers == pageWindow(requestedPage_);
    case WaitingForCommand:
        return !read;
    default:
        // Nothing outstanding: a late answer to the last request only tells the controller is there.
        return true;
    }
}

bool StandLink::findReply() {
    using ReplyFrame::Rejection;
    const int sent = line_.OutCount + 2;
    // The first byte that may still begin a reply or an echo of the request.
    int keep = line_.InCount;
    Rejection atFront = Rejection::None;
    for (int at = 0; at < line_.InCount; ++at) {
        const int have = line_.InCount - at;
        const uint8_t* bytes = line_.InBuff.data() + at;
        // The line may give back our own request before the reply: passed over.
        const Rejection echo = ReplyFrame::echo(line_.OutBuff.data(), sent, bytes, have);
        if (echo == Rejection::Echo) {
            ++rejections_[size_t(Rejection::Echo)];
            at += sent - 1;
            continue;
        }
        if (echo == Rejection::Incomplete)
            keep = std::min(keep, at);
        ReplyFrame::Check c = ReplyFrame::check(line_.OutBuff.data(), line_.OutCount, bytes, have, MaxGathered);
        // A whole frame that answers another read than the one the state's handler reads.
        if (c.rejection == Rejection::None && !fitsState(bytes))
            c.rejection = Rejection::WrongCount;
        if (c.rejection == Rejection::None) {
            if (at > 0 && atFront != Rejection::None && atFront != Rejection::Incomplete)
                ++rejections_[size_t(atFront)];
            std::memmove(line_.InBuff.data(), bytes, static_cast<size_t>(c.length));
            line_.InCount = c.length;
            return true;
        }
        if (c.rejection == Rejection::Incomplete)
            keep = std::min(keep, at);
        if (at == 0 && echo == Rejection::None)
            atFront = c.rejection;
    }
    // Noise, echoes and frames that answer nothing asked are dropped. What is passed over is
    // counted once a turn, by the reason its first byte could begin no reply.
    if (keep > 0) {
        if (atFront != Rejection::None && atFront != Rejection::Incomplete)
            ++rejections_[size_t(atFront)];
        std::memmove(line_.InBuff.data(), line_.InBuff.data() + keep, static_cast<size_t>(line_.InCount - keep));
        line_.InCount -= keep;
    }
    return false;
}

void StandLink::handleReply() {
    tmTimeOut.stop();
    stats_.fConnect = true;
    const bool refused = Modbus::isRefused(line_.InBuff.data());
    // The handlers below may start the next request, which gathers from byte 0 again.
    line_.InCount = 0;
    if (handingOver_)
        return;
    switch (poll_.State) {
    case WaitingForPage:
        pageReply(refused);
        break;
    case WaitingForRoutine:
        routineReply(refused);
        break;
    case WaitingForCommand:
        poll_.State = Idle;
        break;
    case WaitingForStatus:
        statusReply(refused);
        break;
    case WaitingForAxle:
        axleReply(refused);
        break;
    case WaitingForHeader:
        headerReply(refused);
        break;
    default:
        // No request outstanding: a late reply only tells that the controller is there.
        break;
    }
}

void StandLink::routineReply(bool refused) {
    if (!refused) {
        for (int k = 2; k <= 11; ++k)
            live_.HReg[k] = Modbus::replyRegister(line_.InBuff.data(), k);
        live_.Status = Modbus::replyRegister(line_.InBuff.data(), 0);
        // Data bytes 20..39 are the message text; zero bytes are padding wherever they stand.
        char text[20];
        int n = 0;
        for (int i = 23; i <= 42; ++i)
            if (line_.InBuff[i] != 0)
                text[n++] = static_cast<char>(line_.InBuff[i]);
        live_.TextSt = AnsiText::decode(QByteArray(text, n));
        // Into the recording as they came: a fixed slot of the ring, nothing allocated.
        uint16_t words[RoutineCount];
        for (int k = 0; k < RoutineCount; ++k)
            words[k] = Modbus::replyRegister(line_.InBuff.data(), k);
        recording_.add(monotonic_.elapsed(), words);
        // A fetch lost on the line is tried again while the controller still reports the test.
        if (live_.Status == ResultsReady && fetchAbandoned_ && !poll_.fStatus && fetchAttempts_ < MaxFetchAttempts) {
            fetchAbandoned_ = false;
            poll_.fStatus = true;
        }
    }
    live_.LeftV = barLevel(live_.HReg[2]);
    live_.RightV = barLevel(live_.HReg[3]);
    stats_.tFPS = static_cast<uint16_t>(stats_.tFPS + 1);
    emit repaintBoard();
    poll_.State = StatusDue;
}

void StandLink::statusReply(bool refused) {
    if (!refused) {
        live_.CycleLeft = Modbus::replyRegister(line_.InBuff.data(), 0);
        live_.CycleRight = Modbus::replyRegister(line_.InBuff.data(), 1);
        live_.Sensor = Modbus::replyRegister(line_.InBuff.data(), 2);
    }
    emit repaintBoard();
    poll_.State = Idle;
}

void StandLink::pageReply(bool refused) {
    poll_.State = Idle;
    // The words belong to the page that was asked for, whatever page a client names meanwhile.
    if (!refused && requestedPage_ < RegisterImage::PageCount) {
        const int n = std::min<int>(line_.InBuff[2] / 2, MaxReplyWords);
        uint16_t words[MaxReplyWords];
        for (int i = 0; i < n; ++i)
            words[i] = Modbus::replyRegister(line_.InBuff.data(), i);
        image_.storePageWords(requestedPage_, words, n);
    }
    poll_.PageStatus = 1;
}

void StandLink::headerReply(bool refused) {
    tmTimeOut.stop();
    if (refused) {
        abandonFetch();
        return;
    }
    for (int k = 0; k < HeaderCount; ++k)
        fetch_.FinalOKData[k + 1] = Modbus::replyRegister(line_.InBuff.data(), k);
    for (int a = 1; a <= MaxAxles; ++a)
        std::fill(fetch_.AxleOkData[a].begin() + 1, fetch_.AxleOkData[a].end(), NoValue);
    poll_.CurrentAxle = 1;
    sendRead(axleStart(1), AxleWords);
    timeOutOn();
    poll_.State = WaitingForAxle;
}

void StandLink::axleReply(bool refused) {
    tmTimeOut.stop();
    if (refused || poll_.CurrentAxle < 1 || poll_.CurrentAxle > 9) {
        abandonFetch();
        return;
    }
    auto& row = fetch_.AxleOkData[poll_.CurrentAxle];
    for (int k = 0; k < AxleWords; ++k)
        row[k + 1] = Modbus::replyRegister(line_.InBuff.data(), k);
    if (row[1 + Axle::StaticWeightL] == NoValue) {
        poll_.fStatus = false;
        handOverResults();
        return;
    }
    ++poll_.CurrentAxle;
    if (poll_.CurrentAxle > 9) {
        handOverResults();
        return;
    }
    sendRead(axleStart(poll_.CurrentAxle), AxleWords);
    timeOutOn();
}

void StandLink::abandonFetch() {
    tmTimeOut.stop();
    poll_.State = Idle;
    fetchAbandoned_ = true;
}

FetchedTest StandLink::fetchedTest() const {
    FetchedTest t;
    TestHeader::Words header;
    std::copy(fetch_.FinalOKData.begin() + 1, fetch_.FinalOKData.end(), header.begin());
    t.header = TestHeader(header);
    for (int a = 1; a <= MaxAxles; ++a)
        std::copy(fetch_.AxleOkData[a].begin() + 1, fetch_.AxleOkData[a].end(), t.blocks[size_t(a - 1)].begin());
    t.measured = std::clamp<int>(poll_.CurrentAxle, 0, MaxAxles);
    return t;
}

void StandLink::handOverResults() {
    // Whatever the end-of-test handling does (a message box with its own event loop, or a
    // failure part-way), the cycle goes back to idle with nothing outstanding afterwards.
    tmTimeOut.stop();
    fetchAbandoned_ = false;
    handingOver_ = true;
    // CurrentAxle is the first row without an axle: from here on it holds the number measured.
    if (poll_.CurrentAxle > 0)
        --poll_.CurrentAxle;
    FetchedTest test = fetchedTest();
    // The test's recording: what the stand showed since the last hand-over (or start-up). The
    // next test's span begins after it.
    // Packed here once: the outbox entry and the store take these bytes.
    test.recording = std::make_shared<const Recording>(recording_.span(spanStart_).keepPacked());
    spanStart_ = recording_.added();
    try {
        emit handOver(test);
    } catch (const std::exception& e) {
        qCWarning(lcLink, "the end-of-test handling failed: %s", e.what());
    } catch (...) {
        qCWarning(lcLink, "the end-of-test handling failed");
    }
    handingOver_ = false;
    poll_.State = Idle;
    tmTimeOut.stop();
}

void StandLink::cpIRTriggerAvail(int) {
    if (!cpIR)
        return;
    // A burst of presses (or a key held down) arrives as one event: the slot takes the latest
    // code, so it never lags behind the keypad, and a 0 at the end still cancels.
    uint8_t codes[64];
    for (int got; (got = cpIR->read(codes, static_cast<int>(sizeof codes))) > 0;)
        poll_.IRByte = codes[got - 1];
}
