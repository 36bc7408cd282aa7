#include "platform/color/color.h"

#include <gtest/gtest.h>

namespace tarnwick::color {
namespace {

TEST(Color, WrapAndSwitch) {
  EXPECT_EQ(Wrap(kRed, "boom"), "\x1b[31mboom\x1b[0m");
  EXPECT_EQ(Wrap(kDarkGray, ""), "\x1b[90m\x1b[0m");
  SetNoColor(true);
  EXPECT_FALSE(Enabled());
  EXPECT_EQ(Sprint(kRed, "boom"), "boom");
  SetNoColor(false);
  // Under ctest standard output is not a terminal: no codes either way.
  EXPECT_EQ(Enabled(), StdoutSupportsColor());
  if (!StdoutSupportsColor()) {
    EXPECT_EQ(Sprint(kRed, "boom"), "boom");
  }
}

}  // namespace
}  // namespace tarnwick::color
