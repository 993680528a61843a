// The bookkeeping of a fault sweep: one count over every failure-prone
// operation, so that step N fails the Nth; each step's trace on request; and
// the verdict over all steps, which fails when the sweep found almost
// nothing to fail or any step broke a promise.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/test_util.h"

namespace testutil {

struct SweepPlan {
  int count = 0;
  int fail_at = 0;  // 0: nothing fails
  bool fired = false;
  std::string what;  // the operation that failed, for the messages

  // True for the operation numbered fail_at, which is then remembered.
  bool Fail(const std::string& op) {
    if (fail_at == 0 || ++count != fail_at) return false;
    fired = true;
    what = op;
    return true;
  }
};

// With TELLURIO_SWEEP_TRACE set, step n's failed operation and the log it
// left go to stderr: the way to see why a step broke a promise.
inline void TraceSweepStep(int n, const SweepPlan& plan, const std::string& log) {
  if (Env("TELLURIO_SWEEP_TRACE").empty()) return;
  std::fprintf(stderr, "%d: %s\n%s", n, plan.what.c_str(), log.c_str());
}

// The sweep's verdict: more than a handful of operations were failed, and
// faults (one line per broken promise) is empty.
inline void ExpectSweepClean(const char* sweep, int operations,
                             const std::vector<std::string>& faults) {
  EXPECT_GT(operations, 50) << "the sweep found too few operations to fail";
  std::string all;
  for (const std::string& f : faults) all += f + "\n";
  EXPECT_TRUE(faults.empty()) << faults.size() << " broken promises in " << operations
                              << " failed operations:\n"
                              << all;
  std::printf("%s: %d operations, each failed once\n", sweep, operations);
}

}  // namespace testutil
