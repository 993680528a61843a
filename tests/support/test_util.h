// Small helpers shared by the test programs: a fresh temporary folder per
// test, collecting event log lines, and reading or writing whole files.
#pragma once
#include <string>
#include <vector>

namespace testutil {

// A new empty folder under the system's temporary folder, removed with its
// contents when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // path() + separator + name
  std::string File(const std::string& name) const;

 private:
  std::string path_;
};

// Collects the event log lines appended while it exists.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  std::vector<std::string> Lines() const;
  std::vector<int> Colours() const;
  // True when some line contains text.
  bool Contains(const std::string& text) const;
  std::string Joined() const;  // all lines, each ending in "\n"
  void Clear();
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& data);
bool FileExists(const std::string& path);
// A Linux path as the program under test must name it: unchanged natively,
// "Z:\\..." under Wine (whose Z: drive is the Linux root).
std::string HostPath(const std::string& linux_path);
// The value of an environment variable, or "" when unset.
std::string Env(const char* name);

// An RFC 5322 date ("Sun, 03 Jan 2027 04:15:20 +0000") for a calendar
// second, in UTC; the clock's now when none is given.
std::string MailDate(long long when = -1);

// Names of the files in a folder, sorted.
std::vector<std::string> ListDir(const std::string& path);
// The contents of the spool files waiting in folder (".sms" only), in the
// order of their names.
std::vector<std::string> SpoolTexts(const std::string& folder);

}  // namespace testutil
