/*
 * Checks how YAML text is read into protobuf messages and written back out. Nearly all cases go
 * through Unmarshal, one runs Parse and then Decode on the finished tree, and the last group turns
 * messages into YAML with FromMessage and Marshal. Expected messages are written in protobuf text
 * format and compared as whole messages, while expected failures are compared as complete texts,
 * so an extra, missing or reordered line fails the test. The strict cases rely on the default
 * options, and lenient reading has to be asked for. The tests share no state: messages are built
 * inside the test that uses them.
 */
#include "platform/yaml/proto.h"

#include <google/protobuf/text_format.h>
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <string>

#include "platform/yaml/value.h"
#include "platform/yaml/write.h"
#include "yamltest.pb.h"

namespace tarnwick::yaml {
namespace {

using tarnwick::yamltest::v1::Doc;
using tarnwick::yamltest::v1::Scalars;

// Uses EXPECT_TRUE because gtest's ASSERT macros return without a value and so only work in void
// functions. A bad text therefore fails the test but still hands back whatever was parsed.
template <typename M>
M FromText(const std::string& text) {
  M m;
  EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(text, &m)) << text;
  return m;
}

// Reads into an empty message, so want must list everything the YAML sets. A null map value is
// written as "value {}" in want, since this comparison does not tell an unset record from an empty
// one; HasValue below does.
template <typename M>
void ExpectRead(const std::string& yaml, const std::string& want, const DecodeOptions& options = {}) {
  M got;
  Error err = Unmarshal(yaml, &got, options);
  // Stops here on a failed read, so that a half-filled message does not add a second, misleading
  // difference.
  ASSERT_FALSE(err) << yaml << "\n" << err.Text();
  M expected = FromText<M>(want);
  // Compares map fields by key, so the order of entries in want does not matter.
  EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(got, expected))
      << yaml << "\ngot:  " << got.ShortDebugString() << "\nwant: " << expected.ShortDebugString();
}

// One document covering the main shapes. Keys may differ from proto names: "task-array" fills
// task_array, and the inner "completed" fills status. Numbers bound for text fields keep their
// spelling (1 becomes "1", 1.5 becomes "1.5"), while 0x10 read into an integer field gives 16. The
// bare "-" under files still counts as an item and yields an empty record.
TEST(Unmarshal, ByDocumentKeys) {
  ExpectRead<Doc>(R"(
version: 1
jobs:
  train:
    name: ignored-here
    image: {uri: "docker://x", secrets: {user: u}}
    command: [python, -c, 1.5]
    task-array: {start: 1, end: 0x10}
    expose-tcp: [80, 443]
    devices: {gpu: 2}
    exclusive: true
    mounts:
      data: {location: /data}
      scratch:
    files:
    - uri: a
    -
  empty:
completed:
  completed: any
)",
                  R"(version: "1"
jobs { key: "train" value {
  name: "ignored-here"
  image { uri: "docker://x" secrets { key: "user" value: "u" } }
  command: "python" command: "-c" command: "1.5"
  task_array { start: 1 end: 16 }
  expose_tcp: 80 expose_tcp: 443
  devices { key: "gpu" value: 2 }
  exclusive: true
  mounts { key: "data" value { location: "/data" } }
  mounts { key: "scratch" value {} }
  files { uri: "a" } files {}
} }
jobs { key: "empty" value {} }
completed { status: "any" })");
}

// The entry of key in a map of records, read through reflection.
const google::protobuf::Message* Entry(const google::protobuf::Message& m, const char* field, const std::string& key) {
  // The lookup is by proto field name, not by document key; the two are the same for "jobs" and
  // "mounts".
  const auto* fd = m.GetDescriptor()->FindFieldByName(field);
  const auto* r = m.GetReflection();
  // Reflection shows a map as a repeated field of entry messages, each with a key and a value
  // field. That is what lets a test see an entry whose value is unset, which the generated
  // accessors present as an empty record.
  for (int i = 0; i < r->FieldSize(m, fd); ++i) {
    const auto& e = r->GetRepeatedMessage(m, fd, i);
    // GetString works only on string keys, so this helper does not suit a map such as by_number.
    // The pointer returned leads into m and is good only while m lives unchanged.
    if (e.GetReflection()->GetString(e, fd->message_type()->map_key()) == key) return &e;
  }
  ADD_FAILURE() << "no entry " << key;
  return nullptr;
}

