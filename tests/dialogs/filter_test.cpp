// The message filter dialog of the running Tellurio.exe and its entry
// editor, worked as the user does: buttons, Insert, Enter and Delete, a
// double click on a row and a click on its check box. Rows are read from
// the program's memory (LVM_GETITEMTEXT into memory placed there with
// VirtualAllocEx), state pictures with LVM_GETITEMSTATE; the rules reach
// the registry's numbered subkeys at OK, in row order, and only then.
#include <gtest/gtest.h>

#include <cstdio>

#include "dialog_driver.h"
#include "layouts.h"

namespace {

using dlgtest::RemoteList;
using dlgtest::Row;
using uitest::Program;

// Each test hands this operator list to its Program and does not look at it again.
const char kOperators[] =
    "SendType:smtp\n\nName:Example Mobile\nType:1\nDomain:sms.example-mobile.net\nSmsLen:160\n\n";

// Control ids of the program's own dialogs: first those of Message Filter, then those of the entry
// editor. They must equal the ids in the program, as controls are found by nothing else.
enum : int {
  kForwardAll = 1126,
  kForwardNone = 1127,
  kList = 1116,
  kAdd = 1001,
  kEdit = 1002,
  kRemove = 1003,
  // Filter Entry
  kHeader = 1151,
  kText = 1130,
  kNoForward = 1153,
  kForward = 1154,
  kFormatGroup = 1159,
  kDefaultFormat = 1160,
  kOwnFormat = 1161,
  kFrom = 1155,
  kSubject = 1156,
  kBody = 1157,
  kDate = 1158,
  kSplitLabel = 1163,
  kSplit = 1162,
  kSplitSpin = 1165,
  kSmsLabel = 1164,
};

// A backslash starts an escape in registry file text, so each is doubled: C:\data becomes
// C:\\data.
std::string Escaped(const std::string& text) {
  std::string out;
  for (char c : text) out += c == '\\' ? std::string("\\\\") : std::string(1, c);
  return out;
}

// A stored rule as the program writes it: every value a text.
struct Stored {
  // type counts like the entry dialog's combo box: 0 From, 1 Subject, 2 To.
  int active, fw, type;
  const char* text;
  // The date comes before the body here, while Entry has the body first; mind this when copying
  // numbers from one to the other. With fw_default at 1 the rule uses the default format, whatever
  // the four flags say.
  int fw_default, from, subj, date, body, split;
};

// n becomes the name of the subkey and so the rule's place in the list. The text is put in as it
// is, so it must hold no quote or backslash, and the whole section has to fit into 600 characters.
std::string RuleSection(int n, const Stored& r) {
  char text[600];
  std::snprintf(
      text, sizeof text,
      "[HKEY_CURRENT_USER\\Software\\Quillon\\Tellurio\\Filter\\%d]\r\n\"Active\"=\"%d\"\r\n"
      "\"Fw\"=\"%d\"\r\n\"Type\"=\"%d\"\r\n\"String\"=\"%s\"\r\n\"FwDefault\"=\"%d\"\r\n"
      "\"FwFrom\"=\"%d\"\r\n\"FwSubj\"=\"%d\"\r\n\"FwDate\"=\"%d\"\r\n\"FwBody\"=\"%d\"\r\n"
      "\"Split\"=\"%d\"\r\n\r\n",
      n, r.active, r.fw, r.type, r.text, r.fw_default, r.from, r.subj, r.date, r.body, r.split);
  return text;
}

// What the user puts into the entry dialog.
struct Entry {
  int header;  // combo item: 0 From, 1 Subject, 2 To
  const char* text;
  // Without forward, Fill leaves everything after it unused; without own_format, it leaves out the
  // four boxes and the split.
  bool forward;
  bool own_format;
  bool from, subject, body, date;
  // A text and not a number, so that a test can leave the field empty.
  const char* split;
};

// Every test starts and ends with a cleared configuration, so no rules pass from one to the next.
// Start writes the stored rules before the program runs, OpenFilter brings up the list, and
// AddRule goes through the editor with WaitEntry, Fill and Confirm.
class FilterTest : public ::testing::Test {
 protected:
  void SetUp() override { uitest::ClearConfig(); }
  void TearDown() override { uitest::ClearConfig(); }

