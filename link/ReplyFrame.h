#pragma once

#include <cstdint>

// Telling a controller's reply from whatever else comes over the line, on bytes alone: the
// length a request's reply has, and whether the bytes gathered so far start with that reply,
// may still become it, or cannot be it (and why). The link keeps the transport, the buffers
// and the poll state; this knows only the Modbus RTU frames of the requests the station sends
// (function 4 reads, function 16 command writes, and their refusals).
namespace ReplyFrame {

enum class Rejection : int {
    None = 0,     // a whole reply to the request
    Incomplete,   // not yet: more bytes may still make one
    BadCrc,       // the length of a reply, but the CRC does not fit
    OtherAddress, // another slave's bytes (or noise)
    OtherFunction,
    WrongCount,   // another number of registers than asked for (or a write that repeats other words)
    Echo,         // the request itself, given back by the line
};
constexpr int RejectionCount = 7;

// The length of the whole reply to a request of requestLength bytes (without its CRC): a read
// of n registers 5 + 2n, a command write 8; 0 for a request no reply answers.
int expectedLength(const uint8_t* request, int requestLength);

struct Check {
    Rejection rejection;
    int length; // the reply's length when rejection is None
};

// Whether bytes[0..have) start with the reply to the request (requestLength bytes without its
// CRC). A refusal (the function with bit 7 set and an exception code) is a reply too. A reply
// longer than maxLength cannot be gathered and is WrongCount.
Check check(const uint8_t* request, int requestLength, const uint8_t* bytes, int have, int maxLength);

// Whether bytes[0..have) start with the request as sent (requestLength bytes with its CRC):
// Echo when all of it is there, Incomplete while a part is, None otherwise.
Rejection echo(const uint8_t* sent, int sentLength, const uint8_t* bytes, int have);

} // namespace ReplyFrame
