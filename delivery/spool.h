// The spool queue: the waiting SMS files of the data directory in name
// order, and the per-file steps both senders share (read, hand to the
// transport, then delete, keep, or move to "failed"). A file is deleted only
// after its transport took it; every failure leaves an error line.
#pragma once
#include <cstddef>
#include <functional>
#include <string>

#include "core/config.h"

namespace delivery {

constexpr int kSpoolSlots = 100;
constexpr int kSpoolFileBytes = 4096;
// Longest spool file path, "%s\%s.sms" from the data directory.
constexpr size_t kSpoolPathChars = 255;
// The folder inside the data directory that takes permanently refused files.
extern const char kFailedFolder[];  // "failed"

struct SpoolList {
  char slots[kSpoolSlots][5];
};

// Fills list with the first three characters of the waiting "*.sms" files,
// sorted without regard to case; at most slots - 1 are used, so an empty
// slot always ends the list. A data directory too long for a spool path is
// reported once and gives an empty list.
void ListSpoolFiles(const std::string& data_dir, SpoolList& list, int slots = kSpoolSlots);

// Forms "<data_dir><sep><name>.sms"; false when it would pass kSpoolPathChars.
bool SpoolPath(const std::string& data_dir, const char* name, std::string* path);

// What a transport did with one file.
enum class SpoolOutcome {
  Delivered,  // taken: the file is deleted and counted
  Keep,       // not taken, try again in a later run: the file stays, next file
  Failed,     // refused for good: the file moves to "failed", next file
  Stop,       // not taken and the transport is gone: the file stays, run ends
};

struct SpoolResult {
  SpoolResult(SpoolOutcome o, bool last_file = false) : outcome(o), last(last_file) {}  // NOLINT
  SpoolOutcome outcome;
  // The transport cannot take another file (say, its connection broke after
  // it took this one): the outcome applies, then the run ends.
  bool last;
};

// One file as read for the transport: at most kSpoolFileBytes bytes, always
// followed by a zero byte (text[size] == 0).
struct SpoolItem {
  const char* text;
  size_t size;
  int number;               // the sequence number shown in the log, from 1
  const std::string& path;  // the spool file
};

using SpoolTransport = std::function<SpoolResult(const SpoolItem& item)>;

struct SpoolRun {
  int sent = 0;          // files delivered
  int number = 1;        // sequence number of the next file
  bool stopped = false;  // the run ended before the end of the list
};

// Works through list: for each file, open (reported and skipped when that
// fails), read at most kSpoolFileBytes bytes (a read failure is reported and
// ends the run, the file stays), delete a file of fewer than 5 bytes unsent,
// otherwise log "sending message %d" and hand it to transport. Between two
// files handed to the transport it pauses 1100 ms (plat::SleepMs). It does
// not log "messages sent: %d"; the sender does, as its run ends.
SpoolRun WorkThroughSpool(const std::string& data_dir, const SpoolList& list,
                          const SpoolTransport& transport);

// Moves a spool file into the "failed" folder of data_dir (created when
// missing) under a name that no file there has yet; *moved_to gets the new
// path. False, with an error line and the file left in place, on failure.
bool MoveToFailed(const std::string& data_dir, const std::string& path, std::string* moved_to);

}  // namespace delivery
