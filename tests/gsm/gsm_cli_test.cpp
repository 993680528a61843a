// "tellurio-cli set-password --pin": the SIM PIN from standard input,
// stored scrambled, checked for its form, and a PIN the SIM refused
// forgotten, so that the PIN set anew is tried.
#if !defined(_WIN32)
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/scramble.h"
#include "delivery/gsm_sender.h"
#include "platform/files.h"
#include "support/test_util.h"

namespace {

int SetPin(const testutil::TempDir& home, const std::string& line, const std::string& extra = "") {
  testutil::WriteFile(home.File("in"), line);
  // The runner's data folder, with none stored, is the user's own.
  const std::string command = "XDG_DATA_HOME=\"" + home.File("xdg") + "\" \"" +
                              std::string(TELLURIO_BINARY_DIR) + "/tellurio-cli\" --registry \"" +
                              home.File("registry.reg") + "\" --program-folder \"" + home.path() +
                              "\" --user carol " + extra + " <\"" + home.File("in") + "\" >\"" +
                              home.File("out") + "\" 2>&1";
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(GsmCli, SetPasswordPin) {
  testutil::TempDir home;
  plat::Files().CreateFolder(home.File("xdg"));
  plat::Files().CreateFolder(home.File("xdg/tellurio"));
  const std::string marker = home.File("xdg/tellurio/") + delivery::kRefusedPinFile;
  testutil::WriteFile(marker, core::ScramblePassword("1111"));

  EXPECT_EQ(SetPin(home, "2468\n", "set-password --pin"), 0)
      << testutil::ReadFile(home.File("out"));
  std::string reg = testutil::ReadFile(home.File("registry.reg"));
  EXPECT_NE(reg.find("\"GsmPin\"=\"" + core::ScramblePassword("2468") + "\""), std::string::npos)
      << reg;
  EXPECT_EQ(reg.find("2468"), std::string::npos);
  EXPECT_EQ(reg.find("\"Pop3Password\"=\"\""), reg.find("\"Pop3Password\"")) << "left alone";
  EXPECT_FALSE(testutil::FileExists(marker)) << "the refused PIN is forgotten";

  struct Bad {
    const char* line;
    const char* args;
  } bad[] = {
      {"12\n", "set-password --pin"},   {"123456789\n", "set-password --pin"},
      {"12a4\n", "set-password --pin"}, {"24\"68\n", "--pin set-password"},
      {"2468\n", "check --pin"},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.line);
    EXPECT_EQ(SetPin(home, b.line, b.args), 2);
    reg = testutil::ReadFile(home.File("registry.reg"));
    EXPECT_NE(reg.find(core::ScramblePassword("2468")), std::string::npos) << "unchanged";
  }

  // An empty line removes the PIN; the mailbox password stays as it was.
  EXPECT_EQ(SetPin(home, "\n", "set-password --pin"), 0);
  reg = testutil::ReadFile(home.File("registry.reg"));
  EXPECT_NE(reg.find("\"GsmPin\"=\"\""), std::string::npos) << reg;
}

}  // namespace
#endif
