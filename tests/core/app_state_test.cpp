// The process record (platform flags, program folder, user name) and the
// message table's lookups.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core/app_state.h"
#include "core/message_table.h"
#include "core/text.h"
#include "platform/files.h"
#include "platform/process.h"

namespace {

// Each row pairs a platform id and a major version with the exact flags expected. Under id 2 the
// majors 3, 4 and 5 give one separate bit each, while 6 and 10 give none. The last two rows reuse
// majors 3 and 5 under other ids and expect 0, so a version number alone must not set a bit.
TEST(AppState, PlatformFlags) {
  struct Case {
    uint32_t platform_id, major, flags;
  };
  const Case cases[] = {{1, 4, 1}, {2, 3, 0x100}, {2, 4, 0x200}, {2, 5, 0x400},
                        {2, 6, 0}, {2, 10, 0},    {0, 3, 0},     {3, 5, 0}};
  for (const Case& c : cases) {
    plat::OsVersion v;
    v.platform_id = c.platform_id;
    v.major = c.major;
    EXPECT_EQ(core::PlatformFlagsFor(v), c.flags) << c.platform_id << "/" << c.major;
  }
}

TEST(AppState, ProgramFolderIsLowerCaseAndCutAtTheLastSeparator) {
  const std::string sep(1, plat::kPathSep);
  struct Case {
    std::string path, folder;
  };
  const Case cases[] = {
      {"C:" + sep + "Program Files" + sep + "Quillon" + sep + "Tellurio.EXE",
       "c:" + sep + "program files" + sep + "quillon"},
      {sep + "Tellurio", ""},
      {"Tellurio", ""},
      {"", ""},
  };
  // The cut falls at the last separator, which is itself dropped. A separator at index 0 therefore
  // leaves an empty folder, and a path without a separator gives an empty folder too, not the bare
  // file name.
  for (const Case& c : cases) EXPECT_EQ(core::ProgramFolderOf(c.path), c.folder) << c.path;
}

TEST(AppState, FillFromTheProcess) {
  core::FillAppState();
  const core::AppState& a = core::App();
  EXPECT_STREQ(a.Version, "1.0");
  EXPECT_EQ(a.Busy.load(), 0);
  EXPECT_EQ(a.PlatformFlags, core::PlatformFlagsFor(plat::QueryOsVersion()));
  // The folder names the program's own folder: the program file is found
  // in it by its name.
  const std::string path = plat::ProgramPath();
  // Were there no separator, rfind would return npos and adding 1 would wrap to 0, making the
  // whole path the name.
  const std::string name = path.substr(path.rfind(plat::kPathSep) + 1);
  ASSERT_NE(a.ProgramFolder[0], '\0');
  EXPECT_TRUE(
      core::EqualNoCase(a.ProgramFolder, path.substr(0, path.rfind(plat::kPathSep)).c_str()));
  // Opening the file is a stronger check than the comparison above. That one ignores case, so on a
  // case-sensitive file system it would also accept a folder whose altered case names nothing.
  plat::FileHandle f =
      plat::Files().Open(std::string(a.ProgramFolder) + plat::kPathSep + name, plat::kRead,
                         plat::Share::ReadWrite, plat::Disposition::OpenExisting);
  EXPECT_NE(f, plat::kNoFile);
  if (f != plat::kNoFile) plat::Files().Close(f);
}

TEST(AppState, GivenFactsAndTheDefaultUser) {
  // The name is had in 127 bytes: one that does not fit is no name at all,
  // not a shortened one that could be another user's folder.
  struct Case {
    std::string user, stored;
  };
  // 126 characters and the terminator make exactly 127 bytes, so that name is kept; 127 characters
  // would need 128 and fall back to "default".
  const Case cases[] = {
      {"", "default"},
      {"alice", "alice"},
      {std::string(126, 'u'), std::string(126, 'u')},
      {std::string(127, 'u'), "default"},
      {std::string(300, 'u'), "default"},
  };
  for (const Case& c : cases) {
    core::FillAppState("/srv/tellurio", c.user.c_str());
    EXPECT_STREQ(core::App().ProgramFolder, "/srv/tellurio");
    EXPECT_EQ(std::string(core::App().UserName), c.stored) << c.user.size();
  }
  // The record is shared by the whole process, so it is filled from the process again for the
  // tests that follow.
  core::FillAppState();
}

TEST(MessageTable, Lookups) {
  EXPECT_STREQ(core::Msg(0), "en");
  EXPECT_STREQ(core::Msg(2), "Tellurio!");
  EXPECT_STREQ(core::Msg(99), "Failed to load configuration.");
  EXPECT_STREQ(core::Msg(137), "(Other)");
  EXPECT_EQ(std::string(core::Msg(38)).rfind("http://", 0), 0u);
  // Unused and out-of-range indices give an empty text, never garbage.
  for (int unused : {1, 26, 27, 28, 37, 39, 85, 86, 101, 138, -1, 139, 100000}) {
    EXPECT_STREQ(core::Msg(unused), "") << unused;
  }
}

TEST(MessageTable, SharedWordingStaysSeparateEntries) {
  // Unused places in a row hold -1, which ends the inner loop. Each row compares its first index
  // with the others.
  const int groups[][3] = {{5, 62, -1},  {30, 79, -1}, {31, 56, 80}, {32, 55, 81},
                           {33, 82, -1}, {35, 84, -1}, {52, 87, -1}, {2, 118, -1}};
  for (const auto& g : groups) {
    for (int i = 1; i < 3 && g[i] >= 0; ++i) {
      EXPECT_STREQ(core::Msg(g[0]), core::Msg(g[i])) << g[0] << " and " << g[i];
      // Two empty texts would compare equal as well, so the wording must also be there.
      EXPECT_NE(core::Msg(g[0])[0], '\0');
    }
  }
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
TEST(MessageTable, ActionFormatsTakeFourCharacters) {
  char buf[64];
  std::snprintf(buf, sizeof buf, core::Msg(113), 'F', 'S', '-', 'B');
  EXPECT_STREQ(buf, "Forward FS-B");
  std::snprintf(buf, sizeof buf, core::Msg(114), 'F', '-', 'D', 'B', 3);
  EXPECT_STREQ(buf, "Forward F-DB (3 parts)");
}
#pragma GCC diagnostic pop

}  // namespace