  bool Start(Program& p, const std::vector<Stored>& rules = {}, const std::string& values = "") {
    std::string reg = uitest::RegFile("\"DataDir\"=\"" + Escaped(p.DataDir()) + "\"\r\n" + values);
    // The index in the vector is the subkey number, so the rows come up in the order the test
    // lists them.
    for (size_t i = 0; i < rules.size(); ++i) reg += RuleSection(static_cast<int>(i), rules[i]);
    uitest::ImportReg(reg);
    return p.StartPastSplash();
  }
  static HWND OpenFilter(const Program& p) {
    return dlgtest::Open(p, dlgtest::kFilterButton, "Message Filter");
  }
  // Also used to show that no editor opened; that answer takes the full ten seconds of WaitDialog.
  static HWND WaitEntry(HWND filter) {
    return dlgtest::WaitDialog(dlgtest::ProcessOf(filter), "Filter Entry");
  }
  // Fills the open entry dialog as the user would, then confirms it.
  static void Fill(HWND entry, const Entry& e) {
    dlgtest::ComboSelect(entry, kHeader, e.header);
    uitest::SetWindowTextRemote(GetDlgItem(entry, kText), e.text);
    // The order follows the dialog: forwarding enables the choice of format, and the rule's own
    // format enables the boxes and the split.
    dlgtest::Press(entry, e.forward ? kForward : kNoForward);
    if (e.forward) {
      dlgtest::Press(entry, e.own_format ? kOwnFormat : kDefaultFormat);
      if (e.own_format) {
        const struct {
          int id;
          bool on;
        } kBoxes[] = {{kFrom, e.from}, {kSubject, e.subject}, {kBody, e.body}, {kDate, e.date}};
        for (const auto& b : kBoxes) {
          // A press turns a box over, so it is pressed only when it differs from the wanted state.
          // The boxes of a new exception start from the default format, not all clear.
          if (dlgtest::Checked(entry, b.id) != b.on) dlgtest::Press(entry, b.id);
        }
        uitest::SetWindowTextRemote(GetDlgItem(entry, kSplit), e.split);
      }
    }
  }
  // A failed ASSERT in a helper leaves only the helper; the test that called it goes on.
  static void Confirm(HWND dialog) {
    dlgtest::Click(dialog, IDOK);
    ASSERT_TRUE(dlgtest::WaitGone(dialog));
  }
  static void AddRule(HWND filter, const Entry& e) {
    dlgtest::Click(filter, kAdd);
    HWND entry = WaitEntry(filter);
    ASSERT_NE(entry, nullptr);
    Fill(entry, e);
    Confirm(entry);
  }
  // Polled, because the focus returns to the list only after the editor has gone.
  static bool ListHasFocus(HWND filter) {
    return uitest::WaitFor([&] { return dlgtest::FocusOf(filter) == GetDlgItem(filter, kList); },
                           3000);
  }
};

TEST_F(FilterTest, AnEmptyListAndTheDefaultsOfANewException) {
  Program p(kOperators);
  ASSERT_TRUE(Start(p));
  HWND d = OpenFilter(p);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(dlgtest::CompareLayout(d, dlgtest::kFilterLayout), "");
  HWND list = GetDlgItem(d, kList);
  const LONG style = GetWindowLongA(list, GWL_STYLE);
  EXPECT_EQ(style & LVS_TYPEMASK, LVS_REPORT);
  EXPECT_NE(style & LVS_SINGLESEL, 0);
  EXPECT_NE(style & LVS_SHOWSELALWAYS, 0);
  EXPECT_NE(style & LVS_NOSORTHEADER, 0);
  RemoteList rows(list);
  EXPECT_EQ(rows.ColumnText(0), "Message header content");
  EXPECT_EQ(rows.ColumnText(1), "Action");
  EXPECT_EQ(rows.ColumnWidth(0), 210);
  EXPECT_EQ(rows.ColumnWidth(1), 140);
  EXPECT_EQ(rows.Count(), 0);
  EXPECT_TRUE(dlgtest::Checked(d, kForwardAll));
  EXPECT_FALSE(dlgtest::Enabled(d, kEdit));
  EXPECT_FALSE(dlgtest::Enabled(d, kRemove));

  dlgtest::Click(d, kAdd);
  HWND e = WaitEntry(d);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(dlgtest::CompareLayout(e, dlgtest::kEntryLayout), "");
  dlgtest::Picture(e, "filter-entry");
  EXPECT_EQ(dlgtest::ComboItems(e, kHeader), (std::vector<std::string>{"From", "Subject", "To"}));
  EXPECT_EQ(dlgtest::ComboData(e, kHeader), (std::vector<LPARAM>{0, 1, 2}));
  EXPECT_EQ(dlgtest::Text(e, kHeader), "From");
  EXPECT_EQ(dlgtest::Text(e, kText), "");
  EXPECT_TRUE(dlgtest::Checked(e, kNoForward));
  EXPECT_TRUE(dlgtest::Checked(e, kDefaultFormat));
  // The default format of the page: From, Subject and Body, one SMS.
  EXPECT_TRUE(dlgtest::Checked(e, kFrom));
  EXPECT_TRUE(dlgtest::Checked(e, kSubject));
  EXPECT_TRUE(dlgtest::Checked(e, kBody));
  EXPECT_FALSE(dlgtest::Checked(e, kDate));
  EXPECT_EQ(dlgtest::Text(e, kSplit), "1");
  // The text takes what a rule stores, the count what a number holds.
  EXPECT_EQ(SendMessageA(GetDlgItem(e, kText), EM_GETLIMITTEXT, 0, 0), 127);
  EXPECT_EQ(SendMessageA(GetDlgItem(e, kSplit), EM_GETLIMITTEXT, 0, 0), 10);
  EXPECT_EQ(dlgtest::CheckArrangement(e), "");

  // What can be changed follows the choices.
  const int kFormat[] = {kFormatGroup, kDefaultFormat, kOwnFormat};
  const int kOwn[] = {kFrom, kSubject, kBody, kDate, kSplitLabel, kSplit, kSplitSpin, kSmsLabel};
  const struct {
    int press;
    bool format, own;
  } kSteps[] = {
      {0, false, false},        {kForward, true, false},
      {kOwnFormat, true, true}, {kDefaultFormat, true, false},
      {kOwnFormat, true, true}, {kNoForward, false, false},
  };
  for (const auto& s : kSteps) {
    SCOPED_TRACE("after pressing " + std::to_string(s.press));
    if (s.press != 0) dlgtest::Press(e, s.press);
    for (int id : kFormat) EXPECT_EQ(dlgtest::Enabled(e, id), s.format) << id;
    for (int id : kOwn) EXPECT_EQ(dlgtest::Enabled(e, id), s.own) << id;
  }
  uitest::SetWindowTextRemote(GetDlgItem(e, kText), "ann@example.org");
  Confirm(e);
  ASSERT_TRUE(ListHasFocus(d));
  const std::vector<Row> got = rows.Rows();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].header, "From: ann@example.org");
  EXPECT_EQ(got[0].action, "Do not forward");
  EXPECT_EQ(got[0].picture, 3u) << "a new exception is active";
  EXPECT_TRUE(dlgtest::Enabled(d, kEdit));
  EXPECT_TRUE(dlgtest::Enabled(d, kRemove));
  EXPECT_EQ(p.Close(), 0u);
}