// Asks for the presence of the entry's value field, which is tracked because the value is a
// record. "a:" gives false and "b: {}" gives true.
bool HasValue(const google::protobuf::Message* entry) {
  return entry->GetReflection()->HasField(*entry, entry->GetDescriptor()->map_value());
}

// For an unset value reflection returns the default instance, so the result is readable either
// way; ask HasValue first where the difference matters. Inside this namespace the name hides the
// yaml class Value.
const google::protobuf::Message& Value(const google::protobuf::Message* entry) {
  return entry->GetReflection()->GetMessage(*entry, entry->GetDescriptor()->map_value());
}

// Tells a null map value from an empty record at two depths: among the jobs, and among the mounts
// inside one job. In the flow mapping, "data: ," is a key with a null value.
TEST(Unmarshal, EmptyMapValuesAreAbsent) {
  Doc d;
  ASSERT_FALSE(Unmarshal("jobs:\n  a:\n  b: {}\n  c:\n    mounts: {data: , out: {location: /o}}\n", &d));
  EXPECT_FALSE(HasValue(Entry(d, "jobs", "a")));
  EXPECT_TRUE(HasValue(Entry(d, "jobs", "b")));
  // A reference into d, so d must not be changed while c is in use.
  const auto& c = Value(Entry(d, "jobs", "c"));
  EXPECT_FALSE(HasValue(Entry(c, "mounts", "data")));
  EXPECT_TRUE(HasValue(Entry(c, "mounts", "out")));
  // Reading the map through its accessors leaves the entries as they are;
  // there an absent record reads as an empty one.
  EXPECT_EQ(d.jobs().size(), 3u);
  // A record with no fields set serializes to zero bytes, which shows that the accessor gives an
  // empty record for "a".
  EXPECT_EQ(d.jobs().at("a").ByteSizeLong(), 0u);
  // Asked again after the accessors have run, because a read that filled in the missing record
  // would make this true.
  EXPECT_FALSE(HasValue(Entry(d, "jobs", "a")));
}

// Covers a null for a text, a map and a record field. For the record, absence shows as
// has_completed() being false, not just as empty contents.
TEST(Unmarshal, NullLeavesFieldsAbsent) {
  Doc d;
  ASSERT_FALSE(Unmarshal("version:\njobs:\ncompleted:\n", &d));
  EXPECT_EQ(d.version(), "");
  EXPECT_TRUE(d.jobs().empty());
  EXPECT_FALSE(d.has_completed());

  // An empty document or a null root leaves everything as it was.
  for (const char* text : {"---\n", "~\n"}) {
    Doc kept;
    kept.set_version("v1");
    ASSERT_FALSE(Unmarshal(text, &kept)) << text;
    EXPECT_EQ(kept.version(), "v1");
  }
  // A text of comments alone holds no document and ends in ErrEOF, unlike "---", which starts a
  // document whose root is null and reads without failure.
  EXPECT_TRUE(Unmarshal("# nothing\n", &d).Is(ErrEOF()));
}

// The values look like numbers or a boolean, yet the field is text. Going through a number would
// turn 1.10 into 1.1 and 0x1F into 31.
TEST(Unmarshal, TextKeepsItsSpelling) {
  for (const char* v : {"1", "1.10", "0x1F", "true", "1e3", "-0"}) {
    Doc d;
    ASSERT_FALSE(Unmarshal(std::string("version: ") + v + "\n", &d));
    EXPECT_EQ(d.version(), v);
  }
}

