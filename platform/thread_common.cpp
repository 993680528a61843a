// Clock arithmetic shared by every platform: widening a wrapping 32-bit
// millisecond counter so the logic's intervals never see time go back.
#include "platform/thread.h"

namespace plat {

uint64_t WidenTicks(uint64_t last, uint32_t now) {
  uint64_t wraps = last >> 32;
  if (now < static_cast<uint32_t>(last)) ++wraps;
  return (wraps << 32) | now;
}

}  // namespace plat
