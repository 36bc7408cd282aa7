/*
 * Pins down the exact text of rendered tables and wrapped paragraphs. Most table tests pass the
 * colour flag to String themselves, so they do not depend on the process-wide setting; one test
 * flips that setting and puts it back. The Truncate tests add rows after cutting, which shows that
 * the shared cell text was cut along with the rows.
 */
#include "platform/term/table.h"

#include <gtest/gtest.h>

namespace tarnwick::term {
namespace {

TEST(Table, PadsEveryColumnToItsWidestCell) {
  struct Case {
    const char* name;
    std::vector<std::vector<std::string>> rows;  // the first is the header
    std::string want;
  };
  // In the case on characters, "\xc3\xa9t\xc3\xa9" has 5 bytes but 3 characters, so it gets one
  // blank to match "abcd".
  const Case cases[] = {
      {"header only", {{"NAME", "TYPE"}}, "NAME | TYPE\n"},
      {"last column padded too",
       {{"A", "B"}, {"long", "x"}, {"", "wider"}},
       "A    | B    \n"
       "long | x    \n"
       "     | wider\n"},
      {"short rows get empty cells", {{"A", "B", "C"}, {"1"}}, "A | B | C\n1 |   |  \n"},
      {"width counts characters, not bytes", {{"X"}, {"\xc3\xa9t\xc3\xa9"}, {"abcd"}}, "X   \n\xc3\xa9t\xc3\xa9 \nabcd\n"},
      {"escape sequences take no room", {{"AB"}, {"\x1b[31mx\x1b[0m"}}, "AB\n\x1b[31mx\x1b[0m \n"},
  };
  for (const auto& c : cases) {
    Table t;
    t.AddHeader(c.rows[0]);
    for (std::size_t i = 1; i < c.rows.size(); ++i) t.AddRow(c.rows[i]);
    EXPECT_EQ(t.String(false), c.want) << c.name;
  }
}

TEST(Table, EscapedCellsKeepTheirLineAndTheirWidth) {
  Table t;
  t.AddHeader({"NAME", "ERROR"});
  t.AddRow({"a\x1b[2Jb", "x\ny"});
  t.AddRow({"plain", "\x1b[31mred"});
  // The second column is 11 wide here, the length of \x1b[31mred as shown. Without escapes that
  // cell measures 3, and the header ERROR sets the width at 5.
  EXPECT_EQ(t.String(false, true),
            "NAME      | ERROR      \n"
            "a\\x1b[2Jb | x\\ny       \n"
            "plain     | \\x1b[31mred\n");
  // Without escapes the cells go out as they are (the sequences take no
  // room, the line break is the cell's own).
  EXPECT_EQ(t.String(false, false), "NAME  | ERROR\na\x1b[2Jb    | x\ny  \nplain | \x1b[31mred  \n");
}

TEST(Table, TruncateKeepsTheFirstRows) {
  Table t;
  t.AddHeader({"H"});
  t.AddCells({"a", "b"});
  t.AddRow({"ccc"});
  t.Truncate(2);
  // If Truncate had left the bytes of "ccc" behind, this cell would begin where they do and read
  // "cccd".
  t.AddCells({"d"});
  ASSERT_EQ(t.Size(), 3u);
  EXPECT_EQ(t.Rows()[1].cells, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(t.Rows()[0].header);
  EXPECT_EQ(t.String(false), "H |  \na | b\nd |  \n");
  // With no rows left there is no last row to ask for the cell count, so this covers the zero case
  // of Truncate.
  t.Truncate(0);
  EXPECT_EQ(t.String(false), "");
}

TEST(Table, ColoursHeaderSeparatorsAndCells) {
  Table t;
  t.AddHeader({"K", "V"});
  t.AddRow({"a", "bb"});
  // Padding sits before the reset sequence: "V " is coloured with its blank.
  EXPECT_EQ(t.String(true),
            "\x1b[96mK\x1b[0m\x1b[90m | \x1b[0m\x1b[96mV \x1b[0m\n"
            "\x1b[39ma\x1b[0m\x1b[90m | \x1b[0m\x1b[39mbb\x1b[0m\n");
}

TEST(Table, ProcessWideSwitchTurnsColourOff) {
  Table t;
  t.AddHeader({"K"});
  // Relies on the default, and on other tests in this process leaving the switch on.
  ASSERT_TRUE(TableColor());
  EXPECT_NE(t.String().find('\x1b'), std::string::npos);
  SetTableColor(false);
  EXPECT_EQ(t.String(), "K\n");
  // Restores the switch for tests that run later in the same process.
  SetTableColor(true);
}

TEST(Table, TruncateKeepsTheHeaderForRefilling) {
  Table t;
  t.AddHeader({"H"});
  t.AddRow({"one"});
  t.AddRow({"two"});
  t.Truncate(1);
  t.AddRow({"x"});
  EXPECT_EQ(t.Size(), 2u);
  EXPECT_EQ(t.String(false), "H\nx\n");
}

TEST(WrapParagraph, Cases) {
  const std::string nine = "abcdefghi";
  std::string ten_words;
  for (int i = 0; i < 10; ++i) ten_words += (i ? " " : "") + nine;
  // Four words take 4 * 9 + 3 = 39 bytes; a fifth would need 10 more and pass 40.
  const std::string four = nine + " " + nine + " " + nine + " " + nine;
  // Longer than the limit of 40, so it must stay whole on a line of its own, and the word after it
  // must open another.
  const std::string fifty(50, 'w');
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {ten_words, four + "\n" + four + "\n" + nine + " " + nine},
      {fifty, fifty},
      {"a " + fifty + " b", "a\n" + fifty + "\nb"},
      {"  lead\t\tand  \n trail  ", "lead and trail"},
      // exactly 40 bytes fits, one more opens a line
      {std::string(19, 'x') + " " + std::string(20, 'y'), std::string(19, 'x') + " " + std::string(20, 'y')},
      {std::string(19, 'x') + " " + std::string(21, 'y'), std::string(19, 'x') + "\n" + std::string(21, 'y')},
      {" \n ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(WrapParagraph(c.in, 40), c.want) << c.in;
}

}  // namespace
}  // namespace tarnwick::term
