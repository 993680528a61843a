// The GSM sender's line to the modem: one byte at a time from the port
// (each read ends after about 50 ms with or without a byte), lines cut at
// CR or LF, noise inside a line kept visible so that it never reads as an
// answer, and the echo of the program's own bytes passed over.
#include "delivery/gsm_session.h"

#include <cstdlib>

#include "core/event_log.h"
#include "core/text.h"
#include "delivery/gsm_reports.h"
#include "delivery/gsm_sender.h"
#include "platform/thread.h"

namespace delivery {

namespace {

constexpr char kCtrlZ = 0x1a;
constexpr char kPinStars[] = "****";

bool IsDigits(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The error number after "+CMS ERROR:" or "+CME ERROR:", -1 for a text.
int ErrorNumber(const std::string& line, size_t from) {
  std::string rest = line.substr(from);
  while (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
  if (!IsDigits(rest) || rest.size() > 6) return -1;
  return std::atoi(rest.c_str());
}

// A line as the comparison with the text sees it: prompts and blanks
// before it and blanks after it left out.
std::string Bare(const std::string& line) {
  size_t a = 0;
  while (a < line.size() && (line[a] == ' ' || line[a] == '>')) ++a;
  size_t b = line.size();
  while (b > a && line[b - 1] == ' ') --b;
  return line.substr(a, b - a);
}

}  // namespace

const char* ReplyText(const Reply& r) {
  switch (r.kind) {
    case Reply::Timeout:
      return "no answer";
    case Reply::Failed:
      return "port failed";
    default:
      return r.final_line.c_str();
  }
}

bool FinalResult(const std::string& line, Reply* r) {
  r->final_line = line;
  if (line == "OK") {
    r->kind = Reply::Ok;
  } else if (line == "ERROR") {
    r->kind = Reply::Error;
  } else if (core::StartsWithNoCase(line.c_str(), "+CME ERROR:")) {
    r->kind = Reply::MeError;
    r->code = ErrorNumber(line, 11);
  } else if (core::StartsWithNoCase(line.c_str(), "+CMS ERROR:")) {
    r->kind = Reply::SmsError;
    r->code = ErrorNumber(line, 11);
  } else {
    r->final_line.clear();
    return false;
  }
  return true;
}

bool GsmSession::Write(const std::string& bytes) {
  uint32_t written = 0;
  const bool ok =
      plat::Serial().Write(port_, bytes.data(), static_cast<uint32_t>(bytes.size()), &written);
  return ok && written == bytes.size();
}

Got GsmSession::Next(std::string* line, int seconds, bool prompt) {
  plat::SerialPorts& serial = plat::Serial();
  const uint64_t start = plat::TickMs();
  const uint64_t limit = static_cast<uint64_t>(seconds) * 1000;
  for (;;) {
    uint8_t byte = 0;
    bool got = false;
    if (!serial.ReadByte(port_, &byte, &got)) return Got::Failed;
    if (plat::TickMs() - start > limit) return Got::Timeout;
    if (!got) continue;
    const Got g = Take(byte, line, prompt);
    if (g != Got::Timeout) return g;
  }
}

void GsmSession::Drain(uint32_t quiet_ms, uint32_t limit_ms) {
  plat::SerialPorts& serial = plat::Serial();
  const uint64_t start = plat::TickMs();
  uint64_t last = start;
  for (;;) {
    uint8_t byte = 0;
    bool got = false;
    if (!serial.ReadByte(port_, &byte, &got)) return;
    const uint64_t now = plat::TickMs();
    if (got) {
      last = now;
      std::string line;
      Take(byte, &line, false);
    }
    if (now - last >= quiet_ms || now - start >= limit_ms) return;
  }
}

Reply GsmSession::Command(const std::string& command, int seconds) {
  Reply r;
  // A text's echo ends with the text's own answer, whatever it was.
  echo_.clear();
  text_lines_.clear();
  if (!Write(command + "\r")) {
    r.kind = Reply::Failed;
    return r;
  }
  return Result(command, seconds);
}

Reply GsmSession::Result(const std::string& command, int seconds) {
  Reply r;
  const uint64_t start = plat::TickMs();
  for (;;) {
    const uint64_t spent = plat::TickMs() - start;
    const uint64_t limit = static_cast<uint64_t>(seconds) * 1000;
    if (spent > limit) {
      r.kind = Reply::Timeout;
      return r;
    }
    std::string line;
    const int left = static_cast<int>((limit - spent + 999) / 1000);
    const Got got = Next(&line, left, false);
    if (got == Got::Failed) {
      r.kind = Reply::Failed;
      return r;
    }
    if (got == Got::Timeout) {
      r.kind = Reply::Timeout;
      return r;
    }
    if (FinalResult(line, &r)) return r;
    if (!command.empty() && core::EqualNoCase(line.c_str(), command.c_str())) {
      echoes_ = true;
      continue;
    }
    // A modem that keeps talking is still bounded by the time-out; what
    // an answer needs comes in its first few lines.
    if (r.lines.size() < kGsmReplyLines) r.lines.push_back(line);
  }
}

void GsmSession::ExpectEcho(const std::string& bytes, bool exact) {
  echo_ = exact ? bytes : std::string();
  echo_at_ = 0;
  text_lines_.clear();
  std::string line;
  for (size_t i = 0; i <= bytes.size(); ++i) {
    const char c = i < bytes.size() ? bytes[i] : '\n';
    if (c == '\n' || c == '\r' || c == kCtrlZ) {
      const std::string bare = Bare(line);
      if (!bare.empty()) text_lines_.push_back(bare);
      line.clear();
    } else if (line.size() < kGsmLineChars) {
      // Control codes read back as "?", as Take keeps them.
      line += static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? '?' : c;
    }
  }
}

bool GsmSession::IsTextLine(const std::string& line) const {
  const std::string bare = Bare(line);
  for (const std::string& t : text_lines_) {
    if (t == bare) return true;
  }
  return false;
}

std::string GsmSession::Shown(const std::string& text) const {
  if (pin_.empty()) return text;
  std::string out = text;
  for (size_t at = out.find(pin_); at != std::string::npos; at = out.find(pin_, at)) {
    out.replace(at, pin_.size(), kPinStars);
    at += sizeof kPinStars - 1;
  }
  return out;
}

Got GsmSession::Take(uint8_t byte, std::string* line, bool prompt) {
  const char c = static_cast<char>(byte);
  if (echo_at_ < echo_.size()) {
    // The modem repeats the text it was given; what it repeats is not
    // its answer, whatever the text says.
    if (c == echo_[echo_at_]) {
      ++echo_at_;
      return Got::Timeout;
    }
    if (c == '\r' || c == '\n' || c == '>' || c == ' ' || c == kCtrlZ) return Got::Timeout;
    echo_.clear();
    echo_at_ = 0;
  }
  if (c == '\r' || c == '\n') {
    if (partial_.empty()) return Got::Timeout;
    *line = partial_;
    partial_.clear();
    core::EventLogLine("%s", Shown(*line).c_str());
    if (!text_lines_.empty()) {
      if (IsTextLine(*line)) return Got::Timeout;  // the text, echoed otherwise
      if (core::StartsWithNoCase(line->c_str(), "+CMGS:")) EchoOver();
    }
    StatusReport report;
    if (report_pdu_next_) {
      report_pdu_next_ = false;
      if (ParseStatusReportPdu(*line, &report)) {
        TakeStatusReport(report);
        return Got::Timeout;
      }
    }
    if (core::StartsWithNoCase(line->c_str(), "+CDS:")) {
      if (ParseStatusReportText(*line, &report)) {
        TakeStatusReport(report);
      } else {
        report_pdu_next_ = true;
      }
      return Got::Timeout;
    }
    return Got::Line;
  }
  if (byte < 0x20 || byte == 0x7f) {
    // Noise before a line is dropped; inside one it stays visible, so
    // that "O", a stray byte and "K" never read as "OK".
    if (!partial_.empty() && partial_.size() < kGsmLineChars) partial_ += '?';
    return Got::Timeout;
  }
  if (partial_.empty() && c == ' ') return Got::Timeout;
  if (partial_.size() < kGsmLineChars) partial_ += c;
  if (prompt && partial_ == ">") {
    partial_.clear();
    core::EventLogLine("%s", "> ");
    return Got::Prompt;
  }
  return Got::Timeout;
}

}  // namespace delivery
