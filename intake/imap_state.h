// What the program remembers of the IMAP folder it reads: the file "imapuid"
// in the data directory, replaced atomically like the "uidl" file. It names
// the account and folder it belongs to, the folder's UIDVALIDITY, the next
// UID not yet looked at, the UIDs below it still to be tried again, and the
// arrival time (the server's INTERNALDATE) and Message-IDs of the newest
// message handled, which carry the memory over a change of UIDVALIDITY.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace intake::imap {

constexpr char kStateFileName[] = "imapuid";
// Messages kept for another try at most; beyond, the oldest are given up
// with a warning rather than the file growing without end.
constexpr size_t kMaxRetries = 1000;
constexpr size_t kMaxNewestIds = 16;

struct FolderState {
  std::string server, user, folder;
  uint32_t uidvalidity = 0;  // 0: the folder was never read
  uint32_t next_uid = 1;     // every UID below was handled, but the retries
  std::vector<uint32_t> retry;
  int64_t newest_date = 0;  // seconds since 1970 by the server's clock; 0: none
  std::vector<std::string> newest_ids;

  bool Known() const { return uidvalidity != 0; }
};

// Reads the file; a missing file, one of another account or folder, or one
// that cannot be read gives a state that is not Known() (the reason in
// *problem when the file was there but unreadable).
FolderState LoadFolderState(const std::string& data_dir, const std::string& server,
                            const std::string& user, const std::string& folder,
                            std::string* problem);
// False, with the old file kept, when it cannot be written.
bool SaveFolderState(const std::string& data_dir, const FolderState& state);

// "17-Jul-1996 02:44:25 -0700" as seconds since 1970; false when it is not
// such a date.
bool ParseInternalDate(const std::string& text, int64_t* seconds);

}  // namespace intake::imap