TEST(Unmarshal, StrictFailuresAreCollected) {
  struct Case {
    const char* name;
    const char* yaml;
    const char* err;
  };
  const Case cases[] = {
      {"unknown field", "jobs:\n  a:\n    imgae: {uri: x}\n",
       "line 3: field imgae not found in type yamltest.Doc_Job"},
      {"unknown top-level field", "version: v1\nstatus: x\n", "line 2: field status not found in type yamltest.Doc"},
      {"field set twice", "version: v1\nversion: v2\n", "line 2: field version already set in type yamltest.Doc"},
      {"aliased key", "version: &k imgae\njobs:\n  a:\n    *k : x\n",
       "line 4: field imgae not found in type yamltest.Doc_Job"},
      {"key twice in map", "jobs:\n  a:\n    exclusive: true\n  a:\n    exclusive: false\n",
       "line 5: key \"a\" already set in map"},
      {"key twice with empty bodies", "jobs:\n  a:\n  a:\n", "line 3: key \"a\" already set in map"},
      {"key twice in a scalar map", "jobs:\n  a:\n    devices: {gpu: 1, gpu: 2}\n",
       "line 3: key \"gpu\" already set in map"},
      {"quoted key", "jobs: {\"a\\tb\": , \"a\\tb\": }\n", "line 1: key \"a\\tb\" already set in map"},
      {"negative unsigned", "jobs: {a: {task-array: {start: -1}}}\n",
       "line 1: cannot unmarshal !!int `-1` into uint32"},
      {"text for unsigned", "jobs: {a: {task-array: {start: one}}}\n",
       "line 1: cannot unmarshal !!str `one` into uint32"},
      {"quoted number for unsigned", "jobs: {a: {task-array: {start: '1'}}}\n",
       "line 1: cannot unmarshal !!str `1` into uint32"},
      {"fraction for unsigned", "jobs: {a: {task-array: {start: 1.5}}}\n",
       "line 1: cannot unmarshal !!float `1.5` into uint32"},
      {"too large for 32 bits", "jobs: {a: {task-array: {start: 4294967296}}}\n",
       "line 1: cannot unmarshal !!int `4294967296` into uint32"},
      {"text for a list", "jobs:\n  a:\n    command: echo hello\n",
       "line 3: cannot unmarshal !!str `echo hello` into []string"},
      {"long text cut", "jobs:\n  a:\n    command: python train.py\n",
       "line 3: cannot unmarshal !!str `python ...` into []string"},
      {"mapping for a list", "jobs:\n  a:\n    command:\n      x: 1\n",
       "line 4: cannot unmarshal !!map into []string"},
      {"mapping for a text", "version: {a: 1}\n", "line 1: cannot unmarshal !!map into string"},
      {"list for a text", "version:\n- v1\n", "line 2: cannot unmarshal !!seq into string"},
      {"list for a map", "jobs: [a]\n", "line 1: cannot unmarshal !!seq into map[string]*yamltest.Doc_Job"},
      {"text for a record", "jobs: {a: {image: docker}}\n",
       "line 1: cannot unmarshal !!str `docker` into yamltest.Doc_URI"},
      {"text for a map value record", "jobs:\n  a: x\n", "line 2: cannot unmarshal !!str `x` into yamltest.Doc_Job"},
      {"text for a list item record", "jobs: {a: {files: [x]}}\n",
       "line 1: cannot unmarshal !!str `x` into yamltest.Doc_URI"},
      {"yes is no bool", "jobs: {a: {exclusive: yes}}\n", "line 1: cannot unmarshal !!str `yes` into bool"},
      {"port list item", "jobs: {a: {expose-tcp: [80, -1]}}\n", "line 1: cannot unmarshal !!int `-1` into uint32"},
      {"map value", "jobs: {a: {devices: {gpu: many}}}\n", "line 1: cannot unmarshal !!str `many` into uint32"},
      {"list for a key", "jobs: {? [a] : {}}\n", "line 1: cannot unmarshal !!seq into string"},
      {"root not a mapping", "- a\n", "line 1: cannot unmarshal !!seq into yamltest.Doc"},
      {"root text", "hello\n", "line 1: cannot unmarshal !!str `hello` into yamltest.Doc"},
  };
  for (const auto& c : cases) {
    // A new message for each case, so that nothing set by one case is there when the next is read.
    Doc d;
    EXPECT_EQ(Unmarshal(c.yaml, &d).Text(), std::string("yaml: unmarshal errors:\n  ") + c.err) << c.name;
  }
}

TEST(Unmarshal, AllFailuresInDocumentOrder) {
  Doc d;
  Error err = Unmarshal(R"(version: v1
jobs:
  a:
    imgae: x
    command: run
    task-array: {start: -1, end: x}
  a:
    name: again
version: v2
)",
                        &d);
  EXPECT_EQ(err.Text(),
            "yaml: unmarshal errors:\n"
            "  line 4: field imgae not found in type yamltest.Doc_Job\n"
            "  line 5: cannot unmarshal !!str `run` into []string\n"
            "  line 6: cannot unmarshal !!int `-1` into uint32\n"
            "  line 6: cannot unmarshal !!str `x` into uint32\n"
            "  line 8: key \"a\" already set in map\n"
            "  line 9: field version already set in type yamltest.Doc");
}

