// The Windows remote access layer against a stand-in "rasapi32.dll" loaded
// for real: the records it hands the library as the system's declarations
// expect them, the entry list with its bound, the connection list and the
// dial. Off Windows there is no library to load.
#include "platform/dialup.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>

#include "platform/fake_rasapi32/fake_rasapi32.h"
#include "support/ras_names.h"
#endif

namespace {

#if defined(_WIN32)

class Win32Ras : public ::testing::Test {
 protected:
  void SetUp() override {
    // Found beside the test program, where the build puts it.
    ASSERT_EQ(ras_.Load("fake_rasapi32.dll"), 0u);
    for (const std::string& name : testutil::kRasEntryPoints) {
      ASSERT_TRUE(ras_.Bind(name.c_str())) << name;
    }
    HMODULE module = GetModuleHandleA("fake_rasapi32.dll");
    ASSERT_NE(module, nullptr);
    auto state_of = reinterpret_cast<FakeRasapiStateFn>(
        reinterpret_cast<void*>(GetProcAddress(module, "FakeRasapiStateOf")));
    ASSERT_NE(state_of, nullptr);
    state_ = state_of();
    std::memset(state_, 0, sizeof *state_);
  }
  void TearDown() override { ras_.Free(); }

  void Entries(const std::vector<std::string>& names) {
    state_->entry_count = static_cast<int>(names.size());
    for (size_t i = 0; i < names.size(); ++i) {
      std::strncpy(state_->entry_names[i], names[i].c_str(), sizeof state_->entry_names[i] - 1);
    }
  }

  plat::RasLibrary& ras_ = plat::RealRasLibrary();
  FakeRasapiState* state_ = nullptr;
};

TEST_F(Win32Ras, EntryListAsksForTheRoomThenFillsRecordsOf264Bytes) {
  Entries({"Work", "Home ISP", std::string(300, 'x')});
  std::vector<std::string> names;
  bool too_big = true;
  EXPECT_EQ(ras_.EnumEntries(&names, &too_big), 0u);
  EXPECT_FALSE(too_big);
  // A name that fills its record without an end is cut at the record's room.
  EXPECT_EQ(names, (std::vector<std::string>{"Work", "Home ISP", std::string(256, 'x')}));
  ASSERT_EQ(state_->entry_calls, 2);
  EXPECT_EQ(state_->entry_sizes[0], 264u);
  EXPECT_EQ(state_->entry_sizes[1], 264u);
  EXPECT_EQ(state_->entry_bytes[0], 0u);
  EXPECT_EQ(state_->entry_bytes[1], 3u * 264u);

  // An empty phonebook needs no room: no second call, no names.
  std::memset(state_, 0, sizeof *state_);
  EXPECT_EQ(ras_.EnumEntries(&names, &too_big), 0u);
  EXPECT_TRUE(names.empty());
  EXPECT_EQ(state_->entry_calls, 1);
}

TEST_F(Win32Ras, AnEntryListSizeBeyondFourMegabytesIsRefusedBeforeAnyBlockIsSized) {
  // The size is the library's answer; a wrong one must not size a block
  // that the second call then writes past.
  struct Case {
    uint32_t claimed;
    bool listed;
  } cases[] = {
      {4u << 20, true},
      {(4u << 20) + 1, false},
      {0xffffffffu, false},  // rounding up to whole records would wrap
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.claimed);
    std::memset(state_, 0, sizeof *state_);
    Entries({"Work"});
    state_->claimed_size = c.claimed;
    std::vector<std::string> names;
    bool too_big = false;
    EXPECT_EQ(ras_.EnumEntries(&names, &too_big), 0u);
    EXPECT_EQ(too_big, !c.listed);
    if (c.listed) {
      EXPECT_EQ(names, std::vector<std::string>{"Work"});
      ASSERT_EQ(state_->entry_calls, 2);
      EXPECT_EQ(state_->entry_bytes[1], c.claimed);
    } else {
      EXPECT_TRUE(names.empty());
      EXPECT_EQ(state_->entry_calls, 1);  // never filled
    }
  }
}

TEST_F(Win32Ras, ConnectionsAreListedInRoomForTwentyRecordsOf412Bytes) {
  state_->connection_count = 2;
  std::strcpy(state_->connection_names[0], "Office VPN");
  std::strcpy(state_->connection_names[1], "HOME isp");
  std::vector<std::string> entries;
  EXPECT_EQ(ras_.EnumConnections(&entries), 0u);
  EXPECT_EQ(entries, (std::vector<std::string>{"Office VPN", "HOME isp"}));
  EXPECT_EQ(state_->connection_size, 412u);
  EXPECT_EQ(state_->connection_bytes, 8240u);
}

TEST_F(Win32Ras, DialFillsTheRecordsAsTheSystemExpects) {
  struct Case {
    plat::RasDialForm form;
    uint32_t params_size;
    uint32_t result;
  } cases[] = {{plat::RasDialForm::kNt, 1060, 0},
               {plat::RasDialForm::kWin9x, 1052, 0},
               {plat::RasDialForm::kNt, 1060, 678}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params_size);
    std::memset(state_, 0, sizeof *state_);
    state_->dial_handle = 0x4711;
    state_->dial_result = c.result;
    plat::RasHandle conn = 0;
    EXPECT_EQ(ras_.Dial("Home ISP", c.form, &conn), c.result);
    // A failed dial may hand back a handle too: the caller hangs it up.
    EXPECT_EQ(conn, 0x4711u);
    EXPECT_EQ(state_->dial_calls, 1);
    EXPECT_STREQ(state_->dial_asked_entry, "Home ISP");
    EXPECT_EQ(state_->dial_params_size, c.params_size);
    EXPECT_STREQ(state_->dial_entry, "Home ISP");
    EXPECT_STREQ(state_->dial_user, "dialuser");  // from the phonebook
    EXPECT_STREQ(state_->dial_password, "dialpass");
    EXPECT_STREQ(state_->dial_domain, "*");
    EXPECT_EQ(state_->dial_phonebook_given, 0);
    EXPECT_EQ(state_->dial_ext_size, 16u);
    EXPECT_EQ(state_->dial_ext_options, 1u);
    EXPECT_EQ(state_->dial_ext_window, 0u);
  }
  EXPECT_EQ(ras_.HangUp(0x4711), 0u);
  EXPECT_EQ(state_->hung_up, 0x4711u);
}

TEST_F(Win32Ras, AnEntryPointTheLibraryLacksIsNotBound) {
  EXPECT_FALSE(ras_.Bind("RasDialW2"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
}

#else

TEST(PosixRas, ThereIsNoLibraryToLoad) {
  plat::RasLibrary& ras = plat::RealRasLibrary();
  EXPECT_EQ(ras.Load("rasapi32.dll"), plat::kErrModuleNotFound);
  EXPECT_FALSE(ras.Bind("RasDialA"));
}

#endif

}  // namespace
