// What every TLS test needs before its first connection: the run's peers
// (skipped when they were not started), the network layer up, and the test
// authority trusted. A derived fixture's SetUp calls this one first and
// returns when it skipped or failed.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>

#include "platform/socket.h"
#include "support/test_ca.h"

namespace tlstest {

class TlsPeers : public ::testing::Test {
 protected:
  void SetUp() override {
    if (testutil::TlsState().empty()) GTEST_SKIP() << "TELLURIO_TLS not set";
    uint32_t err = 0;
    ASSERT_TRUE(plat::Net().Startup(&err));
    ASSERT_TRUE(testutil::TrustAuthority(testutil::TlsState() + "/ca/ca.pem"));
  }

  // True when SetUp above went through and the derived fixture may go on.
  static bool Ready() { return !IsSkipped() && !HasFatalFailure(); }
};

}  // namespace tlstest