TEST(Unmarshal, LeadingByteOrderMark) {
  const std::string bom = "\xEF\xBB\xBF";
  // Read whole, as without the mark: the keys after the first too, and the
  // strict failures among them.
  ExpectRead<Doc>(bom + "version: v1\njobs:\n  a:\n    exclusive: true\n",
                  R"(version: "v1" jobs { key: "a" value { exclusive: true } })");
  // The first text has an unknown field and the second a wrongly indented key, so failures of the
  // reading and of the syntax are both compared with and without the mark, line numbers included.
  for (const std::string text : {"version: v1\nstatus: x\n", "version: v1\n jobs: {}\n"}) {
    Doc plain, marked;
    EXPECT_EQ(Unmarshal(bom + text, &marked).Text(), Unmarshal(text, &plain).Text()) << text;
    // Needed beside the comparison above, which would also hold if both readings succeeded with an
    // empty text.
    EXPECT_TRUE(Unmarshal(bom + text, &marked)) << text;
  }
  Doc d;
  // The length is passed because the text contains zero bytes, at which a plain C string would
  // end. The literal is split before the 1 so that "\0" and "1" are not read together as one octal
  // escape.
  EXPECT_EQ(Unmarshal(std::string("\xFF\xFEv\0:\0 \0"
                                  "1\0",
                                  10),
                      &d)
                .Text(),
            "yaml: text is UTF-16, only UTF-8 is read");
}

TEST(Unmarshal, LenientMode) {
  DecodeOptions lenient;
  lenient.strict = false;
  // The last value wins for the repeated field. A repeated map entry is replaced whole, not
  // merged: "exclusive" from the first "a" is gone from the result.
  ExpectRead<Doc>("version: v1\nversion: v2\nother: 1\njobs: {a: {exclusive: true}, a: {name: b}}\n",
                  R"(version: "v2" jobs { key: "a" value { name: "b" } })", lenient);
  // Read on top of what the record holds: an entry it has already is
  // replaced, the others stay.
  Doc d = FromText<Doc>(R"(jobs { key: "a" value { exclusive: true } } jobs { key: "b" value { name: "kept" } })");
  // The held "a" loses its "exclusive" in the same way, although the earlier value came from the
  // message and not from this text.
  ASSERT_FALSE(Unmarshal("jobs: {a: {name: new}, c: }\n", &d, lenient));
  EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(
      d, FromText<Doc>(R"(jobs { key: "a" value { name: "new" } } jobs { key: "b" value { name: "kept" } }
                          jobs { key: "c" value { } })")))
      << d.ShortDebugString();
}

// Maps past a handful of keys are indexed another way: repeats must still
// be found wherever they fall, and in lenient mode take the entry's place.
TEST(Unmarshal, MapsOfManyKeys) {
  std::string yaml = "jobs:\n  a:\n    devices:\n";
  for (int i = 0; i < 300; ++i) yaml += "      d" + std::to_string(i) + ": " + std::to_string(i) + "\n";
  const std::string repeats = yaml + "      d7: 1000\n      d299: 1001\n      d3: 1002\n";
  Doc strict;
  EXPECT_EQ(Unmarshal(repeats, &strict).Text(),
            "yaml: unmarshal errors:\n"
            "  line 304: key \"d7\" already set in map\n"
            "  line 305: key \"d299\" already set in map\n"
            "  line 306: key \"d3\" already set in map");

  DecodeOptions lenient;
  lenient.strict = false;
  Doc d;
  ASSERT_FALSE(Unmarshal(repeats, &d, lenient));
  const auto& devices = d.jobs().at("a").devices();
  // Still 300 entries: the three repeats changed values without adding anything, and d8 keeps its
  // own value.
  EXPECT_EQ(devices.size(), 300u);
  EXPECT_EQ(devices.at("d7"), 1000u);
  EXPECT_EQ(devices.at("d299"), 1001u);
  EXPECT_EQ(devices.at("d3"), 1002u);
  EXPECT_EQ(devices.at("d8"), 8u);

  // On top of a record that holds many entries already.
  std::string jobs = "jobs:\n";
  for (int i = 0; i < 100; ++i) jobs += "  j" + std::to_string(i) + ": {name: old}\n";
  Doc held;
  ASSERT_FALSE(Unmarshal(jobs, &held, lenient));
  // One key that is held and one that is not: j50 is replaced in place and k is added, which makes
  // 101 entries, with neighbours such as j51 untouched.
  ASSERT_FALSE(Unmarshal("jobs: {j50: {name: new}, k: {name: k}}\n", &held, lenient));
  EXPECT_EQ(held.jobs().size(), 101u);
  EXPECT_EQ(held.jobs().at("j50").name(), "new");
  EXPECT_EQ(held.jobs().at("j51").name(), "old");
  EXPECT_EQ(held.jobs().at("k").name(), "k");
}

TEST(Unmarshal, Aliases) {
  ExpectRead<Doc>("jobs:\n  a: &job {command: [run], exclusive: true}\n  b: *job\n",
                  R"(jobs { key: "a" value { command: "run" exclusive: true } }
                     jobs { key: "b" value { command: "run" exclusive: true } })");

  // A few lines that expand into billions of records stop early.
  std::string bomb = "list:\n- &a0 {text: x}\n";
  // Each level is a record whose list names the level below ten times, so a1 stands for 10 copies
  // of a0, a2 for 100 and a9 for 10^9, from a text of eleven lines.
  for (int level = 1; level < 10; ++level) {
    bomb += "- &a" + std::to_string(level) + " {list: [";
    for (int i = 0; i < 10; ++i) bomb += (i ? ", *a" : "*a") + std::to_string(level - 1);
    bomb += "]}\n";
  }
  Scalars s;
  // The message has no "unmarshal errors" heading: this failure ends the reading and is not one of
  // the collected lines.
  EXPECT_EQ(Unmarshal(bomb, &s).Text(), "yaml: document contains excessive aliasing");
}

TEST(Unmarshal, OnePassKeepsWhatAnchorsName) {
  DecodeOptions lenient;
  lenient.strict = false;
  // An anchor inside a field that is passed over still serves later.
  ExpectRead<Doc>("other: &j {exclusive: true, command: [a]}\njobs: {x: *j, y: *j}\n",
                  R"(jobs { key: "x" value { command: "a" exclusive: true } }
                     jobs { key: "y" value { command: "a" exclusive: true } })",
                  lenient);
  // The text's own faults come first: a syntax error after a misfit, an
  // unknown anchor in a field passed over.
  Doc d;
  EXPECT_EQ(Unmarshal("version: v1\njobs:\n  a:\n    imgae: x\n  b: [\n", &d).Text(),
            "yaml: line 6: did not find expected node content");
  EXPECT_EQ(Unmarshal("other: *nope\nversion: v1\n", &d).Text(), "yaml: line 1: found undefined alias");
  // The same reading over a tree read before.
  auto doc = Parse("jobs:\n  a: &a {exclusive: true}\n  a: *a\n");
  ASSERT_TRUE(doc.ok());
  Doc fresh;
  EXPECT_EQ(Decode(*doc, &fresh).Text(), "yaml: unmarshal errors:\n  line 3: key \"a\" already set in map");
}

