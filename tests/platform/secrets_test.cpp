// The secret store of each platform, for real: DPAPI under Wine, an
// owner-only file natively. A secret comes back as stored, is replaced
// whole, is gone after Remove, and never lies in its file as clear text
// where the platform encrypts.
#include <gtest/gtest.h>

#include <string>

#include "platform/files.h"
#include "platform/process.h"
#include "platform/secrets.h"
#include "support/test_util.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace {

TEST(Secrets, StoreReplaceLoadAndRemove) {
  testutil::TempDir dir;
  plat::SecretStore& store = plat::Secrets();
  std::string value = "kept";
  EXPECT_FALSE(store.Load(dir.path(), "pop3-oauth", &value));
  EXPECT_EQ(plat::LastError(), plat::kErrFileNotFound);
  EXPECT_EQ(value, "kept");

  const std::string secret = "refresh_token=1//0gSecret-Token\naccess_token=ya29.x\n";
  ASSERT_TRUE(store.Save(dir.path(), "pop3-oauth", secret));
  ASSERT_TRUE(store.Save(dir.path(), "pop3-oauth", secret + "more"));
  ASSERT_TRUE(store.Load(dir.path(), "pop3-oauth", &value));
  EXPECT_EQ(value, secret + "more");
  const std::string path = plat::SecretPath(dir.path(), "pop3-oauth");
  EXPECT_EQ(testutil::ListDir(dir.path()), std::vector<std::string>{"pop3-oauth.secret"});
#if defined(_WIN32)
  EXPECT_EQ(testutil::ReadFile(path).find("Secret-Token"), std::string::npos)
      << "DPAPI keeps it encrypted";
#else
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
#endif
  // Secrets of other names stand apart.
  ASSERT_TRUE(store.Save(dir.path(), "smtp-oauth", ""));
  ASSERT_TRUE(store.Load(dir.path(), "smtp-oauth", &value));
  EXPECT_EQ(value, "");
  EXPECT_TRUE(store.Remove(dir.path(), "pop3-oauth"));
  EXPECT_FALSE(store.Load(dir.path(), "pop3-oauth", &value));
  EXPECT_TRUE(store.Remove(dir.path(), "pop3-oauth")) << "none left counts as removed";
}

TEST(Secrets, NamesSizesAndDamagedFiles) {
  testutil::TempDir dir;
  plat::SecretStore& store = plat::Secrets();
  for (const char* bad : {"", ".hidden", "a/b", "a\\b", "..", "x y"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(plat::SecretPath(dir.path(), bad), "");
    EXPECT_FALSE(store.Save(dir.path(), bad, "v"));
  }
  EXPECT_FALSE(store.Save(dir.path(), "big", std::string(plat::kSecretBytesMax + 1, 'x')));
  EXPECT_TRUE(store.Save(dir.path(), "big", std::string(plat::kSecretBytesMax, 'x')));
#if defined(_WIN32)
  // A file that is no DPAPI blob of this user does not decrypt.
  testutil::WriteFile(plat::SecretPath(dir.path(), "damaged"), "not a blob");
  std::string value;
  EXPECT_FALSE(store.Load(dir.path(), "damaged", &value));
  // Nor does a blob stored under another name.
  ASSERT_TRUE(store.Save(dir.path(), "one", "v"));
  testutil::WriteFile(plat::SecretPath(dir.path(), "two"),
                      testutil::ReadFile(plat::SecretPath(dir.path(), "one")));
  EXPECT_FALSE(store.Load(dir.path(), "two", &value));
#endif
}

}  // namespace
