// The event log: colour rules, EventLogWrite pieces and limits, the error
// report, the ring and the view arithmetic the log window scrolls by.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "core/event_log.h"
#include "support/test_util.h"

namespace {

using core::EventLogData;
using core::EventLogLock;

// The ring tells full from empty by leaving one slot unused: head equal to tail means empty, so at
// most kCap - 1 lines are stored. Every index into slots has to be taken modulo kCap.
constexpr int kCap = core::kLogCapacity;

// Every test starts from an empty store with no pending line and no window.
class EventLog : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }
  void TearDown() override { Reset(); }

  // EventLogInit does its work only once, and EventLogClear keeps the pending line and the row
  // count, so those fields are emptied by hand here. The window and the repaint hook go before
  // EventLogClear, because a test may have left them pointing at its own locals, which are gone by
  // the time TearDown runs.
  static void Reset() {
    core::EventLogInit();
    {
      // The inner block gives the lock back before the calls below; a thread that asks for it
      // again while holding it would wait forever.
      plat::LockGuard g(EventLogLock());
      core::EventLogStore& s = EventLogData();
      s.pending.colour = 0;
      s.pending.text[0] = '\0';
      s.visible_rows = 0;
      s.window = nullptr;
    }
    core::EventLogSetRepaint(nullptr);
    core::EventLogClear();
  }

  // Changes the row count alone. The view offset stays as it is until lines are appended or a test
  // sets it.
  static void SetRows(int rows) {
    plat::LockGuard g(EventLogLock());
    EventLogData().visible_rows = rows;
  }

  // The lines from head to tail, as the log window reads them.
  static std::vector<std::string> Stored() {
    plat::LockGuard g(EventLogLock());
    const core::EventLogStore& s = EventLogData();
    std::vector<std::string> out;
    for (int i = s.head; i != s.tail; i = (i + 1) % kCap) out.emplace_back(s.slots[i].text);
    return out;
  }

  // The returned string is built before the guard is released, so the caller gets a copy that
  // later writes cannot change.
  static std::string Pending() {
    plat::LockGuard g(EventLogLock());
    return EventLogData().pending.text;
  }

  // Holds the text and colour of the lines passed to the listener, apart from the store. Emptying
  // one leaves the other alone, which is why some tests clear both.
  testutil::LogCapture log_;
};

TEST_F(EventLog, LineColoursAndCleanedText) {
  struct Case {
    const char* text;
    const char* stored;
    int colour;
  };
  // A leading # and the character after it are removed even when the code is unknown, which gives
  // colour 9. The words Error and Warning count in either case, but only at the very start and
  // with their comma. Each control character becomes one blank, so the CR LF pair in the last case
  // leaves two.
  const Case cases[] = {
      {"plain progress", "plain progress", 0},
      {"#1done", "done", 2},
      {"#2sent", "sent", 12},
      {"#3late", "late", 1},
      {"#4odd", "odd", 5},
      {"#xother", "other", 9},
      {"#", "", 9},
      {"Error, disk", "Error, disk", 9},
      {"ERROR, CAPITALS", "ERROR, CAPITALS", 9},
      {"warning, low", "warning, low", 1},
      {"Errors, plural", "Errors, plural", 0},
      {" Error, indented", " Error, indented", 0},
      {"tab\there\r\nnext\vline\f", "tab here  next line ", 0},
  };
  for (const Case& c : cases) {
    log_.Clear();
    core::EventLogLine("%s", c.text);
    // Must stop the test on failure, as the next lines index element 0.
    ASSERT_EQ(log_.Lines().size(), 1u) << c.text;
    EXPECT_EQ(log_.Lines()[0], c.stored) << c.text;
    EXPECT_EQ(log_.Colours()[0], c.colour) << c.text;
  }
  // The store is not reset between cases, so it ends up with one line per case.
  EXPECT_EQ(Stored().size(), std::size(cases)) << "the listener sees what the store keeps";
}

TEST_F(EventLog, LineIsCutAt250Characters) {
  core::EventLogLine("%s", std::string(400, 'a').c_str());
  // 200 characters without a line end stay pending. The next call joins its 100 to them, and the
  // 250 limit holds for the joined line: 200 + 50, with the other 50 dropped.
  core::EventLogWrite("%s", std::string(200, 'p').c_str());
  core::EventLogLine("%s", std::string(100, 'q').c_str());
  auto lines = log_.Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], std::string(250, 'a'));
  EXPECT_EQ(lines[1], std::string(200, 'p') + std::string(50, 'q'));
}

