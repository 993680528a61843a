// The REGEDIT4 reader and writer as pure functions: what a text is written
// back as (the same tree again, and keys that only lead to others left to
// their subkeys' lines), and a text that describes more than a tree holds.
#ifndef _WIN32
#include "platform/posix/regedit4.h"

#include <gtest/gtest.h>

#include <string>

namespace {

namespace r4 = plat::regedit4;

// Text goes through r4::Parse into a Tree and through r4::Serialize back into text, with no file
// involved. Rewrite joins the two for the round-trip test and reports the line and reason if
// parsing fails. The other test calls Parse directly on a tree with a small limit, to see where it
// stops and what it says.
std::string Rewrite(const std::string& text) {
  r4::Tree tree;
  size_t line = 0;
  std::string why;
  EXPECT_TRUE(r4::Parse(text, &tree, &line, &why)) << "line " << line << ": " << why;
  return r4::Serialize(tree);
}

TEST(Regedit4, WrittenBackAsTheSameTree) {
  struct Case {
    const char* what;
    std::string in;
    std::string out;
  } cases[] = {
      {"a key that only leads to its subkeys is left to them",
       "REGEDIT4\n[HKEY_CURRENT_USER\\A]\n[HKEY_CURRENT_USER\\A\\B\\C]\n\"V\"=\"1\"\n"
       "[HKEY_CURRENT_USER\\A\\D]\n",
       "REGEDIT4\n\n[HKEY_CURRENT_USER\\A\\B\\C]\n\"V\"=\"1\"\n\n[HKEY_CURRENT_USER\\A\\D]\n\n"},
      {"an empty key stays, and a key with values above subkeys is written",
       "REGEDIT4\n[HKCU\\A]\n\"X\"=dword:1\n[HKCU\\A\\Empty]\n",
       "REGEDIT4\n\n[HKEY_CURRENT_USER\\A]\n\"X\"=dword:00000001\n\n"
       "[HKEY_CURRENT_USER\\A\\Empty]\n\n"},
      {"removed keys and values are not written; a later value of a name wins in its place",
       "REGEDIT4\n[HKCU\\A]\n\"One\"=\"1\"\n\"Two\"=\"2\"\n\"one\"=\"3\"\n\"Two\"=-\n"
       "[HKCU\\A\\Gone\\Deeper]\n[-HKCU\\A\\GONE]\n",
       "REGEDIT4\n\n[HKEY_CURRENT_USER\\A]\n\"one\"=\"3\"\n\n"},
      {"roots keep their first order; a root's own values are a key line of its own",
       "REGEDIT4\n[HKEY_LOCAL_MACHINE\\S]\n[HKEY_CURRENT_USER]\n@=\"top\"\n[HKLM\\T]\n",
       "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\S]\n\n[HKEY_LOCAL_MACHINE\\T]\n\n"
       "[HKEY_CURRENT_USER]\n@=\"top\"\n\n"},
      {"a hex list over continued lines is one value",
       "REGEDIT4\r\n[HKCU\\A]\r\n\"B\" = hex:01,02,\\\r\n  03,\\\r\n  04\r\n\"C\"=\"x\\\\\"\r\n",
       "REGEDIT4\n\n[HKEY_CURRENT_USER\\A]\n\"B\"=hex:01,02,03,04\n\"C\"=\"x\\\\\"\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string once = Rewrite(c.in);
    EXPECT_EQ(once, c.out);
    // The output must come back unchanged when it is read and written again, or a file would keep
    // changing from one save to the next.
    EXPECT_EQ(Rewrite(once), once);
  }
}

TEST(Regedit4, TextDescribingMoreThanTheTreeHoldsIsRefusedAtItsLine) {
  struct Case {
    const char* what;
    std::string text;
    size_t line;
  } cases[] = {
      {"keys", "REGEDIT4\n[HKCU\\A\\B]\n[HKCU\\A\\C\\D\\E]\n", 3},
      {"values",
       "REGEDIT4\n[HKCU\\A]\n\"1\"=\"\"\n\"2\"=\"\"\n\"1\"=\"again\"\n\"3\"=\"\"\n\"4\"=\"\"\n", 7},
      // What was removed makes room again.
      {"room made by a removal",
       "REGEDIT4\n[HKCU\\A\\B]\n\"1\"=\"\"\n[-HKCU\\A]\n[HKCU\\X\\Y]\n\"3\"=\"\"\n"
       "\"4\"=\"\"\n\"5\"=\"\"\n",
       8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The limit of 4 covers keys and values together. Each level of a path counts, but the root
    // does not: A, B, C and D fit, and E is refused.
    r4::Tree tree(4);
    size_t line = 0;
    std::string why;
    EXPECT_FALSE(r4::Parse(c.text, &tree, &line, &why));
    EXPECT_EQ(line, c.line);
    EXPECT_EQ(why, "more keys and values than the registry holds");
  }
}

}  // namespace
#endif  // _WIN32
