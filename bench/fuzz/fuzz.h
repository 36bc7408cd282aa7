/*
 * Turns a seed and a range of indices into inputs and feeds them one at a time to a driver's two
 * callbacks. Main parses the options, builds a fresh Rng for each index, stores what generate
 * returns in Current and then runs it under an alarm. The alarm handler and the sanitizer callback
 * get no input passed to them, so they read it from the process-wide Current and CurrentIndex,
 * which must be set before run starts.
 */
#pragma once

// The loop the fuzz drivers share: input i of a run comes from its own
// generator seeded by (seed, i), so "DRIVER 1 SEED --start I" replays it.
// Each input runs under a time limit; a hang or a sanitizer report prints
// the input that caused it.
//
//   DRIVER COUNT SEED [--start I] [--timeout SECONDS] [--slow MS] [--print]
// --slow names each input that takes longer than MS milliseconds.

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#define FUZZ_HAVE_SANITIZER 1
#endif

namespace fuzz {

class Rng {
 public:
  explicit Rng(uint64_t seed) : g_(seed) {}
  // A number in [0, n).
  size_t Below(size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<size_t>(0, n - 1)(g_); }
  // True once in n draws on average; for n of 0 or 1 it is always true, because Below gives 0 for
  // both.
  bool OneIn(size_t n) { return Below(n) == 0; }
  // The vector must not be empty: Below(0) gives 0, and v[0] would be read past the end. The
  // reference lives as long as the vector's element.
  template <typename T>
  const T& Pick(const std::vector<T>& v) { return v[Below(v.size())]; }
  // Small numbers mostly, now and then a large or extreme one.
  size_t Size() {
    // One draw in ten reaches up to 99999, one in ten up to 1999, and the other eight stay within
    // 0 to 7.
    switch (Below(10)) {
      case 0: return Below(100000);
      case 1: return Below(2000);
      default: return Below(8);
    }
  }
  std::mt19937_64& engine() { return g_; }

 private:
  std::mt19937_64 g_;
};

// A number as text: ordinary, huge, negative, or odd.
inline std::string Number(Rng& r) {
  // Many of these sit on or just past the limits of 32-bit and 64-bit integers and of double;
  // others use prefixes, separators and spellings that number parsers treat differently.
  static const std::vector<std::string> odd = {
      "0", "-1", "1", "9223372036854775807", "9223372036854775808", "-9223372036854775808",
      "18446744073709551615", "18446744073709551616", "999999999999999999999999", "1e308", "1e309",
      "-1e309", "0x7fffffffffffffff", "0xffffffffffffffffff", "1_000", "01", "0b101", "0o17", "1.5",
      ".5", "5.", "1e-400", "nan", "NaN", "inf", "-Inf", "2147483648", "-2147483649", "4294967296", "1000000",
      "1000001", "999999999"};
  if (r.OneIn(3)) return std::to_string(r.Below(100));
  return r.Pick(odd);
}

// Byte-level changes to a text: flips, cuts, copies, inserts from a
// dictionary, invalid UTF-8.
inline std::string Mutate(Rng& r, std::string s, const std::vector<std::string>& dict, int rounds = 0) {
  // Zero asks for a random count of 1 to 6 changes.
  if (rounds == 0) rounds = 1 + static_cast<int>(r.Below(6));
  for (int k = 0; k < rounds; ++k) {
    // The + 1 lets an insert land after the last byte, and keeps the range nonempty for an empty
    // text. It is drawn again each round because the length changes.
    size_t at = r.Below(s.size() + 1);
    switch (r.Below(9)) {
      case 0:
        if (!s.empty()) s[r.Below(s.size())] = static_cast<char>(r.Below(256));
        break;
      case 1:
        if (!s.empty()) s.erase(r.Below(s.size()), 1 + r.Below(8));
        break;
      case 2:
      case 3:
        s.insert(at, r.Pick(dict));
        break;
      case 4: {
        // The NUL entry needs its explicit length, since a plain literal would end at the NUL and
        // be empty.
        static const std::vector<std::string> bad = {"\xff", "\xc0\x80", "\xed\xa0\x80", "\xf4\x90\x80\x80",
                                                     "\xe2\x82", std::string("\0", 1), "\xef\xbb\xbf", "\x80"};
        s.insert(at, r.Pick(bad));
        break;
      }
      case 5:
        if (!s.empty()) {
          size_t from = r.Below(s.size());
          // from is below the size, so at least one byte remains and the range is never zero. A
          // piece has at most 64 bytes; repeated up to 2000 times it adds at most 128000.
          size_t len = 1 + r.Below(std::min<size_t>(s.size() - from, 64));
          std::string piece = s.substr(from, len);
          size_t times = 1 + r.Below(r.OneIn(8) ? 2000 : 4);
          std::string rep;
          for (size_t t = 0; t < times && rep.size() < 1000000; ++t) rep += piece;
          s.insert(at, rep);
        }
        break;
      case 6:
        s.insert(at, Number(r));
        break;
      case 7:
        if (s.size() > 1) {
          size_t a = r.Below(s.size()), b = r.Below(s.size());
          std::swap(s[a], s[b]);
        }
        break;
      default:
        // 25 is the number of characters in the literal without its closing NUL; the two must
        // change together.
        s.insert(at, 1, static_cast<char>(" \t\n\r{}()[]\"'`.,:=$|-+*/\\%"[r.Below(25)]));
    }
  }
  return s;
}

// The input being run, for the reports below.
inline std::string& Current() {
  static std::string current;
  return current;
}
inline size_t& CurrentIndex() {
  static size_t i = 0;
  return i;
}

inline void WriteAll(int fd, const char* p, size_t n) {
  // write may take only part of the bytes, so the rest is offered again. An error ends the loop,
  // so a closed descriptor cannot hold up the report.
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w <= 0) return;
    p += w;
    n -= static_cast<size_t>(w);
  }
}