// Each case is a sequence of EventLogWrite texts, then the lines appended
// and what stays pending.
struct WriteCase {
  const char* name;
  std::vector<std::string> writes;
  std::vector<std::string> lines;
  // Runs parallel to lines: one colour for each expected line.
  std::vector<int> colours;
  std::string pending;
};

TEST_F(EventLog, WritePieces) {
  // Colour is settled while pieces are gathered. A later colour code is stripped but ignored, so
  // #1a then #2b gives "ab" in 2, while a piece that starts with "Error," overrides an earlier
  // code. "warning, disk" in one piece stays 0 here, though EventLogLine would give it 1.
  const WriteCase cases[] = {
      {"banner", {"Tellurio! 1.0\n\n"}, {"Tellurio! 1.0", ""}, {0, 0}, ""},
      {"no line end stays pending", {"AT"}, {}, {}, "AT"},
      {"white space before the line end goes", {"OK  \t\r\n"}, {"OK"}, {0}, ""},
      {"pieces in one call", {"one\ntwo\nthr"}, {"one", "two"}, {0, 0}, "thr"},
      {"colour code per line", {"#1green\nplain\n"}, {"green", "plain"}, {2, 0}, ""},
      {"first colour code wins", {"#1a", "#2b\n"}, {"ab"}, {2}, ""},
      {"Error piece turns the line red", {"#1start ", "Error, x\n"}, {"start Error, x"}, {9}, ""},
      // "Warning," is looked for in the text gathered before each piece.
      {"Warning gathered over pieces", {"Warning, ", "low\n"}, {"Warning, low"}, {1}, ""},
      {"Warning not yet gathered", {"Warn", "ing, low\n"}, {"Warning, low"}, {0}, ""},
      {"Warning in one piece", {"warning, disk\n"}, {"warning, disk"}, {0}, ""},
      {"the line end takes only its own piece's white space (the tab shown as a blank)",
       {"abc \t", "\n"},
       {"abc  "},
       {0},
       ""},
      {"a lone # at the line end", {"#\n"}, {""}, {9}, ""},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Cases such as "AT" leave text pending, which would otherwise begin the first line of the
    // next case.
    Reset();
    log_.Clear();
    for (const std::string& w : c.writes) core::EventLogWrite("%s", w.c_str());
    EXPECT_EQ(log_.Lines(), c.lines);
    EXPECT_EQ(log_.Colours(), c.colours);
    EXPECT_EQ(Pending(), c.pending);
  }
}

TEST_F(EventLog, PendingLineIsFinishedByLine) {
  core::EventLogWrite("dialing");
  EXPECT_TRUE(log_.Lines().empty());
  // EventLogLine needs no line end in its text: it closes whatever EventLogWrite has gathered, as
  // one line.
  core::EventLogLine("%s", "");
  EXPECT_EQ(log_.Lines(), std::vector<std::string>{"dialing"});
  EXPECT_EQ(Pending(), "");
}

TEST_F(EventLog, WriteLimits) {
  // One piece longer than 248 characters: one line of 248, the rest lost.
  core::EventLogWrite("%s", std::string(300, 'x').c_str());
  // The long piece was appended at once without a line end and left nothing pending, so this text
  // starts a line of its own.
  core::EventLogWrite("y\n");
  auto lines = log_.Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], std::string(248, 'x'));
  EXPECT_EQ(lines[1], "y");

  // A pending line plus a piece that ends it: at most 248 characters.
  log_.Clear();
  core::EventLogWrite("%s", std::string(200, 'a').c_str());
  // The line end lies beyond the 248 characters that fit, yet it still finishes the line: 200 +
  // 48, and 52 are lost.
  core::EventLogWrite("%s\n", std::string(100, 'b').c_str());
  ASSERT_EQ(log_.Lines().size(), 1u);
  EXPECT_EQ(log_.Lines()[0], std::string(200, 'a') + std::string(48, 'b'));
}

TEST_F(EventLog, CharacterEchoAppendsAt230OrAtLineEnd) {
  // 229 characters are one short of the length at which a pending line is appended without waiting
  // for its line end.
  for (int i = 0; i < 229; ++i) core::EventLogWrite("%c", 'm');
  EXPECT_TRUE(log_.Lines().empty());
  core::EventLogWrite("%c", 'm');
  ASSERT_EQ(log_.Lines().size(), 1u);
  EXPECT_EQ(log_.Lines()[0], std::string(230, 'm'));

  // As the modem sender echoes (carriage returns left out): a "Warning,"
  // reply turns dark red once its comma has been gathered.
  log_.Clear();
  for (char c : std::string("OK\nWarning, no carrier\n")) core::EventLogWrite("%c", c);
  EXPECT_EQ(log_.Lines(), (std::vector<std::string>{"OK", "Warning, no carrier"}));
  EXPECT_EQ(log_.Colours(), (std::vector<int>{0, 1}));
}

