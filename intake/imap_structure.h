// The text part of a message as its IMAP BODYSTRUCTURE describes it: the
// part the composer reads (the first plain text that is not an attachment,
// else the first HTML), its section number and the MIME fields the parser
// needs to decode it. A structure that does not describe a body gives no
// part, and the caller reads the message's text as it comes.
#pragma once
#include <string>

#include "intake/imap_response.h"

namespace intake::imap {

struct TextPart {
  // "TEXT" for a message of one part (its body follows its own header),
  // else the part's number ("1", "2.1").
  std::string section;
  std::string type;      // "text/plain", "text/html"
  std::string params;    // "; charset=\"utf-8\"" as the header would carry them
  std::string encoding;  // "7bit", "quoted-printable", "base64"
  bool single = false;   // the message has this one part only
};

// False when no usable text part is described.
bool FindTextPart(const Value& structure, TextPart* out);

// The header the parser gets: the message's own header (as the server sent
// it, ending in its empty line) with its Content-Type and
// Content-Transfer-Encoding fields replaced by the part's, so that header
// and part read as one message of one part.
std::string HeaderForPart(const std::string& header, const TextPart& part);

}  // namespace intake::imap
