// The parts of the TLS service common to all platforms: reason texts,
// fingerprints and the pin, and the service in use.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/thread.h"
#include "platform/tls.h"

namespace plat {

const char* TlsReasonText(TlsResult result) {
  switch (result) {
    case TlsResult::kOk:
      return "certificate accepted";
    case TlsResult::kUntrusted:
      return "untrusted certificate";
    case TlsResult::kExpired:
      return "expired certificate";
    case TlsResult::kNotYetValid:
      return "certificate not yet valid";
    case TlsResult::kWrongName:
      return "certificate for another name";
    case TlsResult::kPinMismatch:
      return "certificate differs from the pinned fingerprint";
    case TlsResult::kBadPin:
      return "pinned fingerprint is not 64 hex digits";
    case TlsResult::kHandshake:
      return "TLS handshake failed";
    case TlsResult::kConnection:
      return "connection lost during the TLS handshake";
    case TlsResult::kTimeout:
      return "TLS handshake timed out";
    case TlsResult::kUnavailable:
      return "TLS is not available";
  }
  return "TLS failed";
}

std::string TlsFailureText(const TlsOutcome& outcome) {
  // The fingerprint right after the reason: a log line that is cut loses
  // the library's detail first, not what a user needs to pin.
  std::string text = TlsReasonText(outcome.result);
  if (!outcome.fingerprint.empty()) text += ", SHA-256 " + outcome.fingerprint;
  if (!outcome.detail.empty()) text += " (" + outcome.detail + ")";
  if (outcome.result == TlsResult::kConnection) {
    text += outcome.error == 0 ? " (closed by the server)"
                               : " (error " + std::to_string(outcome.error) + ")";
  }
  return text;
}

bool ParseFingerprint(const std::string& text, uint8_t digest[32]) {
  size_t digits = 0;
  for (char c : text) {
    if (c == ':' || c == ' ') continue;
    int v;
    if (c >= '0' && c <= '9') {
      v = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      v = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      v = c - 'A' + 10;
    } else {
      return false;
    }
    // Checked before the write: a 65th digit would land in digest[32], past the end.
    if (digits >= 64) return false;
    // An even-numbered digit sets the high half and clears the low one, the next fills it in: "AB"
    // gives 0xA0, then 0xAB. The caller need not zero digest.
    if (digits % 2 == 0) {
      digest[digits / 2] = static_cast<uint8_t>(v << 4);
    } else {
      digest[digits / 2] = static_cast<uint8_t>(digest[digits / 2] | v);
    }
    ++digits;
  }
  // Too few digits fail only here, with part of digest already written, so its bytes count only
  // when the result is true.
  return digits == 64;
}

std::string FormatFingerprint(const uint8_t digest[32]) {
  std::string text;
  // 64 hex digits and 31 colons.
  text.reserve(95);
  char pair[3];
  for (int i = 0; i < 32; ++i) {
    std::snprintf(pair, sizeof pair, "%02X", digest[i]);
    if (i > 0) text += ':';
    text += pair;
  }
  return text;
}

namespace {

char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameNoCase(const std::string& a, size_t from, const std::string& b) {
  if (a.size() - from != b.size()) return false;
  for (size_t i = 0; i < b.size(); ++i) {
    if (Lower(a[from + i]) != Lower(b[i])) return false;
  }
  return true;
}

// The 4 bytes of a dotted IPv4 address in its plain form, or the 16 of an
// IPv6 one; empty for a host name.
std::string AddressBytes(const std::string& text) {
  std::string out;
  if (text.find(':') == std::string::npos) {
    // a.b.c.d, each part 0 to 255 in decimal, nothing else.
    int parts = 0;
    size_t i = 0;
    while (parts < 4) {
      size_t start = i;
      unsigned value = 0;
      while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - start < 3) {
        value = value * 10 + static_cast<unsigned>(text[i++] - '0');
      }
      if (i == start || value > 255) return "";
      out += static_cast<char>(value);
      if (++parts < 4) {
        if (i >= text.size() || text[i] != '.') return "";
        ++i;
      }
    }
    return i == text.size() ? out : "";
  }
  // IPv6: groups of hex digits, one "::" at most, no embedded IPv4 form.
  std::vector<unsigned> head, tail;
  std::vector<unsigned>* groups = &head;
  size_t i = 0;
  if (text.compare(0, 2, "::") == 0) {
    groups = &tail;
    i = 2;
  }
  bool gap = groups == &tail;
  while (i < text.size()) {
    size_t start = i;
    unsigned value = 0;
    while (i < text.size() && i - start < 4 && std::isxdigit(static_cast<unsigned char>(text[i]))) {
      char c = Lower(text[i++]);
      value = value * 16 + static_cast<unsigned>(c <= '9' ? c - '0' : c - 'a' + 10);
    }
    if (i == start) return "";
    groups->push_back(value);
    if (i == text.size()) break;
    if (text[i] != ':') return "";
    ++i;
    if (i < text.size() && text[i] == ':') {
      if (gap) return "";
      gap = true;
      groups = &tail;
      ++i;
    } else if (i == text.size()) {
      return "";
    }
  }
  const size_t given = head.size() + tail.size();
  if (given > 8 || (!gap && given != 8) || (gap && given == 8)) return "";
  std::vector<unsigned> all = head;
  all.resize(8 - tail.size(), 0);
  all.insert(all.end(), tail.begin(), tail.end());
  for (unsigned g : all) {
    out += static_cast<char>(g >> 8);
    out += static_cast<char>(g & 0xFF);
  }
  return out;
}

// One DNS name of a certificate against the host name (without a final
// dot, letter case aside): equal, or "*." and the rest of the name after
// its first label, which must not be empty.
bool DnsNameMatches(std::string pattern, const std::string& host) {
  if (!pattern.empty() && pattern.back() == '.') pattern.pop_back();
  if (pattern.empty() || pattern.find('\0') != std::string::npos) return false;
  if (pattern.compare(0, 2, "*.") == 0) {
    // The wildcard stands for one whole label, and what follows it must
    // hold a dot of its own ("*.org" names no host of ours).
    const std::string rest = pattern.substr(1);
    if (rest.find('.', 1) == std::string::npos || rest.find('*') != std::string::npos) return false;
    const size_t dot = host.find('.');
    return dot != std::string::npos && dot > 0 && SameNoCase(host, dot, rest);
  }
  // Any other "*" is a partial wildcard: never matched.
  if (pattern.find('*') != std::string::npos) return false;
  return SameNoCase(host, 0, pattern);
}

}  // namespace