TEST_F(FilterTest, RowsShowEachRuleAndOkStoresThemInOrder) {
  Program p(kOperators);
  ASSERT_TRUE(Start(p));
  HWND d = OpenFilter(p);
  ASSERT_NE(d, nullptr);
  // The stored text lists the values in another order than Entry. The third rule, To with sender
  // and body in 3 parts, becomes "1 2 0 1 0 0 1 3": forwarded, type 2, not the default format,
  // sender on, subject and date off, body on, split 3.
  const struct {
    Entry entry;
    const char* header;
    // After "Forward " come four places for F, S, B and D, each a space when its item is off. " (n
    // parts)" follows unless the split is 1. Sender and body in 3 parts thus give "F B " and " (3
    // parts)", with two spaces between them.
    const char* action;
    // The stored rule: Fw, Type, FwDefault, FwFrom, FwSubj, FwDate, FwBody, Split.
    const char* stored;
  } kRules[] = {
      {{0, "ann@example.org", false, false, true, true, true, false, "1"},
       "From: ann@example.org",
       "Do not forward",
       "0 0 1 1 1 0 1 1"},
      {{1, "urgent", true, false, true, true, true, false, "1"},
       "Subject: urgent",
       "Forward (default format)",
       "1 1 1 1 1 0 1 1"},
      {{2, "me@example.org", true, true, true, false, true, false, "3"},
       "To: me@example.org",
       "Forward F B  (3 parts)",
       "1 2 0 1 0 0 1 3"},
      {{1, "once", true, true, true, false, true, false, "1"},
       "Subject: once",
       "Forward F B ",
       "1 1 0 1 0 0 1 1"},
      // A typed count beyond the arrows' range is kept; none reads as 1.
      {{1, "many", true, true, false, true, false, true, "25"},
       "Subject: many",
       "Forward  S D (25 parts)",
       "1 1 0 0 1 1 0 25"},
      {{1, "", true, true, false, false, false, true, ""},
       "Subject: ",
       "Forward    D",
       "1 1 0 0 0 1 0 1"},
  };
  for (const auto& r : kRules) AddRule(d, r.entry);
  // Set here so that OK has a choice to store that differs from the one the dialog opened with.
  dlgtest::Press(d, kForwardNone);
  RemoteList rows(GetDlgItem(d, kList));
  const std::vector<Row> got = rows.Rows();
  // Must hold before the loops below use the row number as an index into kRules.
  ASSERT_EQ(got.size(), sizeof kRules / sizeof kRules[0]);
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(kRules[i].header);
    EXPECT_EQ(got[i].header, kRules[i].header);
    EXPECT_EQ(got[i].action, kRules[i].action);
    EXPECT_EQ(got[i].picture, 3u);
  }
  // Adding rules changes the open dialog only; the registry still has none.
  EXPECT_TRUE(dlgtest::RuleKeys().empty()) << "stored before OK";
  Confirm(d);
  // Saved at once, subkeys numbered in row order.
  ASSERT_TRUE(uitest::WaitFor([] { return dlgtest::RuleKeys().size() == 6; }, 3000));
  DWORD type = 0;
  EXPECT_TRUE(uitest::ReadDword("FormatFilterType", &type));
  EXPECT_EQ(type, 1u);
  for (size_t i = 0; i < got.size(); ++i) {
    const std::string n = std::to_string(i);
    SCOPED_TRACE("subkey " + n);
    std::string stored;
    for (const char* v :
         {"Fw", "Type", "FwDefault", "FwFrom", "FwSubj", "FwDate", "FwBody", "Split"}) {
      // Joins the values with single spaces so that a whole rule is compared at once. A value that
      // is not there shows up as "<missing>" in its place.
      stored += (stored.empty() ? "" : " ") + dlgtest::RuleValue(n, v);
    }
    EXPECT_EQ(stored, kRules[i].stored);
    EXPECT_EQ(dlgtest::RuleValue(n, "Active"), "1");
    // The last rule has an empty text. It still has to be stored, as RuleValue would otherwise
    // answer "<missing>".
    EXPECT_EQ(dlgtest::RuleValue(n, "String"), kRules[i].entry.text);
  }
  EXPECT_EQ(p.Close(), 0u);
}

