// The parsed message and the format it is forwarded in.
#pragma once
#include <cstdint>

namespace intake {

struct ForwardFormat {
  int32_t From;
  int32_t Subject;
  int32_t Date;
  int32_t Body;
  int32_t Split;
};

struct ParsedMessage {
  char To[218];
  char From[128];
  char FromAddress[128];
  char Subject[128];
  char Date[128];
  char Body[4096];
  ForwardFormat Format;
};

}  // namespace intake
