#include "internal/app/cli/cmd/workflow/reader.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "pkg/api/v1/rpc.h"

namespace tarnwick::cli::cmd::workflow {
namespace {

const Error& kEOF = api::v1::EndOfStream();

// A source that hands out the scripted chunks, then the end of the stream.
struct Script {
  std::deque<Chunk> chunks;
  int asked = 0;
  Chunk operator()() {
    ++asked;
    if (chunks.empty()) return {"", kEOF};
    Chunk c = chunks.front();
    chunks.pop_front();
    return c;
  }
};

// Each Read through a buffer of size n: the bytes it gave and whether it
// reported the end.
std::vector<std::string> ReadAll(readerFrom& r, std::size_t n, Error* last = nullptr) {
  std::vector<std::string> out;
  std::vector<char> buf(n);
  for (int i = 0; i < 20; ++i) {
    auto [got, err] = r.Read(buf.data(), n);
    out.emplace_back(buf.data(), got);
    if (err) {
      out.back() += err.Is(kEOF) ? "|EOF" : "|ERR";
      if (last != nullptr) *last = err;
      break;
    }
  }
  return out;
}

TEST(ReaderFrom, HoldsBackWhatDoesNotFit) {
  auto script = std::make_shared<Script>();
  script->chunks = {{"0123456789", {}}, {"abcdef", {}}};
  readerFrom r = NewReaderFrom([script] { return (*script)(); });
  EXPECT_EQ(ReadAll(r, 4), (std::vector<std::string>{"0123", "4567", "89ab", "cdef", "|EOF"}));
  // One chunk per Read at most: two for the data, one for the end.
  EXPECT_EQ(script->asked, 3);
}

TEST(ReaderFrom, EndOfStreamTogetherWithAChunk) {
  struct Case {
    const char* name;
    std::deque<Chunk> chunks;
    std::size_t buf;
    std::vector<std::string> want;
  } cases[] = {
      {"fits", {{"abc", kEOF}}, 8, {"abc|EOF"}},
      {"drained before the end", {{"abcdef", kEOF}}, 4, {"abcd", "ef|EOF"}},
      {"drained exactly", {{"abcdefgh", kEOF}}, 4, {"abcd", "efgh", "|EOF"}},
      {"empty chunk ends", {{"ab", {}}, {"", {}}, {"never", {}}}, 8, {"ab", "|EOF"}},
  };
  for (auto& c : cases) {
    auto script = std::make_shared<Script>();
    script->chunks = c.chunks;
    readerFrom r = NewReaderFrom([script] { return (*script)(); });
    EXPECT_EQ(ReadAll(r, c.buf), c.want) << c.name;
  }
}

TEST(ReaderFrom, SourceFailureKeepsWhatWasCarried) {
  auto script = std::make_shared<Script>();
  Error boom("rpc error: code = Unavailable desc = gone");
  script->chunks = {{"abcdef", {}}, {"", boom}};
  readerFrom r = NewReaderFrom([script] { return (*script)(); });
  Error last;
  EXPECT_EQ(ReadAll(r, 4, &last), (std::vector<std::string>{"abcd", "ef|ERR"}));
  EXPECT_EQ(last.Text(), boom.Text());
}

// Lines from a text delivered in chunks of the given size; a failed
// source ends the text as a receive failure does.
struct Scanned {
  std::vector<std::string> lines;
  Error err;
};
Scanned Scan(const std::string& text, std::size_t chunk, Error end = {}) {
  LineSplitter s;
  Scanned out;
  auto add = [&](std::string_view l) { out.lines.emplace_back(l); };
  for (std::size_t pos = 0; pos < text.size() && !out.err; pos += chunk) {
    out.err = s.Feed(std::string_view(text).substr(pos, chunk), add);
  }
  if (out.err) return out;
  s.Finish(add);
  out.err = end;
  return out;
}

TEST(LineSplitter, CutsLinesAcrossChunks) {
  using L = std::vector<std::string>;
  struct Case {
    std::string text;
    L want;
  } cases[] = {
      {"a\nb\n", {"a", "b"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\nlast", {"a", "last"}},
      {"a\n\nb", {"a", "", "b"}},
      {"keep\rinner\r\n", {"keep\rinner"}},
      {"", {}},
  };
  for (const auto& c : cases) {
    for (std::size_t chunk : {1u, 3u, 100u}) {
      Scanned got = Scan(c.text, chunk);
      EXPECT_EQ(got.lines, c.want) << c.text << " in chunks of " << chunk;
      EXPECT_FALSE(got.err) << got.err.Text();
    }
  }
}

TEST(LineSplitter, LineLimitCountsTheLineEnd) {
  const std::string fits(65535, 'x');
  Scanned ok = Scan(fits + "\nnext\n", 4096);
  ASSERT_EQ(ok.lines.size(), 2u);
  EXPECT_EQ(ok.lines[0].size(), 65535u);
  EXPECT_FALSE(ok.err);

  Scanned tooLong = Scan("first\n" + fits + "x\nnext\n", 4096);
  EXPECT_EQ(tooLong.lines, std::vector<std::string>{"first"});
  EXPECT_TRUE(tooLong.err.Is(LineSplitter::TooLong()));
}

TEST(LineSplitter, FailureAfterAPartialLine) {
  // The lines read so far, the unfinished one included, come before the
  // failure.
  Scanned got = Scan("a\npart", 2, Error("rpc error: code = Internal desc = x"));
  EXPECT_EQ(got.lines, (std::vector<std::string>{"a", "part"}));
  EXPECT_EQ(got.err.Text(), "rpc error: code = Internal desc = x");
}

}  // namespace
}  // namespace tarnwick::cli::cmd::workflow