// One long session on three stored rules, where each step starts from the state the last one left.
// Row numbers therefore mean the list at that moment.
TEST_F(FilterTest, KeysMouseAndTheFocusWorkTheList) {
  // The second rule's Fw of 2 forwards, as any value but 0 does.
  const std::vector<Stored> stored = {
      {1, 0, 0, "spam@example.net", 1, 0, 0, 0, 0, 1},
      {1, 2, 1, "urgent", 1, 0, 0, 0, 0, 1},
      {0, 1, 2, "me@example.org", 0, 1, 0, 0, 1, 2},
  };
  Program p(kOperators);
  ASSERT_TRUE(Start(p, stored));
  HWND d = OpenFilter(p);
  ASSERT_NE(d, nullptr);
  HWND list = GetDlgItem(d, kList);
  RemoteList rows(list);
  std::vector<Row> got = rows.Rows();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].header, "From: spam@example.net");
  EXPECT_EQ(got[1].action, "Forward (default format)");
  EXPECT_EQ(got[2].action, "Forward F B  (2 parts)");
  EXPECT_EQ(got[0].picture, 3u);
  EXPECT_EQ(got[2].picture, 2u) << "an inactive rule shows a cleared box";
  // The list opens with the focus on its first row, which is what makes Edit usable at once.
  EXPECT_TRUE(got[0].focused);
  EXPECT_TRUE(dlgtest::Enabled(d, kEdit));
  // Mouse and keys go through the real input queue, so the dialog has to be in front and the list
  // must have the focus.
  dlgtest::Activate(d, list);
  dlgtest::Picture(d, "message-filter");

  // A click on a row's check box turns it over and opens nothing.
  dlgtest::MouseClick(rows.OnPicture(2));
  dlgtest::MouseClick(rows.OnPicture(0));
  // The rows can be read without a wait, since MouseClick has already paused for the program to
  // handle the click.
  got = rows.Rows();
  EXPECT_EQ(got[2].picture, 3u);
  EXPECT_EQ(got[0].picture, 2u);
  EXPECT_EQ(WaitEntry(d) == nullptr ? 0 : 1, 0) << "the click opened the editor";

  // A double click on a row's text edits that row.
  dlgtest::MouseClick(rows.OnLabel(1), true);
  HWND e = WaitEntry(d);
  ASSERT_NE(e, nullptr) << "no editor after a double click";
  EXPECT_EQ(dlgtest::Text(e, kText), "urgent");
  EXPECT_EQ(dlgtest::Text(e, kHeader), "Subject");
  EXPECT_TRUE(dlgtest::Checked(e, kForward));
  EXPECT_TRUE(dlgtest::Checked(e, kDefaultFormat));
  dlgtest::Click(e, IDCANCEL);
  ASSERT_TRUE(dlgtest::WaitGone(e));
  // The double click left the focus on row 1, so once the list has it again, Enter is expected to
  // open that same rule.
  ASSERT_TRUE(ListHasFocus(d));

  // Enter edits the row with the focus; its rule's values fill the editor.
  dlgtest::Keys(d, VK_RETURN);
  e = WaitEntry(d);
  ASSERT_NE(e, nullptr) << "Enter opened no editor";
  EXPECT_EQ(dlgtest::Text(e, kText), "urgent");
  // Blocking the rule keeps its format for a later change of mind.
  dlgtest::Press(e, kNoForward);
  uitest::SetWindowTextRemote(GetDlgItem(e, kText), "urgent!");
  Confirm(e);
  ASSERT_TRUE(ListHasFocus(d));
  got = rows.Rows();
  EXPECT_EQ(got[1].header, "Subject: urgent!");
  EXPECT_EQ(got[1].action, "Do not forward");
  // The editor has no control for Active, so a changed rule must keep the value it had.
  EXPECT_EQ(got[1].picture, 3u) << "editing keeps Active";

  // The third row, edited by the button: its own format comes back when
  // it is forwarded again.
  dlgtest::MouseClick(rows.OnLabel(2));
  dlgtest::Click(d, kEdit);
  e = WaitEntry(d);
  ASSERT_NE(e, nullptr);
  EXPECT_TRUE(dlgtest::Checked(e, kOwnFormat));
  EXPECT_TRUE(dlgtest::Checked(e, kFrom));
  EXPECT_FALSE(dlgtest::Checked(e, kSubject));
  EXPECT_TRUE(dlgtest::Checked(e, kBody));
  EXPECT_EQ(dlgtest::Text(e, kSplit), "2");
  dlgtest::Picture(e, "filter-entry-own-format");
  dlgtest::Press(e, kNoForward);
  Confirm(e);
  EXPECT_EQ(rows.Rows()[2].action, "Do not forward");
  dlgtest::Click(d, kEdit);
  e = WaitEntry(d);
  ASSERT_NE(e, nullptr);
  // Only forwarding is chosen, no format. The F, B and 2 parts expected below can come only from
  // what the blocked rule kept.
  dlgtest::Press(e, kForward);
  Confirm(e);
  EXPECT_EQ(rows.Rows()[2].action, "Forward F B  (2 parts)");

  // Insert adds, Delete removes the row with the focus.
  dlgtest::Activate(d, list);
  dlgtest::Keys(d, VK_INSERT);
  e = WaitEntry(d);
  ASSERT_NE(e, nullptr) << "Insert opened no editor";
  Fill(e, {2, "boss@example.org", true, false, true, true, true, false, "1"});
  Confirm(e);
  ASSERT_TRUE(ListHasFocus(d));
  got = rows.Rows();
  // A new rule goes to the end of the list, whichever row has the focus.
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[3].header, "To: boss@example.org");
  dlgtest::MouseClick(rows.OnLabel(0));
  dlgtest::Keys(d, VK_DELETE);
  got = rows.Rows();
  ASSERT_EQ(got.size(), 3u);
  // The rows below the removed one move up, and the focus stays at the top.
  EXPECT_EQ(got[0].header, "Subject: urgent!");
  EXPECT_TRUE(got[0].focused);

  Confirm(d);
  ASSERT_TRUE(uitest::WaitFor([] { return dlgtest::RuleKeys().size() == 3; }, 3000));
  const char* kOrder[][3] = {
      {"urgent!", "1", "0"}, {"me@example.org", "1", "1"}, {"boss@example.org", "1", "1"}};
  for (int i = 0; i < 3; ++i) {
    const std::string n = std::to_string(i);
    EXPECT_EQ(dlgtest::RuleValue(n, "String"), kOrder[i][0]) << n;
    EXPECT_EQ(dlgtest::RuleValue(n, "Active"), kOrder[i][1]) << n;
    EXPECT_EQ(dlgtest::RuleValue(n, "Fw"), kOrder[i][2]) << n;
  }
  EXPECT_EQ(p.Close(), 0u);
}