TEST(Unmarshal, ScalarKinds) {
  // Integers are tried at the ends of their ranges. The nested record shows that the field decides
  // the reading: 0o17 stays as written in a text field, while 2.0 is whole and so fits a uint32.
  ExpectRead<Scalars>(R"(
i32: -2147483648
i64: 9223372036854775807
u32: 4294967295
u64: 18446744073709551615
f32: 1.5
f64: -.inf
flag: TRUE
text: 'quoted: text'
data: !!binary aGVsbG8=
color: 1
by_number: {1: one, -2: two}
next: {text: 0o17, u32: 2.0}
)",
                      R"(i32: -2147483648 i64: 9223372036854775807 u32: 4294967295
                         u64: 18446744073709551615 f32: 1.5 f64: -inf flag: true
                         text: "quoted: text" data: "hello" color: COLOR_RED
                         by_number { key: 1 value: "one" } by_number { key: -2 value: "two" }
                         next { text: "0o17" u32: 2 })");
  // Without the !!binary tag a bytes field takes the text's own bytes, with no base64 decoding. A
  // whole number fits a float64, and an enum takes a number.
  ExpectRead<Scalars>("data: plain bytes\nf64: 3\ncolor: 7\n", R"(data: "plain bytes" f64: 3 color: 7)");

  struct Case {
    const char* yaml;
    const char* err;
  };
  // Most values are just past a limit: 2147483648 is one more than int32 holds, and 1e39 is beyond
  // the largest float32, about 3.4e38. Enum names are refused, only numbers being read. Map keys
  // are compared by value, so 1 and 0x1 are the same key. A hidden field fails like an unknown
  // one.
  const Case cases[] = {
      {"i32: 2147483648\n", "line 1: cannot unmarshal !!int `2147483648` into int32"},
      {"i64: -9223372036854775809\n", "line 1: cannot unmarshal !!int `-922337...` into int64"},
      {"u64: 18446744073709551616\n", "line 1: cannot unmarshal !!int `1844674...` into uint64"},
      {"f32: 1e39\n", "line 1: cannot unmarshal !!float `1e39` into float32"},
      {"f64: x\n", "line 1: cannot unmarshal !!str `x` into float64"},
      {"flag: 1\n", "line 1: cannot unmarshal !!int `1` into bool"},
      // A tag makes no boolean of a text that is none.
      {"flag: !!bool ''\n", "line 1: cannot unmarshal !!bool `` into bool"},
      {"flag: !!bool yes\n", "line 1: cannot unmarshal !!bool `yes` into bool"},
      {"data: !!binary '***'\n", "line 1: cannot unmarshal !!binary `***` into []uint8"},
      {"color: COLOR_RED\n", "line 1: cannot unmarshal !!str `COLOR_RED` into yamltest.Color"},
      {"by_number: {x: one}\n", "line 1: cannot unmarshal !!str `x` into int32"},
      {"by_number: {1: one, 0x1: uno}\n", "line 1: key 1 already set in map"},
      {"hidden: x\n", "line 1: field hidden not found in type yamltest.Scalars"},
      {"next: {next: {text: [x]}}\n", "line 1: cannot unmarshal !!seq into string"},
      {"text: é€😀 long text\n", "line 1: cannot unmarshal !!str `é€...` into string"},
  };
  for (const auto& c : cases) {
    Scalars s;
    Error err = Unmarshal(c.yaml, &s);
    if (std::string(c.yaml).rfind("text: é", 0) == 0) {
      // Text fits a text field: only a list does not.
      EXPECT_FALSE(err) << err.Text();
      continue;
    }
    EXPECT_EQ(err.Text(), std::string("yaml: unmarshal errors:\n  ") + c.err) << c.yaml;
  }
}

