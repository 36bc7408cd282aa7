#include "platform/yaml/parse.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace tarnwick::yaml {
namespace {

TEST(ResolvePlain, CoreSchema) {
  struct Case {
    const char* text;
    Tag want;
  };
  // Near misses sit beside valid forms: 0o18 has a digit outside octal, 1e lacks exponent digits,
  // and nULL mixes case in a way the schema does not list. The words yes and on were booleans in
  // YAML 1.1 but are text here.
  const Case cases[] = {
      {"", Tag::kNull},       {"~", Tag::kNull},       {"null", Tag::kNull},    {"NULL", Tag::kNull},
      {"nULL", Tag::kStr},    {"true", Tag::kBool},    {"False", Tag::kBool},   {"yes", Tag::kStr},
      {"on", Tag::kStr},      {"0", Tag::kInt},        {"-12", Tag::kInt},      {"+7", Tag::kInt},
      {"0x1F", Tag::kInt},    {"0o17", Tag::kInt},     {"0o18", Tag::kStr},     {"0b1", Tag::kStr},
      {"1_000", Tag::kStr},   {"1.5", Tag::kFloat},    {"1.", Tag::kFloat},     {".5", Tag::kFloat},
      {"-1e3", Tag::kFloat},  {"1e", Tag::kStr},       {".", Tag::kStr},        {".inf", Tag::kFloat},
      {"-.Inf", Tag::kFloat}, {".NaN", Tag::kFloat},   {"1.2.3", Tag::kStr},    {"v1", Tag::kStr},
      {"16GiB", Tag::kStr},   {"12:30", Tag::kStr},    {"-", Tag::kStr},        {"2001-12-14", Tag::kStr},
  };
  for (const auto& c : cases) EXPECT_EQ(ResolvePlain(c.text), c.want) << c.text;
}

TEST(Parse, NoDocumentIsEOF) {
  // The last text is a lone UTF-8 byte order mark, which counts as no content.
  for (const char* text : {"", "  \n\n", "# only a comment\n", "\xEF\xBB\xBF"}) {
    auto doc = Parse(text);
    ASSERT_FALSE(doc.ok()) << text;
    EXPECT_TRUE(doc.error().Is(ErrEOF()));
    EXPECT_EQ(doc.error().Text(), "EOF");
  }
  // A document that is only a separator is a null document, not EOF.
  auto doc = Parse("---\n");
  ASSERT_TRUE(doc.ok());
  EXPECT_EQ(doc->root()->tag, Tag::kNull);
}

TEST(Parse, OnlyTheFirstDocument) {
  // The second document has an unclosed bracket, so success shows that parsing stops before
  // reaching it.
  auto doc = Parse("a: b\n---\n[unclosed\n");
  ASSERT_TRUE(doc.ok()) << doc.error().Text();
  ASSERT_EQ(doc->root()->children().size(), 2u);
  EXPECT_EQ(doc->root()->children()[1]->value(), "b");
}

TEST(Parse, QuotedScalarsAreText) {
  auto doc = Parse("- 1\n- '1'\n- \"true\"\n- |\n  null\n- !!str 2\n- !!int '3'\n- !custom x\n");
  ASSERT_TRUE(doc.ok()) << doc.error().Text();
  const auto& items = doc->root()->children();
  ASSERT_EQ(items.size(), 7u);
  EXPECT_EQ(items[0]->tag, Tag::kInt);
  EXPECT_EQ(items[1]->tag, Tag::kStr);
  EXPECT_EQ(items[2]->tag, Tag::kStr);
  EXPECT_EQ(items[3]->tag, Tag::kStr);
  // A literal block keeps its final line break, so the value is five bytes, not the bare word
  // null.
  EXPECT_EQ(items[3]->value(), "null\n");
  EXPECT_EQ(items[4]->ShortTag(), "!!str");
  EXPECT_EQ(items[5]->ShortTag(), "!!int");
  EXPECT_EQ(items[6]->ShortTag(), "!custom");
}

TEST(Parse, Lines) {
  auto doc = Parse("a:\n  b:\n  c: [1,\n    2]\nd:\n");
  ASSERT_TRUE(doc.ok());
  const Node* a = doc->root()->children()[1];
  EXPECT_EQ(a->line, 2);
  // An empty value sits on its key's line, not on the next token's.
  EXPECT_EQ(a->children()[1]->line, 2);
  EXPECT_EQ(a->children()[3]->children()[1]->line, 4);
  EXPECT_EQ(doc->root()->children()[3]->line, 5);
  // An explicit null on the next line keeps its own.
  auto doc2 = Parse("a:\n  ~\n");
  ASSERT_TRUE(doc2.ok());
  EXPECT_EQ(doc2->root()->children()[1]->line, 2);
}

TEST(Parse, Aliases) {
  auto doc = Parse("base: &b {x: 1}\nuse: *b\n");
  ASSERT_TRUE(doc.ok());
  const Node* use = doc->root()->children()[3];
  EXPECT_EQ(use->kind, Kind::kAlias);
  EXPECT_EQ(use->anchor(), "b");
  // Compares pointers: the alias leads to the anchored node itself, not to an equal copy.
  EXPECT_EQ(use->Resolved(), doc->root()->children()[1]);

  struct Case {
    const char* text;
    const char* err;
  };
  // In the first two texts the anchored collection is still open when its alias appears, so the
  // anchor is known but its value is not complete.
  const Case bad[] = {
      {"&a [*a]\n", "yaml: line 1: anchor 'a' value contains itself"},
      {"a: &a\n  b: *a\n", "yaml: line 2: anchor 'a' value contains itself"},
      {"x: *nope\n", "yaml: line 1: found undefined alias"},
  };
  for (const auto& c : bad) EXPECT_EQ(Parse(c.text).error().Text(), c.err) << c.text;
}

TEST(Parse, BadTextFails) {
  struct Case {
    std::string text;
    std::string err;
  };
  // The text with a NUL needs its length, 11, spelled out, because a plain literal would end at
  // that byte. The invalid UTF-8 cases are bytes that cannot start a sequence, an overlong slash,
  // a surrogate and a sequence cut short.
  const Case cases[] = {
      // libyaml's problem texts, at the line where it found the problem...
      {"a: [\n", "yaml: line 2: did not find expected node content"},
      {"a: b: c\n", "yaml: line 1: mapping values are not allowed in this context"},
      {"a:\n  b: 1\n c: 2\n", "yaml: line 3: did not find expected key"},
      {"a: 1\n\tb: 2\n", "yaml: line 2: found a tab character that violates indentation"},
      // ... or, where the text ended early, at the line of what it left open.
      {"a: 1\nb: \"open\n\n\n", "yaml: line 2: found unexpected end of stream"},
      {std::string("a: b\nc: \0d\n", 11), "yaml: line 2: control characters are not allowed"},
      {"a: \x1b[31m\n", "yaml: line 1: control characters are not allowed"},
      {"a: \xc2\x85\xc2\x9f\n", "yaml: line 1: control characters are not allowed"},
      {"a: \xff\xfe\n", "yaml: line 1: invalid UTF-8"},
      {"a: \xc0\xaf\n", "yaml: line 1: invalid UTF-8"},
      {"a: \xed\xa0\x80\n", "yaml: line 1: invalid UTF-8"},
      {"a: \xe2\x82", "yaml: line 1: invalid UTF-8"},
  };
  for (const auto& c : cases) EXPECT_EQ(Parse(c.text).error().Text(), c.err) << c.text;
  // Tabs, line ends and printable text beyond ASCII pass.
  EXPECT_TRUE(Parse("a:\t\"b\tc\"\r\nd: \xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\n").ok());
  // A bad byte anywhere in long plain lines, which are checked several
  // bytes at once: found, on its own line.
  const std::string lines = "k0: value\nk1: value\nk2: value\nk3: value\nk4: value\na: 1\nb: 2\n\n\n\n\nc: 3\n";
  // Several of these border on permitted bytes: 0x08 is just below tab, 0x0b just above line feed,
  // 0x1f just below space and 0x7f just above the tilde.
  for (char bad : {'\0', '\x01', '\x08', '\x0b', '\x1f', '\x7f'}) {
    for (size_t at = 0; at < lines.size(); ++at) {
      if (lines[at] == '\n') continue;
      std::string text = lines;
      text[at] = bad;
      const int line = 1 + static_cast<int>(std::count(lines.begin(), lines.begin() + static_cast<long>(at), '\n'));
      EXPECT_EQ(Parse(text).error().Text(), "yaml: line " + std::to_string(line) + ": control characters are not allowed")
          << int(bad) << " at " << at;
    }
  }
}

// The tree as text, lines and columns included, to compare two readings.
std::string Shape(const Node* n) {
  std::string s =
      std::to_string(n->line) + ":" + std::to_string(n->column) + " " + n->ShortTag() + " " + std::string(n->value());
  for (const Node* kid : n->children()) s += "\n  " + Shape(kid);
  return s;
}

TEST(Parse, ByteOrderMark) {
  const std::string bom = "\xEF\xBB\xBF";
  // At the start the mark is no part of the text. Read as a column, it
  // would end the root mapping after its first key, the rest unread.
  for (const std::string text : {"a: 1\nb:\n  c: [x]\n", "---\na: 1\n", "- x\n- y\n", "x\n"}) {
    auto plain = Parse(text);
    auto marked = Parse(bom + text);
    ASSERT_TRUE(plain.ok() && marked.ok()) << text << marked.error().Text();
    EXPECT_EQ(Shape(marked->root()), Shape(plain->root())) << text;
  }
  // Within a line it is text as written.
  auto inside = Parse("a: x" + bom + "y\nb: \"" + bom + "\"\n");
  ASSERT_TRUE(inside.ok()) << inside.error().Text();
  EXPECT_EQ(inside->root()->children()[1]->value(), "x" + bom + "y");
  EXPECT_EQ(inside->root()->children()[3]->value(), bom);

  // Anywhere else it would shift a line by a column; other encodings the
  // parser would read, but the readers before it would not: both refused.
  struct Case {
    std::string text;
    std::string err;
  };
  const Case cases[] = {
      {bom + bom + "a: 1\nb: 2\n", "yaml: line 1: byte-order mark at the start of a line"},
      {"a: 1\n" + bom + "b: 2\n", "yaml: line 2: byte-order mark at the start of a line"},
      {"a:\n  b: 1\r\n" + bom + " c: 2\n", "yaml: line 3: byte-order mark at the start of a line"},
      {"a: 1\n---\n" + bom + "b: 2\n", "yaml: line 3: byte-order mark at the start of a line"},
      {"a: |\n  x\n" + bom + "  y\n", "yaml: line 3: byte-order mark at the start of a line"},
      {std::string("\xFF\xFE"
                   "a\0:\0 \0"
                   "1\0\n\0",
                   12),
       "yaml: text is UTF-16, only UTF-8 is read"},
      {std::string("\xFE\xFF"
                   "\0a\0:\0 \0"
                   "1\0\n",
                   12),
       "yaml: text is UTF-16, only UTF-8 is read"},
      {std::string("\xFF\xFE\0\0"
                   "a\0\0\0",
                   8),
       "yaml: text is UTF-32, only UTF-8 is read"},
      {std::string("\0\0\xFE\xFF"
                   "\0\0\0a",
                   8),
       "yaml: text is UTF-32, only UTF-8 is read"},
      // Unmarked, they read as UTF-8, as the parser itself reads them.
      {std::string("a\0:\0 \0"
                   "1\0\n\0",
                   10),
       "yaml: line 1: control characters are not allowed"},
      {std::string("\0a\0:\0 \0"
                   "1\0\n",
                   10),
       "yaml: line 1: control characters are not allowed"},
  };
  for (const auto& c : cases) EXPECT_EQ(Parse(c.text).error().Text(), c.err) << c.text;
}

TEST(Parse, NestingLimit) {
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(Parse(nested(100)).ok());
  // The limit is inclusive: 100 open brackets pass and the 101st fails.
  EXPECT_EQ(Parse(nested(101)).error().Text(), "yaml: line 1: nesting deeper than 100 levels");
  // Far past the limit, in flow and block form: an error, not a crash.
  EXPECT_FALSE(Parse(std::string(1000000, '[')).ok());
  EXPECT_FALSE(Parse(std::string(1000000, '{')).ok());
  std::string dashes;
  for (int i = 0; i < 100000; ++i) dashes += "- ";
  EXPECT_FALSE(Parse(dashes).ok());
  std::string block;
  // Each key is indented one space deeper than the last, making 3000 nested mappings in about 4.5
  // MB, well below the default size limit.
  for (int i = 0; i < 3000; ++i) block += std::string(i, ' ') + "a:\n";
  EXPECT_FALSE(Parse(block).ok());

  Limits tight;
  tight.max_depth = 2;
  EXPECT_TRUE(Parse("a: {b: 1}\n", tight).ok());
  // The outer mapping is level 1, the braces level 2 and the list level 3, one too many.
  EXPECT_EQ(Parse("a: {b: [1]}\n", tight).error().Text(), "yaml: line 1: nesting deeper than 2 levels");
}

TEST(Parse, SizeLimit) {
  Limits small;
  small.max_bytes = 8;
  // Exactly 8 bytes with the line break, so a text as long as the limit passes; one more digit
  // makes 9.
  EXPECT_TRUE(Parse("a: 1234\n", small).ok());
  EXPECT_EQ(Parse("a: 12345\n", small).error().Text(), "yaml: document larger than 8 bytes");
}

}  // namespace
}  // namespace tarnwick::yaml