TEST_F(FilterTest, RemovingMovesTheFocusToTheRowInItsPlace) {
  // One-letter texts let the whole list be read back as one short word.
  const std::vector<Stored> stored = {
      {1, 0, 0, "a", 1, 0, 0, 0, 0, 1},
      {1, 0, 0, "b", 1, 0, 0, 0, 0, 1},
      {1, 0, 0, "c", 1, 0, 0, 0, 0, 1},
      {1, 0, 0, "d", 1, 0, 0, 0, 0, 1},
  };
  Program p(kOperators);
  ASSERT_TRUE(Start(p, stored));
  HWND d = OpenFilter(p);
  ASSERT_NE(d, nullptr);
  HWND list = GetDlgItem(d, kList);
  RemoteList rows(list);
  dlgtest::Activate(d, list);
  // click counts rows in the list as it is then, not as it was stored: in "abc", row 1 is b, which
  // leaves "ac". A focused of -1 means that no row is left to have it.
  const struct {
    int click;  // the row clicked before Remove
    const char* left;
    int focused;
  } kSteps[] = {
      {3, "abc", 2},  // the last row: the focus goes to the new last
      {1, "ac", 1},   // a middle row: to the row now in its place
      {0, "c", 0},
      {0, "", -1},
  };
  for (const auto& s : kSteps) {
    SCOPED_TRACE(std::string("left ") + s.left);
    dlgtest::MouseClick(rows.OnLabel(s.click));
    dlgtest::Click(d, kRemove);
    // Remove is clicked with a posted message, so the row may still be there on return. The length
    // of left is the row count to wait for.
    ASSERT_TRUE(uitest::WaitFor(
        [&] { return rows.Count() == static_cast<int>(std::string(s.left).size()); }, 3000));
    std::string left;
    int focused = -1;
    const std::vector<Row> got = rows.Rows();
    for (size_t i = 0; i < got.size(); ++i) {
      // "From: " has six characters, so "From: a" adds just "a".
      left += got[i].header.substr(6);  // after "From: "
      // A row counts only when it is both focused and selected, as a list view keeps the two
      // states apart.
      if (got[i].focused && got[i].selected) focused = static_cast<int>(i);
    }
    EXPECT_EQ(left, s.left);
    EXPECT_EQ(focused, s.focused);
    EXPECT_TRUE(ListHasFocus(d));
  }
  EXPECT_FALSE(dlgtest::Enabled(d, kEdit));
  EXPECT_FALSE(dlgtest::Enabled(d, kRemove));
  // Delete on an empty list does nothing; Add makes editing possible again.
  dlgtest::Keys(d, VK_DELETE);
  AddRule(d, {0, "e", false, false, true, true, true, false, "1"});
  // Enabled again by the addition alone; no row has been clicked since the list was empty.
  EXPECT_TRUE(uitest::WaitFor([&] { return dlgtest::Enabled(d, kEdit); }, 3000));
  EXPECT_TRUE(dlgtest::Enabled(d, kRemove));
  dlgtest::Click(d, IDCANCEL);
  ASSERT_TRUE(dlgtest::WaitGone(d));
  EXPECT_EQ(p.Close(), 0u);
  // Cancel dropped every removal and the addition.
  EXPECT_EQ(dlgtest::RuleKeys().size(), 4u);
  // The last number still holds the last text, so the rules kept their order as well as their
  // count.
  EXPECT_EQ(dlgtest::RuleValue("3", "String"), "d");
}

