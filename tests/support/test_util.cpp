// Helpers shared by the test programs.
#include "support/test_util.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <system_error>

#include "core/event_log.h"
#include "platform/process.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace testutil {

namespace {

#if defined(_WIN32)
// Gives the tests temporary folders, log capture, whole-file access and dates, with the Windows
// and POSIX differences kept inside the functions. A LogCapture registers OnLine as the event
// log's listener; each line lands in the one Captured object behind g_capture, and the accessors
// copy it out under its mutex. File helpers report no errors: an unreadable file reads as "" and
// an unreadable folder lists as empty.
void RemoveTree(const std::string& path) {
  WIN32_FIND_DATAA fd;
  HANDLE h = FindFirstFileA((path + "\\*").c_str(), &fd);
  if (h != INVALID_HANDLE_VALUE) {
    do {
      std::string name = fd.cFileName;
      if (name == "." || name == "..") continue;
      std::string full = path + "\\" + name;
      if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveTree(full);
      } else {
        SetFileAttributesA(full.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileA(full.c_str());
      }
    } while (FindNextFileA(h, &fd));
    FindClose(h);
  }
  RemoveDirectoryA(path.c_str());
}
#else
void RemoveTree(const std::string& path) {
  DIR* d = opendir(path.c_str());
  if (d != nullptr) {
    while (struct dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      std::string full = path + "/" + name;
      struct stat st {};
      // lstat does not follow links, so a symbolic link to a folder is unlinked itself and the
      // contents of its target stay untouched.
      if (lstat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        RemoveTree(full);
      } else {
        unlink(full.c_str());
      }
    }
    closedir(d);
  }
  rmdir(path.c_str());
}
#endif

// lines and colours run in step: entry i of both belongs to the same log line, so they are changed
// together under mu.
struct Captured {
  std::mutex mu;
  std::vector<std::string> lines;
  std::vector<int> colours;
};

// Holds a single capture, so only one LogCapture may exist at a time.
Captured* g_capture = nullptr;

void OnLine(int colour, const char* text, void* context) {
  auto* c = static_cast<Captured*>(context);
  std::lock_guard<std::mutex> g(c->mu);
  c->lines.emplace_back(text);
  c->colours.push_back(colour);
}

}  // namespace

TempDir::TempDir() {
  std::random_device rd;
  // Creating a folder fails when the name is taken, so success means the folder is new; otherwise
  // another random name is tried, up to 100 times.
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[64];
    std::snprintf(name, sizeof name, "tellurio-test-%08x", static_cast<unsigned>(rd()));
#if defined(_WIN32)
    char base[MAX_PATH];
    DWORD n = GetTempPathA(MAX_PATH, base);
    std::string dir = std::string(base, n);
    // GetTempPathA ends its result in a backslash, which is dropped because one is added before
    // the name.
    if (!dir.empty() && dir.back() == '\\') dir.pop_back();
    std::string p = dir + "\\" + name;
    if (CreateDirectoryA(p.c_str(), nullptr)) {
      path_ = p;
      return;
    }
#else
    // An empty TMPDIR counts as unset and falls back to /tmp.
    const char* tmp = std::getenv("TMPDIR");
    std::string p = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/" + name;
    if (mkdir(p.c_str(), 0700) == 0) {
      path_ = p;
      return;
    }
#endif
  }
  // Stops the test program, so no TempDir exists with an empty path_ that the destructor would
  // hand to RemoveTree.
  std::abort();
}

TempDir::~TempDir() {
  RemoveTree(path_);
}

std::string TempDir::File(const std::string& name) const {
  return path_ + plat::kPathSep + name;
}

LogCapture::LogCapture() {
  auto* c = new Captured();
  g_capture = c;
  core::EventLogInit();
  core::EventLogSetListener(OnLine, c);
}

LogCapture::~LogCapture() {
  // The listener is removed before the delete, since a line logged in between would reach OnLine
  // with a freed context.
  core::EventLogSetListener(nullptr, nullptr);
  delete g_capture;
  g_capture = nullptr;
}

std::vector<std::string> LogCapture::Lines() const {
  std::lock_guard<std::mutex> g(g_capture->mu);
  return g_capture->lines;
}

std::vector<int> LogCapture::Colours() const {
  std::lock_guard<std::mutex> g(g_capture->mu);
  return g_capture->colours;
}

bool LogCapture::Contains(const std::string& text) const {
  // Works on a copy from Lines, one line at a time, so text that spans two lines is not found.
  for (const auto& l : Lines()) {
    if (l.find(text) != std::string::npos) return true;
  }
  return false;
}

std::string LogCapture::Joined() const {
  std::string all;
  for (const auto& l : Lines()) all += l + "\n";
  return all;
}

void LogCapture::Clear() {
  std::lock_guard<std::mutex> g(g_capture->mu);
  g_capture->lines.clear();
  g_capture->colours.clear();
}

std::string ReadFile(const std::string& path) {
  // Binary mode keeps CRLF as it stands on Windows too. A missing file and an empty one both give
  // "".
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

std::string MailDate(long long when) {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // A negative second means now; 0 gives "Thu, 01 Jan 1970 00:00:00 +0000". The fixed name tables
  // keep the date English in any locale.
  const std::time_t t = when < 0 ? std::time(nullptr) : static_cast<std::time_t>(when);
  std::tm tm{};
#if defined(_WIN32)
  gmtime_s(&tm, &t);
#else
  gmtime_r(&t, &tm);
#endif
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d +0000", kDays[tm.tm_wday],
                tm.tm_mday, kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                tm.tm_sec);
  return buf;
}

bool FileExists(const std::string& path) {
  // Exists here means that it can be opened for reading.
  std::ifstream in(path, std::ios::binary);
  return in.good();
}

std::vector<std::string> ListDir(const std::string& path) {
  std::vector<std::string> names;
#if defined(_WIN32)
  WIN32_FIND_DATAA fd;
  HANDLE h = FindFirstFileA((path + "\\*").c_str(), &fd);
  if (h != INVALID_HANDLE_VALUE) {
    do {
      std::string name = fd.cFileName;
      // Subfolders are listed as well, which TlsSinkMails needs for its "msg-" folders.
      if (name != "." && name != "..") names.push_back(name);
    } while (FindNextFileA(h, &fd));
    FindClose(h);
  }
#else
  DIR* d = opendir(path.c_str());
  if (d != nullptr) {
    while (struct dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
  }
#endif
  // The system promises no order, so sorting makes results repeatable.
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> SpoolTexts(const std::string& folder) {
  static const std::string kEnding = ".sms";
  std::vector<std::string> texts;
  for (const std::string& name : ListDir(folder)) {
    // The length check comes first: for a name of 2 characters, 2 - 4 would wrap around and
    // compare would throw. "a.sms.tmp" is left out.
    if (name.size() >= kEnding.size() &&
        name.compare(name.size() - kEnding.size(), kEnding.size(), kEnding) == 0) {
      texts.push_back(ReadFile(folder + plat::kPathSep + name));
    }
  }
  return texts;
}

std::string HostPath(const std::string& linux_path) {
#if defined(_WIN32)
  // Expects an absolute path: "/tmp/a" becomes "Z:\tmp\a".
  std::string p = "Z:" + linux_path;
  std::replace(p.begin(), p.end(), '/', '\\');
  return p;
#else
  return linux_path;
#endif
}

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  // A std::string must not be built from a null pointer, so an unset variable becomes "", the same
  // as one set to nothing.
  return v != nullptr ? v : "";
}

}  // namespace testutil
