// Whole-file replacement by what stands at the path: a regular file is replaced and a link to
// one stays a link; a FIFO, a device node or a folder, reached directly or through a link, is
// refused, named, and left as it is, with no temporary file left beside it.
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/system/file_replace.h"

namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& p) {
  std::stringstream ss;
  ss << std::ifstream(p).rdbuf();
  return ss.str();
}

TEST(FileReplace, only_a_regular_file_at_the_end_of_the_links_is_replaced) {
  const fs::path dir = fs::path(testing::TempDir()) / ("file_replace-" + std::to_string(getpid()));
  fs::remove_all(dir);
  struct Case {
    const char* what;
    std::function<bool()> make;  // false: the case cannot be set up here
    const char* why;             // null: the save succeeds
    const char* end;             // what the path's links lead to ("cfg" itself when none)
  } cases[] = {
      {"a regular file", [&] { return !!(std::ofstream(dir / "cfg") << "old"); }, nullptr, "cfg"},
      {"a link to a regular file",
       [&] {
         std::ofstream(dir / "real") << "old";
         fs::create_symlink("real", dir / "cfg");
         return true;
       },
       nullptr, "real"},
      {"a link to nothing yet",
       [&] {
         fs::create_symlink("real", dir / "cfg");
         return true;
       },
       nullptr, "real"},
      {"a FIFO", [&] { return mkfifo((dir / "cfg").c_str(), 0600) == 0; },
       "cfg is not a regular file", "cfg"},
      {"a link to a FIFO",
       [&] {
         fs::create_symlink("fifo", dir / "cfg");
         return mkfifo((dir / "fifo").c_str(), 0600) == 0;
       },
       "cfg leads to", "fifo"},
      {"a folder", [&] { return fs::create_directory(dir / "cfg"); }, "cfg is not a regular file",
       "cfg"},
      // A device number no driver serves, in the test's own folder; root only.
      {"a link to a device node",
       [&] {
         fs::create_symlink("dev", dir / "cfg");
         return mknod((dir / "dev").c_str(), S_IFCHR | 0600, makedev(240, 77)) == 0;
       },
       "which is not a regular file", "dev"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir);
    fs::create_directory(dir);
    if (!c.make()) {
      printf("%s: cannot be made here; not tried.\n", c.what);
      continue;
    }
    const bool was_link = fs::is_symlink(dir / "cfg");
    struct stat before {};
    const bool existed = stat((dir / c.end).c_str(), &before) == 0;
    std::string why;
    const int rc = replace_file((dir / "cfg").c_str(), "new", &why);
    EXPECT_EQ(fs::is_symlink(dir / "cfg"), was_link) << "a link stays a link";
    struct stat after {};
    ASSERT_EQ(stat((dir / c.end).c_str(), &after), 0);
    if (!c.why) {
      EXPECT_EQ(rc, 0) << why;
      EXPECT_TRUE(S_ISREG(after.st_mode));
      EXPECT_EQ(read(dir / c.end), "new");
    } else {
      EXPECT_EQ(rc, -1);
      EXPECT_NE(why.find(c.why), std::string::npos) << why;
      ASSERT_TRUE(existed);
      EXPECT_EQ(after.st_mode, before.st_mode);
      EXPECT_EQ(after.st_ino, before.st_ino) << "the node itself stays";
    }
    size_t entries = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator(dir)) ++entries;
    EXPECT_EQ(entries, size_t(was_link) + 1) << "no temporary file is left";
  }
  fs::remove_all(dir);
}

}  // namespace
