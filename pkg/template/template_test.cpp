/*
 * Exercises the values side of templating through its public functions and compares whole printed
 * maps and whole error texts, so a change in wording or in value type shows up at once. The set
 * tests run on strings alone; the merge test fills a map by hand to stand for a values file; the
 * file tests write real files into a scratch directory. The last test checks server-side actions,
 * where an Error that converts to false means success.
 */
#include "pkg/template/template.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <thread>

#include "platform/gotemplate/format.h"

namespace tarnwick::template_ {
namespace {

using gotemplate::Value;

// %#v shows which values are texts and which numbers.
std::string Show(const Values& v) { return gotemplate::Sprintf("%#v", {Value::MapOf(v)}); }

// Later pairs win leaf by leaf, in one argument or across several. A text and a map do not mix:
// after "a.b=1", "a=2" drops the whole map, and in the other order the map replaces the text. The
// stray commas in "a=1," and ",b=2" yield empty pieces, which parse to empty maps and add nothing.
TEST(Sets, MergeLeafByLeaf) {
  struct Case {
    std::vector<std::string> sets;
    const char* want;
  } cases[] = {
      {{"image.tag=1.2,image.name=app", "image.tag=1.3"},
       R"(map[string]interface {}{"image":map[string]interface {}{"name":"app", "tag":"1.3"}})"},
      {{"a.b=1", "a=2"}, R"(map[string]interface {}{"a":"2"})"},
      {{"a=2", "a.b=1"}, R"(map[string]interface {}{"a":map[string]interface {}{"b":"1"}})"},
      {{"a=1,", ",b=2"}, R"(map[string]interface {}{"a":"1", "b":"2"})"},
      {{"x=1,x=2"}, R"(map[string]interface {}{"x":"2"})"},
      {{"a.b=1,a.c=2,a.b=3"}, R"(map[string]interface {}{"a":map[string]interface {}{"b":"3", "c":"2"}})"},
      {{"a.b=1,a=2", "c=3,c.d=4"}, R"(map[string]interface {}{"a":"2", "c":map[string]interface {}{"d":"4"}})"},
      {{"a.b.c=1,d=2", "a.b.e=3,a.f=4"},
       R"(map[string]interface {}{"a":map[string]interface {}{"b":map[string]interface {}{"c":"1", "e":"3"}, )"
       R"("f":"4"}, "d":"2"})"},
      {{}, R"(map[string]interface {}{})"},
  };
  for (const auto& c : cases) {
    auto got = ParseSets(c.sets);
    ASSERT_TRUE(got.ok()) << got.error().Text();
    EXPECT_EQ(Show(*got), c.want);
  }
}

TEST(Sets, FailingPairsNameTheirPieces) {
  struct Case {
    const char* set;
    const char* want;
  } cases[] = {
      {"replicas",
       "failed to parse template value set replicas : failed to parse key=value pair replicas : invalid key value "
       "pair replicas"},
      {"a=b=c", "failed to parse template value set a=b=c : failed to parse key=value pair a=b=c : invalid key value "
                "pair a=b=c"},
      {"ok=1,a=", "failed to parse template value set ok=1,a= : failed to parse key=value pair a= : invalid key value "
                  "pair, missing value a="},
      {".a=1", "failed to parse template value set .a=1 : failed to parse key=value pair .a=1 : invalid dot notation "
               ".a=1"},
      {"a..b=1", "failed to parse template value set a..b=1 : failed to parse key=value pair a..b=1 : invalid dot "
                 "notation a..b=1"},
      {"=1", "failed to parse template value set =1 : failed to parse key=value pair =1 : invalid dot notation =1"},
  };
  for (const auto& c : cases) {
    // The valid first argument shows that the error quotes the argument and piece that failed, not
    // what came before.
    auto got = ParseSets({"good=1", c.set});
    ASSERT_FALSE(got.ok()) << c.set;
    EXPECT_EQ(got.error().Text(), c.want);
  }
}

TEST(Sets, DottedPathsAreBounded) {
  std::string path = "k";
  // Starting from one key, 99 rounds give exactly 100, the most that is accepted; the ".k" added
  // below makes 101.
  for (int i = 1; i < 100; ++i) path += ".k";
  EXPECT_TRUE(ParseKeyValuePair(path + "=v").ok());
  auto deeper = ParseKeyValuePair(path + ".k=v");
  ASSERT_FALSE(deeper.ok());
  EXPECT_EQ(deeper.error().Text(), "invalid dot notation, more than 100 keys " + path + ".k=v");
}

TEST(Coalesce, PrimaryWinsAndMapsMerge) {
  auto file = ParseValues("");
  ASSERT_TRUE(file.ok());
  (**file)[Value::String("image")] = Value::MapOf({{Value::String("tag"), Value::Float(1.0)},
                                                   {Value::String("name"), Value::String("base")}});
  (**file)[Value::String("keep")] = Value::Int(7);
  (**file)[Value::String("scalar")] = Value::Int(1);
  // The text "2.0" must beat the file's number 1.0, and the map under "scalar" must beat the
  // file's 1, while "name" and "keep" exist only in the file and are carried over.
  auto sets = ParseSets({"image.tag=2.0", "scalar.x=y"});
  ASSERT_TRUE(sets.ok());
  Values merged = CoalesceMaps(*sets, *file);
  EXPECT_EQ(merged, *sets);  // changed in place
  EXPECT_EQ(Show(merged),
            R"(map[string]interface {}{"image":map[string]interface {}{"name":"base", "tag":"2.0"}, "keep":7, )"
            R"("scalar":map[string]interface {}{"x":"y"}})");
  EXPECT_EQ(CoalesceMaps(nullptr, nullptr), nullptr);
  // With no primary a new map is filled, so the contents are compared rather than the pointers.
  EXPECT_EQ(Show(CoalesceMaps(nullptr, *file)), Show(*file));
}

// Gives each test a directory named after the process id, so parallel test processes do not
// collide. It is created while the fixture is constructed and removed with its contents in
// TearDown.
class ValuesFile : public ::testing::Test {
 protected:
  std::string Write(const std::string& text) {
    std::string path = dir_ / ("values" + std::to_string(n_++) + ".yaml");
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // path is handed out.
    std::ofstream(path) << text;
    return path;
  }
  std::filesystem::path dir_ = [] {
    auto d = std::filesystem::temp_directory_path() / ("tarnwick-values-" + std::to_string(::getpid()));
    std::filesystem::create_directories(d);
    return d;
  }();
  int n_ = 0;
  void TearDown() override { std::filesystem::remove_all(dir_); }
};

TEST_F(ValuesFile, KeepsTheReadersTypes) {
  auto v = ParseValues(Write("image: {tag: 1.0, name: base}\n1: one\n\"1\": text\nn: 42\nok: true\nnone:\nl: [a, 2]\n"));
  ASSERT_TRUE(v.ok()) << v.error().Text();
  // A number among the keys makes the map an interface-keyed one.
  EXPECT_EQ(Show(*v),
            R"(map[interface {}]interface {}{1:"one", "1":"text", "image":map[string]interface {}{"name":"base", "tag":1}, )"
            R"("l":[]interface {}{"a", 2}, "n":42, "none":interface {}(nil), "ok":true})");
  // A lone "~" is YAML's null and counts as no values, unlike other top-level scalars, which are
  // refused.
  for (const char* empty : {"", "# only a comment\n", "~\n"}) {
    auto e = ParseValues(Write(empty));
    ASSERT_TRUE(e.ok()) << e.error().Text();
    EXPECT_TRUE((*e)->empty());
  }
}

// Each stage puts its own prefix on the error: a missing path fails at stat, a directory passes
// stat and fails at the read, and the other three are read but fail in the parser or its top-level
// check.
TEST_F(ValuesFile, Failures) {
  std::string missing = (dir_ / "nope.yaml").string();
  struct Case {
    std::string path;
    std::string want;
  } cases[] = {
      {missing, "template values yaml file does not exist : stat " + missing + ": no such file or directory"},
      {dir_.string(), "could not read yaml value file : read " + dir_.string() + ": is a directory"},
      {Write("a: 1\nb: 2\na: 3\n"),
       "could not parse yaml template values : yaml: unmarshal errors:\n  line 3: key \"a\" already set in map"},
      {Write("- a\n- b\n"),
       "could not parse yaml template values : yaml: unmarshal errors:\n  line 1: cannot unmarshal !!seq into "
       "map[string]interface {}"},
      {Write("just text\n"),
       "could not parse yaml template values : yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `just text` "
       "into map[string]interface {}"},
  };
  for (const auto& c : cases) {
    auto got = ParseValues(c.path);
    ASSERT_FALSE(got.ok()) << c.path;
    EXPECT_EQ(got.error().Text(), c.want);
  }
}

TEST_F(ValuesFile, EndlessFilesStopAtTheDocumentLimit) {
  const std::string too_large = "could not parse yaml template values : yaml: document larger than 67108864 bytes";
  auto zero = ParseValues("/dev/zero");
  ASSERT_FALSE(zero.ok());
  EXPECT_EQ(zero.error().Text(), too_large);

  // A FIFO whose writer never stops.
  std::string fifo = (dir_ / "endless").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Once ParseValues gives up and closes the FIFO, the next write raises SIGPIPE, which by default
  // would kill the test process. Ignored, it becomes a failed write that ends the loop below.
  std::signal(SIGPIPE, SIG_IGN);
  std::thread writer([&] {
    int fd = ::open(fifo.c_str(), O_WRONLY);
    std::string chunk(1 << 16, 'a');
    while (fd >= 0 && ::write(fd, chunk.data(), chunk.size()) > 0) {
    }
    if (fd >= 0) ::close(fd);
  });
  auto endless = ParseValues(fifo);
  // Join before the assertions: a failing ASSERT returns at once, and destroying a thread that is
  // still joinable terminates the program.
  writer.join();
  ASSERT_FALSE(endless.ok());
  EXPECT_EQ(endless.error().Text(), too_large);
}

TEST(ServerSide, SecretPassesDataFails) {
  EXPECT_FALSE(ServerSideValidate(ServerSideFuncs(), "pw: ${{ secret \"db\" }}$ %{{ .client }}% ${{ len \"ab\" }}$"));
  EXPECT_EQ(ServerSideValidate(ServerSideFuncs(), "a\nb: ${{ .x }}$").Text(),
            "could not execute template against provided values: template: :2:7: executing \"\" at <.x>: nil data; no "
            "entry for key \"x\"");
  EXPECT_EQ(ServerSideValidate(ServerSideFuncs(), "${{ vault \"db\" }}$").Text(),
            "could not create template from workflow text : template: :1: function \"vault\" not defined");
}

}  // namespace
}  // namespace tarnwick::template_