TEST(Unmarshal, RecursiveRecordsStopAtTheLimit) {
  // Each anchor nests the one before 40 levels deeper: the text stays
  // within the parser's limit, what it stands for does not.
  std::string text = "list:\n- &a0 {text: x}\n";
  // Level 1 stands for 40 nested records, level 2 for 80 and level 3 for 120, which passes the
  // limit of 100, though no line of the text nests much deeper than 40 itself.
  for (int level = 1; level < 4; ++level) {
    // The lambda is called on the spot and gives 40 opening "{next: "; the 40 closing braces
    // follow the alias.
    text += "- &a" + std::to_string(level) + " " + [] {
      std::string open;
      for (int i = 0; i < 40; ++i) open += "{next: ";
      return open;
    }() + "*a" + std::to_string(level - 1) + std::string(40, '}') + "\n";
  }
  Scalars s;
  EXPECT_EQ(Unmarshal(text, &s).Text(), "yaml: nesting deeper than 100 levels");
}

TEST(FromMessage, DocumentKeysAndZeroValues) {
  Doc d;
  ASSERT_FALSE(Unmarshal("jobs:\n  b:\n  a:\n    task-array: {end: 2}\n    devices: {gpu: 1, fpga: 0}\n"
                         "    expose-tcp: [80]\n    exclusive: false\n", &d));
  // Zero fields are left out ("exclusive: false" and the unset start), but a zero map value such
  // as "fpga: 0" stays, since its key carries meaning. Map keys come out sorted, "a" before "b",
  // and the entry without a value is written as null.
  EXPECT_EQ(Marshal(FromMessage(d)),
            "jobs:\n"
            "  a:\n"
            "    task-array:\n"
            "      end: 2\n"
            "    expose-tcp:\n"
            "    - 80\n"
            "    devices:\n"
            "      fpga: 0\n"
            "      gpu: 1\n"
            "  b: null\n");
  Scalars s;
  // The braces set strict to false and leave the limits at their defaults. Strict reading would
  // fail on "hidden", which names no visible field.
  ASSERT_FALSE(Unmarshal("i64: -5\nu64: 18446744073709551615\ncolor: 1\nhidden: x\nby_number: {2: b, -1: a}\n",
                         &s, {false, {}}));
  // Integer map keys are sorted as numbers, -1 before 2, and "hidden" does not come back.
  EXPECT_EQ(Marshal(FromMessage(s)),
            "i64: -5\nu64: 18446744073709551615\ncolor: 1\nby_number:\n  -1: a\n  2: b\n");
  // A message with nothing set is an empty mapping, not null.
  EXPECT_EQ(Marshal(FromMessage(Scalars())), "{}\n");
}

}  // namespace
}  // namespace tarnwick::yaml
