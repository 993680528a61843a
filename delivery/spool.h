// The spool: the SMS files of the data directory, the one hand-over from
// mail intake to delivery. It owns their names, writes them (whole or not at
// all, never over a waiting file), lists them in name order and walks them
// for both senders: a file is deleted only after its transport took it, a
// file accepted once is never handed over again, and a file that cannot be
// delivered for reasons of its own goes to "failed". Every failure is an
// error line; nothing here throws.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/config.h"

namespace delivery {

constexpr int kSpoolSlots = 100;
constexpr int kSpoolFileBytes = 4096;
// Longest spool file path, "%s\%s.sms" from the data directory.
constexpr size_t kSpoolPathChars = 255;
// Spool names are "000.sms" to "999.sms".
constexpr int kSpoolNames = 1000;
// The folder inside the data directory that takes files that cannot be sent.
extern const char kFailedFolder[];  // "failed"
// What a delivered file that cannot be deleted is renamed to, after its
// name; the queue never lists it again.
extern const char kSentSuffix[];  // ".sent"

// True for a name this program writes: three digits and ".sms".
bool IsSpoolName(const std::string& name);

struct SpoolList {
  char slots[kSpoolSlots][5];
};

// Fills list with the first three characters of the waiting spool files,
// lowest names first; at most slots - 1 are used, so an empty slot always
// ends the list. Other "*.sms" files (names this program never writes, so
// they could never be looked up) are moved to "failed" meanwhile, each with
// an error line. Files the program has finished with but could not remove
// (see WorkThroughSpool) are not listed. A data directory too long for a
// spool path is reported once and gives an empty list.
void ListSpoolFiles(const std::string& data_dir, SpoolList& list, int slots = kSpoolSlots);

// True when a delivery run has something to do: a spool file waiting, or a
// file of another name to move aside. Files the program has finished with
// but could not remove do not count, so they never hold back mail reading.
bool SpoolWaiting(const std::string& data_dir);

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

// Asked before each file is handed to a transport: false holds that file
// and the rest back (they stay in the queue, in order) and ends the run.
// Told of each file a transport took. The check cycle installs one for a
// delivery run (quiet hours, the hourly limit); none lets every file go.
class SendGate {
 public:
  virtual ~SendGate() = default;
  virtual bool MayHandOver() = 0;
  virtual void Delivered() = 0;
};
// Installs gate (nullptr: none) and returns the one installed before.
SendGate* SetSendGate(SendGate* gate);
// True when the installed gate (if any) lets a file go now.
bool GateOpen();

// Works through list. Each spool file is opened and read (at most
// kSpoolFileBytes bytes); one that cannot be opened or read goes to
// "failed" with an error line (one that vanished meanwhile is only
// reported). An empty file is deleted unsent; any other, however short, is
// logged as "sending message %d" and handed to transport. Between two files
// handed over it pauses 1100 ms (plat::SleepMs). A file that was delivered
// but cannot be deleted is renamed to its name with kSentSuffix; when even
// that fails, the program remembers it (by name and content), never lists
// it again while it runs, and deletes it at a later listing once the folder
// lets it. A file that cannot be moved to "failed" is remembered the same
// way (and left in place). It does not log "messages sent: %d"; the sender
// does, as its run ends.
SpoolRun WorkThroughSpool(const std::string& data_dir, const SpoolList& list,
                          const SpoolTransport& transport);

// Moves a file of the data directory into its "failed" folder (created when
// missing) under a name that no file there has yet; *moved_to gets the new
// path. False, with an error line and the file left in place, on failure.
bool MoveToFailed(const std::string& data_dir, const std::string& path, std::string* moved_to);

// The names ("042", without ".sms") of the files the last successful
// WriteSpoolFiles wrote, in order.
const std::vector<std::string>& LastSpooledNames();

// Writes the slices of one message as spool files, one slice a file, under
// free names from the spool counter on. Each file is written under a
// temporary name and renamed into place, so it appears whole or not at all;
// a name that is taken is skipped, never replaced. The names of one message
// always rise (a message that would wrap past 999 starts again at the
// lowest free names), so the queue sends its parts in order. The cost does
// not depend on how many files wait: the folder is never listed here.
// False, with one error line, when a file cannot be written or no names are
// left; the parts written so far are then removed again.
bool WriteSpoolFiles(const std::string& data_dir, const std::vector<std::string>& slices);

// The program-wide spool counter, 0 to 999; 0 at start (tests set it). Also
// forgets what the program remembered about files it could not remove.
void ResetSpool(int counter = 0);

}  // namespace delivery
