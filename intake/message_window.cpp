// The message window (see message_window.h): a line-by-line walk of the MIME
// structure that decides, per part, whether its body is kept.
#include "intake/message_window.h"

#include "intake/mime_header.h"
#include "platform/ascii.h"

namespace intake {
namespace {

bool Blank(std::string_view s) {
  return s.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// The line without its line end.
std::string_view Bare(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

// "--boundary" or "--boundary--", then blanks only: 1 for a delimiter, 2 for
// the closing one, 0 otherwise.
int Delimiter(std::string_view line, const std::string& boundary) {
  if (line.size() < boundary.size() + 2 || line.compare(0, 2, "--") != 0 ||
      line.compare(2, boundary.size(), boundary) != 0) {
    return 0;
  }
  std::string_view rest = line.substr(boundary.size() + 2);
  const bool closing = rest.compare(0, 2, "--") == 0;
  if (closing) rest.remove_prefix(2);
  if (!Blank(rest)) return 0;
  return closing ? 2 : 1;
}

// The fields the parser reads, kept even behind a header past its bound.
bool WantedField(std::string_view line) {
  static const char* const kWanted[] = {"from",
                                        "to",
                                        "subject",
                                        "date",
                                        "content-type",
                                        "content-transfer-encoding",
                                        "content-disposition",
                                        "mime-version"};
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return false;
  std::string_view name = line.substr(0, colon);
  while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
  for (const char* wanted : kWanted) {
    const std::string_view w(wanted);
    if (name.size() != w.size()) continue;
    bool same = true;
    for (size_t i = 0; i < w.size() && same; ++i) same = plat::AsciiLower(name[i]) == w[i];
    if (same) return true;
  }
  return false;
}

}  // namespace

void MessageWindow::Emit(std::string_view bytes, std::string* keep) {
  if (full_) return;
  if (kept_ + bytes.size() > kWindowBytesMax) {
    bytes = bytes.substr(0, kWindowBytesMax - kept_);
    full_ = true;
  }
  keep->append(bytes);
  kept_ += bytes.size();
}

void MessageWindow::EndOfHeader(std::string* keep) {
  MailHeader h(header_);
  const std::string* type_field = h.Find("Content-Type");
  const MimeValue type = ParseMimeValue(type_field != nullptr ? *type_field : "");
  const std::string* disposition_field = h.Find("Content-Disposition");
  const MimeValue disposition =
      ParseMimeValue(disposition_field != nullptr ? *disposition_field : "");
  Emit(header_, keep);
  Emit("\r\n", keep);
  header_.clear();
  field_kept_ = true;
  in_header_ = false;
  part_bytes_ = 0;
  const std::string& t = type.value;
  const bool named = disposition.Get("filename") != nullptr || type.Get("name") != nullptr;
  if (t.compare(0, 10, "multipart/") == 0) {
    const std::string* boundary = type.Get("boundary");
    if (boundary != nullptr && !boundary->empty() && boundaries_.size() < kWindowDepthMax) {
      boundaries_.push_back(*boundary);
      body_ = Body::kMultipart;
      return;
    }
    body_ = Body::kSkip;
  } else if (t == "message/rfc822" || t == "message/global") {
    // The attached message's own header follows.
    in_header_ = true;
    body_ = Body::kSkip;
  } else if ((t.empty() || t.find('/') == std::string::npos || t == "text/plain" ||
              t == "text/html") &&
             !(disposition.value == "attachment" && named)) {
    body_ = Body::kText;
    saw_text_ = true;
    in_text_ = true;
  } else {
    body_ = Body::kSkip;
  }
}

void MessageWindow::Content(std::string_view bytes, std::string* keep) {
  if (in_header_) {
    if (!field_kept_) return;
    const size_t cap = kHeaderBytesMax + kWantedFieldBytesMax;
    header_.append(bytes.substr(0, header_.size() < cap ? cap - header_.size() : 0));
    return;
  }
  if (body_ == Body::kText && part_bytes_ < kTextPartBytesMax) {
    std::string_view part = bytes.substr(0, kTextPartBytesMax - part_bytes_);
    part_bytes_ += part.size();
    Emit(part, keep);
    // A text part kept to its bound is as complete as it will be.
    if (part_bytes_ == kTextPartBytesMax && in_text_) {
      in_text_ = false;
      text_closed_ = true;
    }
  }
}

void MessageWindow::LineStart(std::string_view raw, bool whole, std::string* keep) {
  // POP3 stuffs a leading "."; a line of "." alone is the end mark.
  if (whole && Bare(raw) == ".") return;
  std::string_view line = raw;
  if (!line.empty() && line.front() == '.') line.remove_prefix(1);
  if (!top_header_ || !in_header_) ++body_lines_;
  if (whole && in_header_ && Bare(line).empty()) {
    top_header_ = false;
    EndOfHeader(keep);
    return;
  }
  // A header past its bound keeps only the fields the parser reads (with
  // their continuation lines).
  if (in_header_ && !line.empty() && line.front() != ' ' && line.front() != '\t') {
    field_kept_ = header_.size() + line.size() <= kHeaderBytesMax || WantedField(line);
  }
  if (whole && !in_header_) {
    // A delimiter of any open multipart, innermost first.
    for (size_t i = boundaries_.size(); i-- > 0;) {
      const int d = Delimiter(Bare(line), boundaries_[i]);
      if (d == 0) continue;
      if (in_text_) {
        in_text_ = false;
        text_closed_ = true;
      }
      Emit(line, keep);
      boundaries_.resize(d == 2 ? i : i + 1);
      if (d == 2) {
        body_ = Body::kSkip;  // the epilogue
      } else {
        in_header_ = true;
      }
      return;
    }
  }
  Content(line, keep);
}

void MessageWindow::Feed(std::string_view data, std::string* keep) {
  while (!data.empty()) {
    const size_t eol = data.find('\n');
    const size_t take = eol == std::string_view::npos ? data.size() : eol + 1;
    std::string_view piece = data.substr(0, take);
    data.remove_prefix(take);
    const bool ends = eol != std::string_view::npos;
    if (streaming_) {
      Content(piece, keep);
    } else if (head_.size() + piece.size() <= kJudgeBytes || ends) {
      head_.append(piece);
      if (ends) LineStart(head_, true, keep);
    } else {
      // Longer than any delimiter or end of header: content, judged by
      // its start and streamed from there on.
      head_.append(piece);
      LineStart(head_, false, keep);
      streaming_ = true;
    }
    if (ends) {
      head_.clear();
      streaming_ = false;
    }
  }
}

void MessageWindow::Finish(std::string* keep) {
  if (!head_.empty() && !streaming_) LineStart(head_, true, keep);
  head_.clear();
  streaming_ = false;
  if (in_header_ && top_header_) {
    // A message that is all header: it still reaches the parser.
    Emit(header_, keep);
    header_.clear();
  }
}

}  // namespace intake