// A modem's echo comes a byte at a time, so a control sequence, in its
// 7-bit, 8-bit or UTF-8 form, is whole only in the finished line: none of
// them reaches the store or the listener (the console of tellurio-cli),
// while the letters of other scripts do.
TEST_F(EventLog, ControlsFromOutsideNeverReachALine) {
  // The literals are split because a hex escape takes in every hex digit that follows: \x9b
  // directly before 31m would be read as one longer number. The byte \x91 near the end falls in
  // the 8-bit control range but must survive, since after \xc5 it is the second half of a letter.
  const std::string echo =
      "+CMGS: \x1b[2J7\n"
      "OK\x9b"
      "31m\n"
      "\xc2\x9b"
      "0m K\xc3\xb6ln \xc5\x91\n";
  for (char c : echo) core::EventLogWrite("%c", c);
  core::EventLogLine("%s",
                     "-ERR \x9d"
                     "0;title\x07 \xc2\x85"
                     "end");
  core::EventLogError(core::kSeverityError, 0, "Failed to open mailbox: %s",
                      "-ERR \xc2\x9b"
                      "2J");
  // A control becomes one blank whether it came as one byte or as the two bytes of its UTF-8 form.
  // The printable rest of a sequence, such as [2J, stays as harmless text.
  const std::vector<std::string> expected = {
      "+CMGS:  [2J7",
      "OK 31m",
      " 0m K\xc3\xb6ln \xc5\x91",
      "-ERR  0;title   end",
      "Error, code 0: Failed to open mailbox: -ERR  2J",
  };
  EXPECT_EQ(log_.Lines(), expected);
  EXPECT_EQ(Stored(), expected);
}

// Severity 0 puts "Warning, code N: " before the message and 1 puts "Error, code N: ", and the
// colour follows from that prefix. The code prints as unsigned, so the largest 32-bit value does
// not show as -1. A line end in the message turns into a blank.
TEST_F(EventLog, ErrorReports) {
  core::EventLogError(1, 5, "Failed to open file");
  core::EventLogError(0, 0, "%s", "odd reply");
  core::EventLogError(1, 4294967295u, "SMTP server %s replied %s\n", "mx", "554 no");
  // The message goes in as an argument, so its % is not read as a format. The #1 is no colour code
  // because it does not start the line.
  core::EventLogError(1, 10061, "%s", "100% sure: #1 not a colour code");
  auto lines = log_.Lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "Error, code 5: Failed to open file");
  EXPECT_EQ(lines[1], "Warning, code 0: odd reply");
  EXPECT_EQ(lines[2], "Error, code 4294967295: SMTP server mx replied 554 no ");
  EXPECT_EQ(lines[3], "Error, code 10061: 100% sure: #1 not a colour code");
  EXPECT_EQ(log_.Colours(), (std::vector<int>{9, 1, 9, 9}));
}

// The colour goes by the start of the joined line, not by the report added to it: "modem: " leaves
// it at 0 and "Warning," gives 1, although both lines contain an error. This differs from
// EventLogWrite, where an "Error," piece recolours the line.
TEST_F(EventLog, ErrorJoinsAPendingLine) {
  core::EventLogWrite("modem: ");
  core::EventLogError(1, 2, "no carrier");
  core::EventLogWrite("Warning, x ");
  core::EventLogError(1, 3, "late");
  EXPECT_EQ(log_.Lines(), (std::vector<std::string>{"modem: Error, code 2: no carrier",
                                                    "Warning, x Error, code 3: late"}));
  EXPECT_EQ(log_.Colours(), (std::vector<int>{0, 1}));
}

TEST_F(EventLog, RingKeeps299Lines) {
  for (int i = 0; i < 299; ++i) core::EventLogLine("line %d", i);
  auto stored = Stored();
  ASSERT_EQ(stored.size(), 299u);
  EXPECT_EQ(stored.front(), "line 0");
  for (int i = 299; i < 650; ++i) core::EventLogLine("line %d", i);
  stored = Stored();
  ASSERT_EQ(stored.size(), 299u);
  EXPECT_EQ(stored.front(), "line 351");
  EXPECT_EQ(stored.back(), "line 649");
  // Taken only after the last call to Stored(), which locks for itself.
  plat::LockGuard g(EventLogLock());
  const core::EventLogStore& s = EventLogData();
  EXPECT_EQ(s.slots[s.tail].text[0], '\0') << "the slot after the newest line stays empty";
  // Counts every line appended since the last clear, including those the ring has dropped.
  EXPECT_EQ(s.pending_lines, 650);
}

