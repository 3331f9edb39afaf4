#include "ReplyFrame.h"

#include "Modbus.h"

#include <algorithm>
#include <cstring>

namespace ReplyFrame {

int expectedLength(const uint8_t* request, int requestLength) {
    if (requestLength < 6)
        return 0;
    if (request[1] == Modbus::ReadInputRegisters)
        return 5 + 2 * (request[4] << 8 | request[5]);
    // The command write's reply repeats the address, start and count written.
    return 8;
}

Check check(const uint8_t* request, int requestLength, const uint8_t* b, int have, int maxLength) {
    // Nothing asked yet: nothing is an answer.
    if (requestLength < 6 || have < 1 || b[0] != request[0])
        return {Rejection::OtherAddress, 0};
    if (have < 2)
        return {Rejection::Incomplete, 0};
    const uint8_t function = request[1];
    int length;
    if (b[1] == (function | 0x80)) {
        length = 5; // refused: the exception code and the CRC
    } else if (b[1] != function) {
        return {Rejection::OtherFunction, 0};
    } else if (function == Modbus::ReadInputRegisters) {
        if (have < 3)
            return {Rejection::Incomplete, 0};
        length = expectedLength(request, requestLength);
        if (b[2] != length - 5)
            return {Rejection::WrongCount, 0};
    } else {
        const int known = std::min(have, 6);
        if (std::memcmp(b + 2, request + 2, size_t(known - 2)) != 0)
            return {Rejection::WrongCount, 0};
        length = 8;
    }
    if (length > maxLength)
        return {Rejection::WrongCount, 0};
    if (have < length)
        return {Rejection::Incomplete, 0};
    if (!Modbus::checkFrame(b, length))
        return {Rejection::BadCrc, 0};
    return {Rejection::None, length};
}

Rejection echo(const uint8_t* sent, int sentLength, const uint8_t* b, int have) {
    if (sentLength <= 2 || std::memcmp(b, sent, size_t(std::min(have, sentLength))) != 0)
        return Rejection::None;
    return have >= sentLength ? Rejection::Echo : Rejection::Incomplete;
}

} // namespace ReplyFrame
