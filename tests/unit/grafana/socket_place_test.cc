/*
 * Checks where the plugin's Unix socket is put, against the real file system. SocketBaseFolder
 * picks a base folder from two candidates, CreateSocketPlace makes a fresh folder below a base and
 * names the socket path in it, and RemoveSocketPlace takes that folder away again. The tests make
 * their own folders and links under /tmp and remove them at the end.
 */
#include "grafana/socket_place.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace grafana {
namespace {

TEST(SocketPlaceTest, BaseFolderPrecedence) {
  // mkdtemp overwrites the six X in place, so this must be a writable array and not a pointer to a
  // literal.
  char made[] = "/tmp/sockbase-XXXXXX";
  ASSERT_NE(mkdtemp(made), nullptr);
  const std::string link = std::string(made) + "-link";
  ASSERT_EQ(symlink(made, link.c_str()), 0);

  // The first argument wins when it is set. An empty string counts as unset just as null does, and
  // /tmp is the last resort.
  EXPECT_EQ(SocketBaseFolder(made, "/var"), made);
  EXPECT_EQ(SocketBaseFolder("", link.c_str()), made) << "links are resolved";
  EXPECT_EQ(SocketBaseFolder(nullptr, nullptr), "/tmp");
  EXPECT_EQ(SocketBaseFolder("", ""), "/tmp");

  unlink(link.c_str());
  rmdir(made);
}

TEST(SocketPlaceTest, CreatesPrivateFolderAndRemovesIt) {
  // The base ends in a slash, yet the folder must begin with "/tmp/plugin-", so the join may not
  // double the slash.
  auto place = CreateSocketPlace("/tmp/");
  ASSERT_TRUE(place) << place.error().message();
  EXPECT_TRUE(place->folder.starts_with("/tmp/plugin-"));
  EXPECT_EQ(place->path, place->folder + "/plugin.sock");
  struct stat st {};
  ASSERT_EQ(stat(place->folder.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // The mask drops the file type bits and leaves the permissions: the owner has full access, group
  // and others none.
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  RemoveSocketPlace(*place);
  EXPECT_NE(stat(place->folder.c_str(), &st), 0);
}

TEST(SocketPlaceTest, PathLengthLimit) {
  // "/plugin-XXXXXX/plugin.sock" adds 26 bytes to the base.
  const std::string fits = "/tmp/" + std::string(kMaxUnixSocketPath - 26 - 5, 'a');
  // One byte more than fits. This folder is not created, so the length must be reported ahead of
  // the missing folder.
  const std::string too_long = fits + "a";
  ASSERT_EQ(mkdir(fits.c_str(), 0700), 0);
  auto ok = CreateSocketPlace(fits);
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(ok->path.size(), kMaxUnixSocketPath);
  RemoveSocketPlace(*ok);
  rmdir(fits.c_str());

  auto failed = CreateSocketPlace(too_long);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().message().find("108 bytes long"), std::string::npos) << failed.error().message();
}

TEST(SocketPlaceTest, MissingBaseFolderIsReported) {
  auto failed = CreateSocketPlace("/nonexistent-folder-for-test");
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().message().find("No such file or directory"), std::string::npos)
      << failed.error().message();
}

}  // namespace
}  // namespace grafana
