// The folder state file: "name=value" lines, written through a temporary
// file and a rename, so a crash leaves the old state or the new one. Values
// are kept to one line; unknown lines are passed over, so a later version
// can add some.
#include "intake/imap_state.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/files.h"
#include "platform/process.h"

namespace intake::imap {

namespace {

constexpr char kMagic[] = "tellurio-imap 1";
constexpr size_t kMaxStateBytes = 1 << 20;

std::string OneLine(const std::string& v) {
  std::string out;
  for (char c : v) {
    if (c != '\r' && c != '\n') out.push_back(c);
  }
  return out;
}

bool ParseNumber(const std::string& text, uint64_t max, uint64_t* out) {
  if (text.empty() || text.size() > 20) return false;
  uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + static_cast<uint64_t>(c - '0');
    if (n > max) return false;
  }
  *out = n;
  return true;
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

bool SameMonth(const char* a, const char* b) {
  for (int i = 0; i < 3; ++i) {
    if ((a[i] | 0x20) != (b[i] | 0x20)) return false;
  }
  return a[3] == '\0';
}

}  // namespace

bool ParseInternalDate(const std::string& text, int64_t* seconds) {
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  unsigned day = 0, year = 0, hh = 0, mm = 0, ss = 0, zone = 0;
  char month[4] = "";
  char sign = 0;
  std::string t = text;
  while (!t.empty() && t.front() == ' ') t.erase(t.begin());
  if (std::sscanf(t.c_str(), "%2u-%3[A-Za-z]-%4u %2u:%2u:%2u %c%4u", &day, month, &year, &hh, &mm,
                  &ss, &sign, &zone) != 8) {
    return false;
  }
  unsigned m = 0;
  for (unsigned i = 0; i < 12; ++i) {
    if (SameMonth(month, kMonths[i])) m = i + 1;
  }
  if (m == 0 || day < 1 || day > 31 || hh > 23 || mm > 59 || ss > 60 ||
      (sign != '+' && sign != '-'))
    return false;
  int64_t offset = static_cast<int64_t>(zone / 100) * 3600 + static_cast<int64_t>(zone % 100) * 60;
  int64_t s = DaysFromCivil(year, m, day) * 86400 + hh * 3600 + mm * 60 + ss;
  *seconds = sign == '+' ? s - offset : s + offset;
  return true;
}

FolderState LoadFolderState(const std::string& data_dir, const std::string& server,
                            const std::string& user, const std::string& folder,
                            std::string* problem) {
  FolderState fresh;
  fresh.server = OneLine(server);
  fresh.user = OneLine(user);
  fresh.folder = OneLine(folder);
  const std::string path = data_dir + plat::kPathSep + kStateFileName;
  std::string text;
  if (!plat::ReadWholeFile(path, &text, kMaxStateBytes)) {
    if (plat::LastError() != plat::kErrFileNotFound) *problem = "cannot be read";
    return fresh;
  }
  FolderState st;
  size_t pos = 0;
  bool magic = false;
  while (pos < text.size()) {
    size_t lf = text.find('\n', pos);
    std::string line = text.substr(pos, lf == std::string::npos ? std::string::npos : lf - pos);
    pos = lf == std::string::npos ? text.size() : lf + 1;
    if (!magic) {
      if (line != kMagic) {
        *problem = "is not a folder state file";
        return fresh;
      }
      magic = true;
      continue;
    }
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string name = line.substr(0, eq);
    const std::string value = line.substr(eq + 1);
    uint64_t n = 0;
    if (name == "server") {
      st.server = value;
    } else if (name == "user") {
      st.user = value;
    } else if (name == "folder") {
      st.folder = value;
    } else if (name == "uidvalidity" && ParseNumber(value, UINT32_MAX, &n)) {
      st.uidvalidity = static_cast<uint32_t>(n);
    } else if (name == "next" && ParseNumber(value, UINT32_MAX, &n) && n > 0) {
      st.next_uid = static_cast<uint32_t>(n);
    } else if (name == "retry" && ParseNumber(value, UINT32_MAX, &n) && n > 0 &&
               st.retry.size() < kMaxRetries) {
      st.retry.push_back(static_cast<uint32_t>(n));
    } else if (name == "newest" && ParseNumber(value, INT64_MAX, &n)) {
      st.newest_date = static_cast<int64_t>(n);
    } else if (name == "newestid" && st.newest_ids.size() < kMaxNewestIds) {
      st.newest_ids.push_back(value);
    }
  }
  if (st.server != fresh.server || st.user != fresh.user || st.folder != fresh.folder) {
    return fresh;  // another mailbox: this one was never read
  }
  return st;
}

bool SaveFolderState(const std::string& data_dir, const FolderState& st) {
  std::string text = std::string(kMagic) + "\n";
  text += "server=" + OneLine(st.server) + "\n";
  text += "user=" + OneLine(st.user) + "\n";
  text += "folder=" + OneLine(st.folder) + "\n";
  text += "uidvalidity=" + std::to_string(st.uidvalidity) + "\n";
  text += "next=" + std::to_string(st.next_uid) + "\n";
  for (uint32_t uid : st.retry) text += "retry=" + std::to_string(uid) + "\n";
  text += "newest=" + std::to_string(st.newest_date) + "\n";
  for (const std::string& id : st.newest_ids) text += "newestid=" + OneLine(id) + "\n";
  const std::string path = data_dir + plat::kPathSep + kStateFileName;
  return plat::WriteFileAtomically(path, text.data(), text.size());
}

}  // namespace intake::imap