bool CertificateNamesServer(const CertNames& names, const std::string& server_name) {
  const std::string address = AddressBytes(server_name);
  if (!address.empty()) {
    for (const std::string& a : names.addresses) {
      if (a == address) return true;
    }
    return false;
  }
  std::string host = server_name;
  if (!host.empty() && host.back() == '.') host.pop_back();
  if (host.empty()) return false;
  const bool has_sans = !names.dns.empty() || !names.addresses.empty();
  for (const std::string& d : has_sans ? names.dns : names.common_names) {
    if (DnsNameMatches(d, host)) return true;
  }
  return false;
}

void TransportDeadline::Set(Socket s, uint64_t tick, uint32_t socket_timeout_ms) {
  Restore();
  socket_ = s;
  tick_ = tick;
  socket_timeout_ms_ = socket_timeout_ms;
  passed_ = false;
}

bool TransportDeadline::Allow() {
  if (tick_ == 0) return true;
  const uint64_t now = TickMs();
  if (now >= tick_) {
    passed_ = true;
    return false;
  }
  const uint64_t left = tick_ - now;
  // Only shorter: a receive that waits its full time-out must not outlast
  // the bound. The time-outs the owner set are known only when given.
  if (socket_timeout_ms_ != 0 && left < socket_timeout_ms_ && (cut_to_ == 0 || left < cut_to_)) {
    const uint32_t ms = static_cast<uint32_t>(left);
    if (Net().SetTimeouts(socket_, ms, ms)) cut_to_ = ms;
  }
  return true;
}

void TransportDeadline::Restore() {
  if (cut_to_ == 0) return;
  Net().SetTimeouts(socket_, socket_timeout_ms_, socket_timeout_ms_);
  cut_to_ = 0;
}

TlsResult JudgeCertificate(const TlsCheck& check, const uint8_t digest[32],
                           TlsResult chain_result) {
  // Only an empty pin counts as none; one made of spaces goes on to the parser, yields no digits
  // and ends as kBadPin.
  if (check.pin.empty()) return chain_result;
  uint8_t pinned[32];
  if (!ParseFingerprint(check.pin, pinned)) return TlsResult::kBadPin;
  // A match gives kOk even when chain_result is, say, kExpired.
  return std::memcmp(pinned, digest, sizeof pinned) == 0 ? TlsResult::kOk : TlsResult::kPinMismatch;
}

}  // namespace plat