// Pixels of the screen around a point that are pink: blends of the
// pictures' transparent magenta with their dark box, which the mask missed.
int PinkPixels(POINT centre) {
  constexpr int kSide = 20;
  HDC screen = GetDC(nullptr);
  int pink = 0;
  for (int y = centre.y - kSide / 2; y < centre.y + kSide / 2; ++y) {
    for (int x = centre.x - kSide / 2; x < centre.x + kSide / 2; ++x) {
      const COLORREF c = GetPixel(screen, x, y);
      const int r = GetRValue(c), g = GetGValue(c), b = GetBValue(c);
      if (r >= 96 && b >= 96 && g + 48 < (r < b ? r : b)) ++pink;
    }
  }
  ReleaseDC(nullptr, screen);
  return pink;
}

TEST_F(FilterTest, AnAddedRuleIsTheOneEditAndRemoveActOn) {
  const std::vector<Stored> stored = {
      {1, 0, 0, "spam@example.net", 1, 0, 0, 0, 0, 1},
      {0, 1, 1, "urgent", 1, 0, 0, 0, 0, 1},
  };
  Program p(kOperators);
  ASSERT_TRUE(Start(p, stored));
  HWND d = OpenFilter(p);
  ASSERT_NE(d, nullptr);
  HWND list = GetDlgItem(d, kList);
  RemoteList rows(list);
  // Both pictures (a ticked and a cleared box) without a pink fringe.
  for (int row : {0, 1}) EXPECT_EQ(PinkPixels(rows.OnPicture(row)), 0) << "row " << row;
  // Added with the button after the first row was chosen, and with Insert
  // after the second: each time the new row is the chosen one, and Delete
  // and Remove take it away, not the row chosen before.
  const struct {
    const char* name;
    int chosen_before;
    bool insert_key;
    bool delete_key;
  } kWays[] = {{"Add, then Delete", 0, false, true}, {"Insert, then Remove", 1, true, false}};
  for (const auto& way : kWays) {
    SCOPED_TRACE(way.name);
    dlgtest::Activate(d, list);
    dlgtest::MouseClick(rows.OnLabel(way.chosen_before));
    if (way.insert_key) {
      dlgtest::Keys(d, VK_INSERT);
    } else {
      dlgtest::Click(d, kAdd);
    }
    HWND e = WaitEntry(d);
    ASSERT_NE(e, nullptr);
    Fill(e, {1, "added", false, false, false, false, false, false, "1"});
    Confirm(e);
    ASSERT_TRUE(ListHasFocus(d));
    std::vector<Row> got = rows.Rows();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[2].header, "Subject: added");
    EXPECT_TRUE(got[2].focused && got[2].selected) << "the new row is not the chosen one";
    EXPECT_FALSE(got[way.chosen_before].selected);
    if (way.delete_key) {
      dlgtest::Keys(d, VK_DELETE);
    } else {
      dlgtest::Click(d, kRemove);
    }
    ASSERT_TRUE(uitest::WaitFor([&] { return rows.Count() == 2; }, 3000));
    got = rows.Rows();
    EXPECT_EQ(got[0].header, "From: spam@example.net");
    EXPECT_EQ(got[1].header, "Subject: urgent");
  }
  dlgtest::Click(d, IDCANCEL);
  ASSERT_TRUE(dlgtest::WaitGone(d));
  EXPECT_EQ(p.Close(), 0u);
}