inline void ReportCurrent(const char* why) {
  std::string head = std::string("\n=== ") + why + ": input " + std::to_string(CurrentIndex()) + " (" +
                     std::to_string(Current().size()) + " bytes), first 4000 shown escaped:\n";
  WriteAll(2, head.data(), head.size());
  std::string shown;
  for (size_t i = 0; i < Current().size() && i < 4000; ++i) {
    unsigned char c = static_cast<unsigned char>(Current()[i]);
    // The backslash is escaped too, so a \x in the report always marks an escaped byte: a
    // backslash shows as \x5c and byte 255 as \xff.
    if (c == '\n' || (c >= 0x20 && c < 0x7f && c != '\\')) {
      shown += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      shown += buf;
    }
  }
  shown += "\n===\n";
  WriteAll(2, shown.data(), shown.size());
}

// Runs in the middle of whatever the input was doing, so it leaves through _exit, without
// destructors or exit handlers. Status 3 sets a timeout apart from the 0 of a finished run.
inline void OnAlarm(int) {
  ReportCurrent("TIMEOUT");
  _exit(3);
}

// A slow_ms of 0 turns off the slow reports, and a timeout of 0 sets no limit, because alarm(0)
// only cancels.
struct Options {
  size_t count = 1000;
  uint64_t seed = 1;
  size_t start = 0;
  unsigned timeout = 10;
  bool print = false;
  long slow_ms = 0;
};

inline Options ParseArgs(int argc, char** argv) {
  Options o;
  std::vector<std::string> pos;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--start" && i + 1 < argc) {
      o.start = std::strtoull(argv[++i], nullptr, 10);
    } else if (a == "--timeout" && i + 1 < argc) {
      o.timeout = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
    } else if (a == "--slow" && i + 1 < argc) {
      o.slow_ms = std::strtol(argv[++i], nullptr, 10);
    } else if (a == "--print") {
      o.print = true;
    } else {
      pos.push_back(a);
    }
  }
  // The first argument that is not a flag is the count and the second the seed, wherever they
  // stand among the flags.
  if (pos.size() > 0) o.count = std::strtoull(pos[0].c_str(), nullptr, 10);
  if (pos.size() > 1) o.seed = std::strtoull(pos[1].c_str(), nullptr, 10);
  return o;
}

// Runs generate then run for each input of the range.
template <typename Generate, typename Run>
int Main(int argc, char** argv, Generate generate, Run run) {
  Options o = ParseArgs(argc, argv);
#ifdef FUZZ_HAVE_SANITIZER
  __sanitizer_set_death_callback([] { ReportCurrent("CRASH"); });
#endif
  std::signal(SIGALRM, OnAlarm);
  for (size_t i = o.start; i < o.start + o.count; ++i) {
    // The generator depends on seed and i alone, so no earlier input has to be replayed.
    // Multiplying keeps neighbouring seeds apart: with a plain sum, seed 1 at input 1 would repeat
    // seed 2 at input 0.
    Rng r(o.seed * 0x9E3779B97F4A7C15ULL + i);
    CurrentIndex() = i;
    Current() = generate(r);
    if (o.print) {
      ReportCurrent("INPUT");
    }
    auto started = std::chrono::steady_clock::now();
    // Set after generate has returned, so only run counts against the limit; alarm(0) below
    // cancels it before the next input is built.
    alarm(o.timeout);
    run(Current());
    alarm(0);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    if (o.slow_ms > 0 && ms > o.slow_ms) {
      std::fprintf(stderr, "slow: input %zu (%zu bytes) took %lld ms\n", i, Current().size(), static_cast<long long>(ms));
    }
    if ((i - o.start + 1) % 1000 == 0) std::fprintf(stderr, "%zu inputs\n", i - o.start + 1);
  }
  std::fprintf(stderr, "done: %zu inputs from %zu, seed %llu\n", o.count, o.start,
               static_cast<unsigned long long>(o.seed));
  return 0;
}

}  // namespace fuzz
