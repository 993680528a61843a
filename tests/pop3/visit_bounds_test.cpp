// The bound of a whole mailbox visit: a server that answers every reply
// within its own bounds, but slowly, holds the check for no longer than the
// visit's hour. What was fetched by then counts as seen, the rest stays new
// for the next visit. The clock moves on by a minute at every reading, so
// the hour passes without a test waiting for it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/limits.h"
#include "intake/composer.h"
#include "intake/pop3_session.h"
#include "pop3_fixtures.h"
#include "support/script_server.h"
#include "support/test_util.h"

namespace {

using testutil::Expect;
using testutil::Send;

TEST(Pop3VisitBound, ASlowServerIsLeftAfterAnHour) {
  testutil::TempDir dir;
  core::Settings s;
  pop3test::PrepareSettings(s, dir.path());
  intake::ResetSpoolCounter(0);
  const int kMessages = 60;
  std::string listing = "+OK\r\n";
  for (int i = 1; i <= kMessages; ++i)
    listing += std::to_string(i) + " m" + std::to_string(i) + "\r\n";
  listing += ".\r\n";
  testutil::Script script = {Send("+OK ready\r\n"), Expect("USER bob", "+OK\r\n"),
                             Expect("PASS pw", "+OK\r\n"), Expect("STAT", "+OK 60 1\r\n"),
                             Expect("UIDL", listing)};
  for (int i = 1; i <= kMessages; ++i) {
    script.push_back(Expect("TOP " + std::to_string(i) + " 400",
                            "+OK\r\nSubject: " + std::to_string(i) + "\r\n\r\nbody\r\n.\r\n"));
  }
  testutil::ScriptServer server(script);
  uint32_t err = 0;
  plat::Net().Startup(&err);
  testutil::LogCapture log;
  {
    pop3test::ClockScope clock(60000);
    intake::FetchNewMail(s, "bob", "pw", server.Address().c_str());
  }
  server.Wait();
  const std::vector<std::string> lines = log.Lines();
  ASSERT_GE(lines.size(), 3u);
  // The hour runs out at a reply: the status line of a TOP, or (when it
  // came apart from its data) the data.
  const std::string& error = lines[lines.size() - 2];
  EXPECT_EQ(error.rfind("Error, code 0: Failed to re", 0), 0u) << log.Joined();
  const std::string bound = ": the visit took longer than 60 minutes";
  EXPECT_EQ(error.substr(error.size() - bound.size()), bound) << log.Joined();
  // Every message fetched before the hour was up is seen; the rest stay new.
  const std::vector<pop3test::StoredId> ids = pop3test::ReadIds(dir.File("uidl"));
  const std::string wire = server.Received(0);
  size_t tops = 0;
  for (size_t at = wire.find("TOP "); at != std::string::npos; at = wire.find("TOP ", at + 1))
    ++tops;
  EXPECT_GT(ids.size(), 3u);
  EXPECT_LT(ids.size(), static_cast<size_t>(kMessages) / 2);
  EXPECT_EQ(tops, ids.size() + 1) << "the message the hour ran out in stays new";
  EXPECT_EQ(lines.back().rfind("new messages: ", 0), 0u);
}

}  // namespace