TEST_F(EventLog, ViewFollowsTheEnd) {
  SetRows(10);
  // The tail slot reaches the bottom row with the 9th line: from then on
  // every line scrolls by one row.
  for (int i = 0; i < 8; ++i) core::EventLogLine("l%d", i);
  {
    plat::LockGuard g(EventLogLock());
    EXPECT_EQ(EventLogData().top_offset, 0);
    EXPECT_EQ(EventLogData().pending_scroll, 0);
  }
  for (int i = 8; i < 20; ++i) core::EventLogLine("l%d", i);
  {
    plat::LockGuard g(EventLogLock());
    const core::EventLogStore& s = EventLogData();
    // From the 9th line on the offset is the line count less 8: 20 - 8 = 12. The tail, slot 20, is
    // then on row 8 counted from 0, and l19 on row 7.
    EXPECT_EQ(s.top_offset, 12);
    EXPECT_EQ(s.pending_scroll, 12);
    // Following leaves the tail slot on the last full row, the newest line
    // on the row above it.
    EXPECT_STREQ(s.slots[(s.head + s.top_offset + 7) % kCap].text, "l19");
  }
  // Full ring: the offset stays at its largest and each line still scrolls.
  for (int i = 20; i < 400; ++i) core::EventLogLine("l%d", i);
  plat::LockGuard g(EventLogLock());
  const core::EventLogStore& s = EventLogData();
  EXPECT_EQ(s.top_offset, kCap - 10);
  // The scroll count is not capped as the offset is: it grows by one for each line after the first
  // 8, so 392.
  EXPECT_EQ(s.pending_scroll, 400 - 8);
  // With the offset at its largest the tail slot is the partly visible row.
  EXPECT_STREQ(s.slots[(s.head + s.top_offset + 8) % kCap].text, "l399");
}

TEST_F(EventLog, ScrolledBackViewKeepsItsLines) {
  // Fills the ring exactly, so that each later line drops the oldest one.
  for (int i = 0; i < 299; ++i) core::EventLogLine("l%d", i);
  SetRows(10);
  std::string shown;
  {
    plat::LockGuard g(EventLogLock());
    core::EventLogStore& s = EventLogData();
    s.top_offset = 100;
    s.pending_scroll = 0;
    shown = s.slots[(s.head + s.top_offset) % kCap].text;
  }
  EXPECT_EQ(shown, "l100");
  for (int i = 0; i < 50; ++i) core::EventLogLine("new %d", i);
  plat::LockGuard g(EventLogLock());
  const core::EventLogStore& s = EventLogData();
  // The 50 new lines moved head on by 50. The offset counts from head, so it falls from 100 to 50
  // to keep l100 in the top row.
  EXPECT_EQ(s.top_offset, 50);
  EXPECT_STREQ(s.slots[(s.head + s.top_offset) % kCap].text, "l100");
  EXPECT_EQ(s.pending_scroll, 0) << "nothing under the view moved";
}

TEST_F(EventLog, ViewAtTheOldestLineScrollsAsLinesDrop) {
  for (int i = 0; i < 299; ++i) core::EventLogLine("l%d", i);
  SetRows(10);
  {
    plat::LockGuard g(EventLogLock());
    EventLogData().top_offset = 0;
    EventLogData().pending_scroll = 0;
  }
  core::EventLogLine("one more");
  core::EventLogLine("and another");
  plat::LockGuard g(EventLogLock());
  EXPECT_EQ(EventLogData().top_offset, 0);
  // An offset of 0 cannot fall any further, so the dropped lines leave the view itself and each
  // moves it by one row.
  EXPECT_EQ(EventLogData().pending_scroll, 2);
}

