// The spool queue: the waiting SMS files of the data directory in name
// order, and the steps both senders share.
#pragma once
#include <string>

#include "core/config.h"

namespace delivery {

constexpr int kSpoolSlots = 100;
constexpr int kSpoolFileBytes = 4096;

struct SpoolList {
  char slots[kSpoolSlots][5];
};

void ListSpoolFiles(const std::string& data_dir, SpoolList& list, int slots = kSpoolSlots);

}  // namespace delivery
