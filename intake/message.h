// The parsed message and the format it is forwarded in. Its texts are UTF-8,
// each cut at a character boundary to its largest number of characters and
// zero-terminated; a field holds room for four bytes a character.
#pragma once
#include <cstddef>
#include <cstdint>

namespace intake {

struct ForwardFormat {
  int32_t From;
  int32_t Subject;
  int32_t Date;
  int32_t Body;
  int32_t Split;
};

// Largest texts, in characters.
constexpr size_t kToChars = 217;
constexpr size_t kFromChars = 127;
constexpr size_t kFromAddressChars = 125;
constexpr size_t kSubjectChars = 127;
constexpr size_t kDateChars = 127;
constexpr size_t kBodyChars = 4095;
constexpr size_t kUtf8Bytes = 4;  // the most bytes one character takes

struct ParsedMessage {
  char To[kToChars * kUtf8Bytes + 1];
  char From[kFromChars * kUtf8Bytes + 1];
  char FromAddress[kFromAddressChars * kUtf8Bytes + 3];
  char Subject[kSubjectChars * kUtf8Bytes + 1];
  char Date[kDateChars * kUtf8Bytes + 1];
  char Body[kBodyChars * kUtf8Bytes + 1];
  ForwardFormat Format;
};

}  // namespace intake
