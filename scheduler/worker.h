// The worker thread and its check cycle: dial when needed, deliver waiting
// SMS files or read the mailbox, hang up what it dialed.
#pragma once
#include <atomic>
#include <cstdint>

namespace scheduler {

extern std::atomic<int32_t> CheckNow;
extern std::atomic<int32_t> StopWorker;

void StartWorker();
void RequestCheck();
void StopAndSave();

}  // namespace scheduler