// Makes one change of each kind, then leaves the dialog by Cancel and, in a second round, by the
// close box. The rules are checked twice: in the dialog opened again and in the registry after the
// program has ended.
TEST_F(FilterTest, CancelAndTheCloseBoxDropEveryChange) {
  const std::vector<Stored> stored = {
      {1, 0, 0, "spam@example.net", 1, 0, 0, 0, 0, 1},
      {0, 1, 1, "urgent", 0, 1, 0, 0, 1, 2},
  };
  for (bool close_box : {false, true}) {
    SCOPED_TRACE(close_box ? "close box" : "Cancel");
    // SetUp runs once for the whole test, so the second round clears the configuration itself.
    uitest::ClearConfig();
    Program p(kOperators);
    ASSERT_TRUE(Start(p, stored));
    HWND d = OpenFilter(p);
    ASSERT_NE(d, nullptr);
    HWND list = GetDlgItem(d, kList);
    RemoteList rows(list);
    dlgtest::Activate(d, list);
    dlgtest::MouseClick(rows.OnPicture(1));  // check box
    AddRule(d, {0, "new", true, false, true, true, true, false, "1"});
    dlgtest::MouseClick(rows.OnLabel(0));
    dlgtest::Click(d, kEdit);  // edit
    HWND e = WaitEntry(d);
    ASSERT_NE(e, nullptr);
    uitest::SetWindowTextRemote(GetDlgItem(e, kText), "changed");
    Confirm(e);
    dlgtest::MouseClick(rows.OnLabel(1));
    dlgtest::Click(d, kRemove);  // remove
    dlgtest::Press(d, kForwardNone);
    // Two stored rules, one added and one removed make two rows. Waiting for this keeps the dialog
    // from being closed before the posted Remove is handled.
    ASSERT_TRUE(uitest::WaitFor([&] { return rows.Count() == 2; }, 3000));
    if (close_box) {
      // The command that the close box in the title bar sends, so the program goes the same way as
      // for a user's click.
      PostMessageA(d, WM_SYSCOMMAND, SC_CLOSE, 0);
    } else {
      dlgtest::Click(d, IDCANCEL);
    }
    ASSERT_TRUE(dlgtest::WaitGone(d));
    // Opened again, it shows the rules as they were.
    d = OpenFilter(p);
    ASSERT_NE(d, nullptr);
    // The list of the first dialog went with it, so the new one needs its own reader.
    RemoteList again(GetDlgItem(d, kList));
    const std::vector<Row> got = again.Rows();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].header, "From: spam@example.net");
    EXPECT_EQ(got[1].header, "Subject: urgent");
    // The box was switched on before leaving, so a cleared picture shows that this change was
    // dropped too.
    EXPECT_EQ(got[1].picture, 2u);
    EXPECT_TRUE(dlgtest::Checked(d, kForwardAll));
    dlgtest::Click(d, IDCANCEL);
    ASSERT_TRUE(dlgtest::WaitGone(d));
    EXPECT_EQ(p.Close(), 0u);
    EXPECT_EQ(dlgtest::RuleKeys().size(), 2u);
    EXPECT_EQ(dlgtest::RuleValue("0", "String"), "spam@example.net");
    EXPECT_EQ(dlgtest::RuleValue("1", "Active"), "0");
    // Starts at a value the check below refuses, so only a 0 really read from the registry passes.
    DWORD type = 9;
    uitest::ReadDword("FormatFilterType", &type);
    EXPECT_EQ(type, 0u);
  }
}

}  // namespace
