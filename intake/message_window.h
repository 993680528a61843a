// What of a message the parser needs, taken from its data as it arrives:
// the whole header (to kHeaderBytesMax, and past it the fields the parser
// reads, to kWantedFieldBytesMax more), every part header, the MIME
// delimiters and the bodies of the text parts (to kTextPartBytesMax each),
// while the bodies of attachments are passed over unkept. So a header past
// 8 KB and the text after a large attachment both reach the parser, and
// what one message can take stays bounded (kWindowBytesMax) however large
// it is. Lines are un-stuffed (POP3's leading "." removed) and the end mark
// is left out. Nothing here fails.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace intake {

constexpr size_t kHeaderBytesMax = 256 * 1024;
constexpr size_t kWantedFieldBytesMax = 64 * 1024;
constexpr size_t kTextPartBytesMax = 256 * 1024;
constexpr size_t kWindowBytesMax = 1024 * 1024;
// A line is judged (delimiter, end of header) by at most this much of it;
// a longer one is content, streamed.
constexpr size_t kJudgeBytes = 1024;
// MIME nesting followed (deeper parts are kept or passed over with their
// parent).
constexpr size_t kWindowDepthMax = 15;

class MessageWindow {
 public:
  // Data of the message as the server sends it (dot-stuffed, any split);
  // the bytes to keep are appended to *keep.
  void Feed(std::string_view data, std::string* keep);
  // The end of the data: a last line without its line break is judged.
  void Finish(std::string* keep);

  // A text part's body was met (kept, even if blank).
  bool SawTextPart() const { return saw_text_; }
  // The first text part met has ended (a delimiter followed it), or the
  // window is full: more data would not change what the parser finds.
  bool TextComplete() const { return text_closed_ || full_; }
  // Lines of the message's body (after its header) received.
  uint64_t BodyLines() const { return body_lines_; }

 private:
  void LineStart(std::string_view raw, bool whole, std::string* keep);
  void Content(std::string_view bytes, std::string* keep);
  void EndOfHeader(std::string* keep);
  void Emit(std::string_view bytes, std::string* keep);

  enum class Body { kSkip, kText, kMultipart };
  std::string head_;        // the start of a line not judged yet
  bool streaming_ = false;  // the current line was judged as content
  bool in_header_ = true;
  bool top_header_ = true;
  std::string header_;
  bool field_kept_ = true;  // the header field being read is kept
  Body body_ = Body::kSkip;
  size_t part_bytes_ = 0;
  std::vector<std::string> boundaries_;  // open multiparts, outermost first
  bool saw_text_ = false;
  bool in_text_ = false;
  bool text_closed_ = false;
  bool full_ = false;
  size_t kept_ = 0;
  uint64_t body_lines_ = 0;
};

}  // namespace intake
