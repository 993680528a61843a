// The user-visible texts of the main program, by fixed index.
#pragma once

namespace core {

constexpr int kMessageCount = 139;
// The text of entry index (an empty text for unused entries).
const char* Msg(int index);

}  // namespace core