TEST_F(EventLog, ClearKeepsPendingLineAndRows) {
  int repaints = 0;
  // The repaint hook is a lambda without captures and can reach the test's state only through
  // statics. They are set again below on each run, because a static is initialised only once.
  static int* counter = nullptr;
  static void* seen = nullptr;
  counter = &repaints;
  core::EventLogSetRepaint([](void* window) {
    ++*counter;
    seen = window;
  });
  core::EventLogLine("old");
  core::EventLogClear();
  EXPECT_EQ(repaints, 0) << "no window attached";

  int window_object = 0;
  core::EventLogAttachWindow(&window_object);
  SetRows(12);
  core::EventLogWrite("half ");
  core::EventLogClear();
  EXPECT_EQ(repaints, 1);
  EXPECT_EQ(seen, &window_object);
  EXPECT_TRUE(Stored().empty());
  {
    plat::LockGuard g(EventLogLock());
    const core::EventLogStore& s = EventLogData();
    EXPECT_EQ(s.visible_rows, 12);
    EXPECT_EQ(s.head, 0);
    EXPECT_EQ(s.tail, 0);
    EXPECT_EQ(s.top_offset + s.pending_scroll + s.pending_lines, 0);
    EXPECT_EQ(s.capacity, kCap);
  }
  core::EventLogLine("done");
  // The piece written before the clear is still pending and becomes the start of this line.
  EXPECT_EQ(Stored(), std::vector<std::string>{"half done"});
}

TEST_F(EventLog, SecondInitChangesNothing) {
  SetRows(7);
  core::EventLogLine("kept");
  core::EventLogWrite("pending");
  // SetUp has already called EventLogInit through Reset(), so this is never the first call.
  core::EventLogInit();
  EXPECT_EQ(Stored(), std::vector<std::string>{"kept"});
  EXPECT_EQ(Pending(), "pending");
  plat::LockGuard g(EventLogLock());
  EXPECT_EQ(EventLogData().visible_rows, 7);
}

TEST_F(EventLog, ListenerRunsOutsideTheLock) {
  // A listener that reads the store takes the lock itself; it would never
  // return if it were called with the lock held.
  struct Seen {
    std::vector<std::string> lines;
  } seen;
  core::EventLogSetListener(
      [](int, const char* text, void* ctx) {
        plat::LockGuard g(EventLogLock());
        const core::EventLogStore& s = EventLogData();
        // The slot before tail holds the newest line; adding kCap keeps the index from going
        // negative when tail is 0.
        int newest = (s.tail + kCap - 1) % kCap;
        static_cast<Seen*>(ctx)->lines.push_back(std::string(text) + "|" + s.slots[newest].text);
      },
      &seen);
  core::EventLogWrite("a\nb\n");
  // Removes the listener before seen goes out of scope, as a later line would write through the
  // dead pointer.
  core::EventLogSetListener(nullptr, nullptr);
  // Both lines of the call are stored before the listener hears of the first, so the newest line
  // is already "b" when "a" is reported.
  EXPECT_EQ(seen.lines, (std::vector<std::string>{"a|b", "b|b"}));
}

TEST_F(EventLog, TwoThreadsAppendWithoutLoss) {
  auto writer = [](int id) {
    for (int i = 0; i < 500; ++i) {
      if (i % 2 == 0) {
        core::EventLogLine("t%d line %d", id, i);
      } else {
        // The thread's id doubles as the severity: thread 0 reports warnings, thread 1 errors.
        core::EventLogError(id, static_cast<uint32_t>(i), "t%d report", id);
      }
    }
  };
  std::thread a(writer, 0), b(writer, 1);
  a.join();
  b.join();
  // Nothing is left pending, so each of the 2 x 500 calls makes one line. The order between the
  // threads is left open.
  EXPECT_EQ(log_.Lines().size(), 1000u);
  EXPECT_EQ(Stored().size(), 299u);
}

TEST(EventLogPalette, StandardSixteenColours) {
  struct Case {
    int index;
    uint32_t colorref;
  };
  // Red is in the lowest byte and blue in the highest: 9, the colour of error lines, is 0x0000FF,
  // and 12 is 0xFF0000. An index just outside either end gives black.
  const Case cases[] = {{0, 0x000000},  {1, 0x000080},  {2, 0x008000},  {3, 0x008080},
                        {4, 0x800000},  {5, 0x800080},  {6, 0x808000},  {7, 0xC0C0C0},
                        {8, 0x808080},  {9, 0x0000FF},  {10, 0x00FF00}, {11, 0x00FFFF},
                        {12, 0xFF0000}, {13, 0xFF00FF}, {14, 0xFFFF00}, {15, 0xFFFFFF},
                        {16, 0x000000}, {-1, 0x000000}};
  for (const Case& c : cases) EXPECT_EQ(core::EventLogColour(c.index), c.colorref) << c.index;
}

}  // namespace
