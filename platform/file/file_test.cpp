/*
 * Runs the file readers on real files: a fresh directory under /tmp, /dev/zero and /dev/null. The
 * cases compare the bytes and the exact error texts, so a change of wording in the readers fails
 * here.
 */
#include "platform/file/file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

namespace tarnwick::file {
namespace {

TEST(File, ErrnoTextIsTheLibraryTextInLowerCase) {
  EXPECT_EQ(ErrnoText(ENOTTY), "inappropriate ioctl for device");
  EXPECT_EQ(ErrnoText(ENOENT), "no such file or directory");
}

TEST(File, ReadsAWholeFileAndTellsAMissingOne) {
  char dir[] = "/tmp/filetestXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/f";
  { std::ofstream(path, std::ios::binary) << std::string("a\0b", 3); }
  auto got = ReadFile(path);
  ASSERT_TRUE(got.ok()) << got.error().Text();
  // The length is needed: built from the literal alone, the string would end at the zero byte.
  EXPECT_EQ(*got, std::string("a\0b", 3));

  auto missing = ReadFile(std::string(dir) + "/none");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().Text(), "open " + std::string(dir) + "/none: no such file or directory");
  EXPECT_TRUE(missing.error().Is(ErrNotExist()));

  auto denied = ReadFile(dir);  // a directory opens but cannot be read
  ASSERT_FALSE(denied.ok());
  EXPECT_EQ(denied.error().Text(), "read " + std::string(dir) + ": is a directory");
  EXPECT_FALSE(denied.error().Is(ErrNotExist()));
  // The file goes first, since rmdir removes only empty directories.
  unlink(path.c_str());
  rmdir(dir);
}

TEST(File, AnEndlessFileStopsAtTheLimit) {
  auto zero = ReadFile("/dev/zero", 1 << 20);
  ASSERT_FALSE(zero.ok());
  EXPECT_TRUE(zero.error().Is(ErrTooLarge()));
  EXPECT_EQ(zero.error().Text(), "read /dev/zero: file is too large");

  // A limit of 0 still accepts an empty file, as only bytes beyond the limit are refused.
  auto exact = ReadFile("/dev/null", 0);
  ASSERT_TRUE(exact.ok());
  EXPECT_EQ(*exact, "");
}

}  // namespace
}  // namespace tarnwick::file
