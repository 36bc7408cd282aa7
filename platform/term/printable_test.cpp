/*
 * Runs Printable and NeedsEscapes over one table, with control characters, broken UTF-8 and text
 * that must pass unchanged.
 */
#include "platform/term/printable.h"

#include <gtest/gtest.h>

namespace tarnwick::term {
namespace {

TEST(Printable, EscapesControlsAndKeepsTheRest) {
  struct Case {
    const char* name;
    std::string text;
    bool keep_lines;
    std::string want;
  };
  // Some literals are split in two because a hex escape takes in every hex digit that follows:
  // "\x07b" would be one character. The text with a NUL gets an explicit length, as it would
  // otherwise end at that byte.
  const Case cases[] = {
      {"plain text", "job-1 failed: exit 3", false, "job-1 failed: exit 3"},
      {"window title", "a\x1b]0;owned\x07" "b", false, "a\\x1b]0;owned\\ab"},
      {"clear screen", "\x1b[2J\x1b[H", false, "\\x1b[2J\\x1b[H"},
      {"short forms", std::string("\b\f\r\v\0", 5), false, "\\b\\f\\r\\v\\x00"},
      {"DEL", "a\x7f", false, "a\\x7f"},
      {"line breaks in a cell", "row\n| forged\tcell", false, "row\\n| forged\\tcell"},
      {"line breaks in a message", "1 error occurred:\n\t* x\r", true, "1 error occurred:\n\t* x\\r"},
      {"C1 control, encoded", "a\xc2\x9b" "31mb", false, "a\\u009b31mb"},
      {"C1 control, a raw byte", "a\x9b" "31m", false, "a\\x9b31m"},
      {"bytes that are no UTF-8", "\xff\xc3", false, "\\xff\\xc3"},
      {"other characters stay", "caf\xc3\xa9 \xe2\x9c\x93 \\x1b \xc2\xa0", false, "caf\xc3\xa9 \xe2\x9c\x93 \\x1b \xc2\xa0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Printable(c.text, c.keep_lines), c.want) << c.name;
    // Ties the two functions together: escapes are needed exactly when the output differs from the
    // input.
    EXPECT_EQ(NeedsEscapes(c.text, c.keep_lines), c.want != c.text) << c.name;
  }
}

}  // namespace
}  // namespace tarnwick::term
