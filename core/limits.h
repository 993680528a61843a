// Overall bounds on what a peer may send in one go: a whole reply, the data
// of one message and an identifier listing. They sit far above anything a
// working server sends, so they only ever stop a broken or hostile one, and
// each is reported by the reader that meets it.
#pragma once
#include <cstdint>

namespace core {

// One whole reply of a mail server (a status line, or every line of a
// multi-line SMTP reply), from its first byte to its end: bytes and time.
// The time is twice the longest socket time-out (the mailbox's 15
// minutes), so a server that answers within the time-out is never cut,
// while one that drips a byte at a time cannot hold the worker for longer.
constexpr uint64_t kReplyBytesMax = 1 << 20;
constexpr uint32_t kReplyMsMax = 2 * 900000;

// The data of one message after its TOP status line (400 lines, usually a
// few kilobytes; mail of long unbroken lines reaches megabytes).
constexpr uint64_t kMessageBytesMax = 64ull << 20;
constexpr uint32_t kMessageMsMax = 2 * 900000;

// Entries of one UIDL listing (72 bytes each in memory), and the time the
// whole listing may take.
constexpr int32_t kListingEntriesMax = 1000000;
constexpr uint32_t kListingMsMax = 2 * 900000;

// A whole mailbox visit and a whole delivery run, from the connection on:
// each reply within its own bound, a server could still hold a check cycle
// for as many bounds as it has messages or texts. An hour reads thousands
// of messages or sends thousands of texts; what a visit or run did not get
// to stays for the next cycle (fetched messages count as seen, delivered
// texts are gone from the queue). A receive already waiting on a plain
// connection ends by its socket time-out, so a visit ends within an hour
// and 15 minutes, a run within an hour and 7.
constexpr uint32_t kVisitMsMax = 60 * 60000;
constexpr uint32_t kDeliveryRunMsMax = 60 * 60000;

}  // namespace core
