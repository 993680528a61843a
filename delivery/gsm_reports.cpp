// Status reports: the PDU and text forms read, the statuses of TS 23.040
// 9.2.3.15 named, and the references of the SMS sent kept for the match.
#include "delivery/gsm_reports.h"

#include <cstdlib>
#include <map>
#include <vector>

#include "core/event_log.h"
#include "platform/thread.h"

namespace delivery {

namespace {

// Reads status reports and matches them with the SMS sent. One of the two parsers fills a
// StatusReport, and TakeStatusReport looks up its reference, has ReportStatus name the status and
// logs the outcome. The sender must note a reference before its report is taken, since an unknown
// one is turned away, and then asks ReportOpen until nothing is pending. The map and the order
// list are shared state under one lock.
constexpr size_t kKeptReferences = 256;

struct Sent {
  std::string what;
  // Cleared by the final report. The entry itself stays, so a repeated report is recognised and
  // not logged twice.
  bool open = true;
};

plat::Lock& SentLock() {
  static plat::Lock lock;
  return lock;
}

std::map<int, Sent>& SentSms() {
  static std::map<int, Sent> sent;
  return sent;
}

// The keys of the map, each once, oldest first; both must change together under the lock.
std::vector<int>& SentOrder() {
  static std::vector<int> order;
  return order;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool Number(const std::string& field, int* out) {
  std::string f = field;
  while (!f.empty() && f[0] == ' ') f.erase(0, 1);
  while (!f.empty() && f.back() == ' ') f.pop_back();
  // Three digits at most keep atoi far from overflow. A sign, an empty field or "1234" is refused.
  if (f.empty() || f.size() > 3 || f.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  *out = std::atoi(f.c_str());
  return true;
}

}  // namespace

// Fills out only after every check has passed, so a refused PDU leaves it untouched.
bool ParseStatusReportPdu(const std::string& hex, StatusReport* out) {
  if (hex.size() % 2 != 0 || hex.size() > 400) return false;
  std::vector<int> o;
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int hi = HexDigit(hex[i]), lo = HexDigit(hex[i + 1]);
    if (hi < 0 || lo < 0) return false;
    o.push_back(hi * 16 + lo);
  }
  size_t at = 0;
  if (o.empty()) return false;
  // The first octet counts the octets of the field behind it, not itself: 0 puts the report at
  // index 1, 7 at index 8.
  at = 1 + static_cast<size_t>(o[0]);                             // the SMS-centre field
  if (at + 3 > o.size() || (o[at] & 0x03) != 0x02) return false;  // SMS-STATUS-REPORT
  const int reference = o[at + 1];
  const size_t digits = static_cast<size_t>(o[at + 2]);
  // Two digits share an octet and an odd count is rounded up: 11 digits take 6 octets. With an
  // empty centre field, at goes from 1 to 11 here and to 25 after the two times, where the status
  // stands.
  at += 3 + 1 + (digits + 1) / 2;  // the recipient: its type and semi-octets
  at += 7 + 7;                     // the centre's time stamp, the discharge time
  // The digit count only moved the index so far; nothing is read with it until this check.
  if (digits > 20 || at >= o.size()) return false;
  out->reference = reference;
  out->status = o[at];
  return true;
}

// Use out only on true: the reference may be set already when the status turns out unreadable.
bool ParseStatusReportText(const std::string& line, StatusReport* out) {
  if (line.compare(0, 5, "+CDS:") != 0) return false;
  // Fields split at commas outside quotes (the time stamps hold commas).
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (size_t i = 5; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '"') {
      quoted = !quoted;
    } else if (c == ',' && !quoted) {
      // Every comma opens a field, even an empty one, so omitted optional fields keep the others
      // in place.
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  if (fields.size() < 7) return false;
  return Number(fields[1], &out->reference) && Number(fields.back(), &out->status);
}

// The defaults describe a final failure; the cases below change only what differs.
const char* ReportStatus(int status, bool* final, bool* delivered) {
  *final = true;
  *delivered = false;
  switch (status) {
    case 0x00:
      *delivered = true;
      return "received by the phone";
    case 0x01:
      *delivered = true;
      return "forwarded, not confirmed";
    case 0x02:
      *delivered = true;
      return "replaced by the SMS centre";
    case 0x40:
      return "remote procedure error";
    case 0x41:
      return "incompatible destination";
    case 0x42:
      return "connection rejected by the phone";
    case 0x43:
      return "not obtainable";
    case 0x44:
    case 0x64:
      return "quality of service not available";
    case 0x45:
      return "no interworking available";
    case 0x46:
      return "validity period expired";
    case 0x47:
      return "deleted by the sender";
    case 0x48:
      return "deleted by the SMS centre";
    case 0x49:
      return "the SMS does not exist";
    case 0x60:
      return "congestion; no more tries";
    case 0x61:
      return "phone busy; no more tries";
    case 0x62:
      return "no response from the phone; no more tries";
    case 0x63:
      return "service rejected; no more tries";
    case 0x65:
      return "error in the phone; no more tries";
    default:
      break;
  }
  if (status >= 0x20 && status <= 0x3f) {
    *final = false;
    return "not yet delivered; the SMS centre keeps trying";
  }
  // Values without a case, such as 0x50, count as final, so they close the entry.
  return "not delivered";
}

void NoteSentSms(int reference, const std::string& what) {
  plat::LockGuard guard(SentLock());
  std::map<int, Sent>& sent = SentSms();
  std::vector<int>& order = SentOrder();
  // A reference used again keeps its old place in the order; a second entry would break the match
  // with the map.
  if (sent.count(reference) == 0) order.push_back(reference);
  // A reused number now stands for the new SMS and is open again, whatever became of the earlier
  // one.
  sent[reference] = Sent{what, true};
  while (order.size() > kKeptReferences) {
    sent.erase(order.front());
    order.erase(order.begin());
  }
}

bool TakeStatusReport(const StatusReport& r) {
  std::string what;
  bool final = true, delivered = false;
  const char* meaning = ReportStatus(r.status, &final, &delivered);
  {
    // The lock covers only the lookup. The name is copied out, so logging needs neither the lock
    // nor an entry another thread might drop.
    plat::LockGuard guard(SentLock());
    auto it = SentSms().find(r.reference);
    if (it == SentSms().end() || !it->second.open) return false;
    what = it->second.what;
    // An interim status leaves the entry open, so the final report is still accepted.
    if (final) it->second.open = false;
  }
  if (delivered) {
    core::EventLogLine("delivered: %s (%s)", what.c_str(), meaning);
  } else if (final) {
    core::EventLogError(core::kSeverityWarning, static_cast<uint32_t>(r.status),
                        "not delivered: %s (%s)", what.c_str(), meaning);
  } else {
    core::EventLogLine("%s: %s", what.c_str(), meaning);
  }
  return true;
}

bool ReportOpen(int reference) {
  plat::LockGuard guard(SentLock());
  auto it = SentSms().find(reference);
  // A reference already dropped counts as not open, so nobody waits for its report.
  return it != SentSms().end() && it->second.open;
}

void ForgetSentSms() {
  plat::LockGuard guard(SentLock());
  SentSms().clear();
  SentOrder().clear();
}

}  // namespace delivery
