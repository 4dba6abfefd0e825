// The resolver's files are looked at without being opened: only a kind of
// file that could hold a reader for ever fails.
#include "quarlo/resolver_files.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace quarlo {
namespace {

class ResolverFilesTest : public ::testing::Test {
 protected:
  // mkdtemp writes the chosen name over the X characters, so the pattern has to be a writable
  // array and not a string literal.
  void SetUp() override {
    char pattern[] = "/tmp/resolver-files-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Path(const char* name) const { return dir_ + "/" + name; }
  std::string dir_;
};

// Links are followed to judge the file, but the error names the path that was passed in, as with
// "link-to-fifo". A missing file and /dev/null are accepted.
TEST_F(ResolverFilesTest, OnlyFilesThatCouldHoldAReaderFail) {
  std::ofstream(Path("resolv.conf")) << "nameserver 127.0.0.53\n";
  // Opening a FIFO for reading blocks until a writer comes, which is why the check must do without
  // opening it.
  ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
  std::filesystem::create_symlink(Path("fifo"), Path("link-to-fifo"));
  std::filesystem::create_symlink(Path("resolv.conf"), Path("link-to-file"));
  std::filesystem::create_directory(Path("dir"));
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // addr starts zeroed and the copy stops one byte short, so the path stays terminated.
  std::strncpy(addr.sun_path, Path("sock").c_str(), sizeof addr.sun_path - 1);
  // Binding is what creates the socket file; nothing needs to listen on it.
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

  struct Case {
    std::string path;
    std::string error;  // empty: fine
  } cases[] = {
      {Path("resolv.conf"), ""},
      {Path("missing"), ""},
      {Path("link-to-file"), ""},
      {"/dev/null", ""},
      {Path("fifo"), "cannot use " + Path("fifo") + ": it is not a regular file"},
      {Path("link-to-fifo"), "cannot use " + Path("link-to-fifo") + ": it is not a regular file"},
      {Path("dir"), "cannot use " + Path("dir") + ": it is not a regular file"},
      {Path("sock"), "cannot use " + Path("sock") + ": it is not a regular file"},
      {"/dev/zero", "cannot use /dev/zero: it is not a regular file"},
  };
  for (const Case& c : cases) {
    const std::string good = Path("resolv.conf");
    // The good file comes first, so a failure shows that the check went on past an accepted entry.
    // Both views point at strings that outlive the call.
    const std::string_view paths[] = {good, c.path};
    auto got = CheckResolverFiles(paths);
    if (c.error.empty()) {
      EXPECT_TRUE(got.has_value()) << c.path << ": " << got.error().message();
    } else {
      ASSERT_FALSE(got.has_value()) << c.path;
      EXPECT_EQ(got.error().message(), c.error);
    }
  }
  // Closing leaves the socket file in place; TearDown removes it with the directory.
  close(sock);
}

}  // namespace
}  // namespace quarlo
