/*
 * Feeds small YAML documents through the public workflow functions and compares the exact outcome,
 * mainly the full text of the error. The rule, strict-reading and graph-fault tests are tables:
 * Job or a local lambda assembles a document, Check builds it through all three stages, and
 * RunCases compares the text. The graph-shape and image tests call the FromYAML option and ToDAG
 * directly on a plain definition, so the field rules play no part there. The remaining tests check
 * the rule functions, the rule lists, the three writers and the stream reader. One global
 * environment runs the rule set-up before the first test, and the tests share no other state.
 */
#include "pkg/api/v1/workflow_definition/workflow_definition.h"

#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <sstream>
#include <string>

#include "pkg/api/v1/api.h"
#include "platform/yaml/parse.h"

namespace tarnwick::api::v1 {
namespace {

// Hands the rule set-up to Init once for the whole test program: gtest calls SetUp of a global
// environment before it starts the first test.
class Env : public ::testing::Environment {
 public:
  void SetUp() override { Init(InitWorkflowDefinitionRules); }
};
// The initializer of this constant runs before main, so the environment is registered by the time
// the tests are started. gtest takes ownership of the object, which is why nothing here deletes
// it.
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new Env);

// A valid document with one job, train, whose body gets extra lines.
std::string Job(const std::string& extra, const std::string& top = "") {
  std::string doc = "version: v1\n" + top + "jobs:\n  train:\n    image: {uri: docker://busybox}\n    command: [run]\n";
  std::istringstream lines(extra);
  // Four blanks put an extra line level with image and command, and blanks already in the line are
  // kept on top of that. So "resource:" followed by "  cpu: ..." lands at four and six blanks and
  // nests correctly. An empty extra adds no line.
  for (std::string line; std::getline(lines, line);) doc += "    " + line + "\n";
  return doc;
}

// Runs the complete build and reduces it to one string, with "" standing for an accepted document.
// The definition itself is dropped, so tests that look at its content build their own.
std::string Check(const std::string& doc) {
  auto def = NewWorkflowDefinition({FromYAML(doc)});
  return def.ok() ? "" : def.error().Text();
}

// The failure list with exactly one entry, including the blank line that ends it. Longer lists are
// spelled out in the cases because the heading changes with the count, as in "2 errors occurred:".
std::string One(const std::string& failure) { return "1 error occurred:\n\t* " + failure + "\n\n"; }
std::string Yaml(const std::string& line) { return "yaml: unmarshal errors:\n  " + line; }

// One row of a table. The wanted text is compared whole, so a change in wording, in the order of
// failures or in a printed current value breaks the row.
struct Case {
  const char* name;
  std::string doc;
  std::string want;  // empty: accepted
};

// EXPECT rather than ASSERT lets the remaining rows run after a mismatch; the row's name and
// document are printed to identify it.
void RunCases(const std::vector<Case>& cases) {
  for (const auto& c : cases) EXPECT_EQ(Check(c.doc), c.want) << c.name << "\n" << c.doc;
}

TEST(NewWorkflowDefinition, DocumentRules) {
  // A plain 1 is read into the text field version as '1', so it gets past strict reading and fails
  // on the rule instead. A missing jobs key and an empty jobs map give the same failure, both
  // shown as 'map[]'.
  RunCases({
      {"minimal", Job(""), ""},
      {"empty volumes", Job("", "volumes: {}\n"), ""},
      {"no version", "jobs: {a: {image: {uri: x}, command: [x]}}\n", One("version: must be equal to v1 (current '')")},
      {"other version", "version: v2\njobs: {a: {image: {uri: x}, command: [x]}}\n",
       One("version: must be equal to v1 (current 'v2')")},
      {"version as a number", "version: 1\njobs: {a: {image: {uri: x}, command: [x]}}\n",
       One("version: must be equal to v1 (current '1')")},
      {"no jobs", "version: v1\n", One("jobs: at least one job is required (current 'map[]')")},
      {"empty jobs", "version: v1\njobs: {}\n", One("jobs: at least one job is required (current 'map[]')")},
      {"no version and no jobs", "volumes: {}\n",
       "2 errors occurred:\n\t* version: must be equal to v1 (current '')\n"
       "\t* jobs: at least one job is required (current 'map[]')\n\n"},
      {"completed", Job("", "completed: {completed: done}\n"), ""},
  });
}

TEST(NewWorkflowDefinition, JobRules) {
  // Job supplies both an image and a command, so the cases that lack one of them need documents of
  // their own.
  const std::string noImage = "version: v1\njobs:\n  train:\n    command: [run]\n";
  const std::string noCommand = "version: v1\njobs:\n  train:\n    image: {uri: x}\n";
  // List fields are judged as a whole: one bad entry fails the field once, and the message prints
  // the entire list, as in '[A=1 =x]'. The task-array bounds differ: start must be below end,
  // while end may equal start, so 5 and 5 fails only on start. With start 1 and no end, end counts
  // as 0 and both fields fail. A mount with no body passes, whereas one with an empty location
  // fails.
  RunCases({
      {"no image", noImage, One("jobs['train'].image: is required (current '<nil>')")},
      {"image without uri", "version: v1\njobs:\n  train:\n    image: {secrets: {a: b}}\n    command: [run]\n",
       One("jobs['train'].image.uri: is required (current '')")},
      {"no command", noCommand, One("jobs['train'].command: requires at least one argument (current '[]')")},
      {"env without =", Job("env: [DEBUG]"),
       One("jobs['train'].env: bad environment variable(s), expected format is NAME=value (current '[DEBUG]')")},
      {"env without name", Job("env: [A=1, =x]"),
       One("jobs['train'].env: bad environment variable(s), expected format is NAME=value (current '[A=1 =x]')")},
      {"env without value", Job("env: ['A=']"),
       One("jobs['train'].env: bad environment variable(s), expected format is NAME=value (current '[A=]')")},
      {"env accepted", Job("env: [PATH=/bin:/usr/bin, A==, X_1=a b]"), ""},
      {"cwd relative", Job("cwd: work"), One("jobs['train'].cwd: must be an absolute path (current 'work')")},
      {"cwd absolute", Job("cwd: /work"), ""},
      {"cwd empty", Job("cwd: ''"), ""},
      {"mount location", Job("mounts: {data: {location: /data}}", "volumes: {data: {type: EPHEMERAL}}\n"), ""},
      {"mount location empty", Job("mounts: {data: {location: ''}}", "volumes: {data: {type: EPHEMERAL}}\n"),
       One("jobs['train'].mounts['data'].location: must be an absolute path (current '')")},
      {"mount with empty body", Job("mounts: {data: }", "volumes: {data: {type: EPHEMERAL}}\n"), ""},
      {"task array start equals end", Job("task-array: {start: 5, end: 5}"),
       One("jobs['train'].task-array.start: must be greater than 0 and less than end (current '5')")},
      {"task array start 0", Job("task-array: {start: 0, end: 5}"),
       One("jobs['train'].task-array.start: must be greater than 0 and less than end (current '0')")},
      {"task array end 0", Job("task-array: {start: 1}"),
       "2 errors occurred:\n"
       "\t* jobs['train'].task-array.start: must be greater than 0 and less than end (current '1')\n"
       "\t* jobs['train'].task-array.end: must be greater than 0 and greater or equal to start (current '0')\n\n"},
      {"concurrency 200", Job("task-array: {start: 1, end: 2, concurrency: 200}"), ""},
      {"concurrency 201", Job("task-array: {start: 1, end: 2, concurrency: 201}"),
       One("jobs['train'].task-array.concurrency: max concurrency is 200 (current '201')")},
      {"network not isolated", Job("network: {isolated: false}"),
       One("jobs['train'].network.isolated: is required (current 'false')")},
      {"network without isolated", Job("network: {expose-tcp: [80]}"),
       One("jobs['train'].network.isolated: is required (current 'false')")},
      {"ports at the edges", Job("network: {isolated: true, expose-tcp: [1, 65535], expose-udp: []}"), ""},
      {"tcp port 0", Job("network: {isolated: true, expose-tcp: [0]}"),
       One("jobs['train'].network.expose-tcp: port must be between 1 and 65535 (current '[0]')")},
      {"udp port 65536", Job("network: {isolated: true, expose-udp: [53, 65536]}"),
       One("jobs['train'].network.expose-udp: port must be between 1 and 65535 (current '[53 65536]')")},
      {"mpi nodes 0", Job("mpi: {nodes: 0, implementation: ompi}"),
       One("jobs['train'].mpi.nodes: must be greater than 0 (current '0')")},
      {"mpi implementation", Job("mpi: {nodes: 2, implementation: lam}"),
       One("jobs['train'].mpi.implementation: valid mpi implementations are: ompi, openmpi, mpich, pmix")},
      {"mpi accepted", Job("mpi: {nodes: 2, implementation: pmix}"), ""},
  });
}

// The relation is not symmetric. The mpi and task-array sections each report the other, but a
// clash with network is reported on network alone.
TEST(NewWorkflowDefinition, ExclusiveSections) {
  const std::string mpi = "mpi: {nodes: 2, implementation: ompi}\n";
  const std::string taskArray = "task-array: {start: 1, end: 4}\n";
  const std::string network = "network: {isolated: true}\n";
  // The current value prints a record as its fields in braces: '{2 ompi}' is nodes and
  // implementation, '{1 4 0}' is start, end and an unset concurrency, '{true [] []}' is isolated
  // and two empty port lists.
  const std::string onMpi = "jobs['train'].mpi: is mutually exclusive with task-array (current '{2 ompi}')";
  const std::string onTaskArray = "jobs['train'].task-array: is mutually exclusive with mpi (current '{1 4 0}')";
  const std::string onNetwork =
      "jobs['train'].network: is mutually exclusive with mpi and task-array (current '{true [] []}')";
  // Network next to either section gives one failure. All three together give three, not four,
  // because network names both others in a single message.
  RunCases({
      {"each alone", Job(network), ""},
      {"mpi and task array", Job(mpi + taskArray), "2 errors occurred:\n\t* " + onMpi + "\n\t* " + onTaskArray + "\n\n"},
      {"mpi and network", Job(mpi + network), One(onNetwork)},
      {"task array and network", Job(taskArray + network), One(onNetwork)},
      {"all three", Job(mpi + taskArray + network),
       "3 errors occurred:\n\t* " + onMpi + "\n\t* " + onTaskArray + "\n\t* " + onNetwork + "\n\n"},
  });
}

TEST(NewWorkflowDefinition, ResourceRules) {
  const std::string cpu = "cpu: {affinity: CORE, cores: 2}";
  const std::string memory = "memory: {size: 16GiB}";
  // Only the first line of the body gets its two blanks here. Further lines must bring their own,
  // which is why the callers join the parts with a newline and two blanks.
  auto res = [](const std::string& body) { return Job("resource:\n  " + body); };
  auto both = [&](const std::string& extra) { return res(cpu + "\n  " + memory + (extra.empty() ? "" : "\n  " + extra)); };
  RunCases({
      {"no resource", Job(""), ""},
      {"complete", both("devices: {gpu: 1}\n  exclusive: true\n  annotations: {a: b}"), ""},
      {"no cpu", res(memory), One("jobs['train'].resource.cpu: is required (current '<nil>')")},
      {"no memory", res(cpu), One("jobs['train'].resource.memory: is required (current '<nil>')")},
      {"no affinity", res("cpu: {cores: 2}\n  " + memory),
       One("jobs['train'].resource.cpu.affinity: must be either: NUMA, SOCKET, CORE")},
      {"zero cores", res("cpu: {affinity: NUMA}\n  " + memory),
       One("jobs['train'].resource.cpu.cores: must be greater than 0 (current '0')")},
      {"device count 0", both("devices: {gpu: 0, fpga: 1}"),
       One("jobs['train'].resource.devices: device resource request must be greater than 0 "
           "(current 'map[fpga:1 gpu:0]')")},
  });
  // The unit may be missing, in lower case or set off by a blank, and the number may have a
  // fraction. The bare 16 looks like an integer to YAML but still reaches the size field as text.
  for (const char* size : {"16GiB", "'16 G'", "16gb", "16", "1.5 GB"}) {
    EXPECT_EQ(Check(res(cpu + "\n  memory: {size: " + size + "}")), "") << size;
  }
  // The quotes around '16 GiB ' keep its trailing blank, which YAML would drop from an unquoted
  // value, and that blank is what makes the size invalid.
  for (const char* size : {"sixteen", "'16 GiB '", "''", "1e3"}) {
    // The message shows the value after YAML has removed the quotes, so they are stripped here
    // too: '' has two characters and becomes substr(1, 0), the empty text. Unquoted sizes such as
    // 1e3 are shown as written.
    std::string shown = size[0] == '\'' ? std::string(size).substr(1, std::string(size).size() - 2) : size;
    EXPECT_EQ(Check(res(cpu + "\n  memory: {size: " + size + "}")),
              One("jobs['train'].resource.memory.size: must have valid Byte units (current '" + shown + "')"))
        << size;
  }
}

TEST(NewWorkflowDefinition, VolumeRules) {
  // The volume goes in through top, ahead of the jobs, and no job mounts it. Its rules are
  // therefore shown to apply to unused volumes as well.
  auto vol = [](const std::string& body) { return Job("", "volumes:\n  data: " + body + "\n"); };
  // Files are checked entry by entry and the index appears in the path. The empty first egress
  // entry fails on source and destination, the second on destination only, which makes three
  // failures in list order. A type outside the list is reported without the current value.
  RunCases({
      {"persistent named", vol("{type: PERSISTENT, namedVolume: shared}"), ""},
      {"persistent unnamed", vol("{type: PERSISTENT}"), One("volumes['data'].namedVolume: is required with PERSISTENT type")},
      {"ephemeral unnamed", vol("{type: EPHEMERAL}"), ""},
      {"other type", vol("{type: SCRATCH}"), One("volumes['data'].type: valid type are: PERSISTENT, EPHEMERAL")},
      {"no type", vol("{namedVolume: x}"), One("volumes['data'].type: valid type are: PERSISTENT, EPHEMERAL")},
      {"files", vol("{type: EPHEMERAL, ingress: [{source: {uri: s3://in}, destination: {uri: /in}}]}"), ""},
      {"file without source", vol("{type: EPHEMERAL, ingress: [{destination: {uri: /in}}]}"),
       One("volumes['data'].ingress[0].source: is required (current '<nil>')")},
      {"file without destination", vol("{type: EPHEMERAL, egress: [{}, {source: {uri: s}}]}"),
       "3 errors occurred:\n"
       "\t* volumes['data'].egress[0].source: is required (current '<nil>')\n"
       "\t* volumes['data'].egress[0].destination: is required (current '<nil>')\n"
       "\t* volumes['data'].egress[1].destination: is required (current '<nil>')\n\n"},
  });
}

TEST(NewWorkflowDefinition, StrictReading) {
  // Mismatches of fields and types are gathered, so one build can report several in line order,
  // while a syntax error is reported alone. Text after the second "---" is not examined, not even
  // the broken "[broken". The binary case passes its length, 12 bytes for the first line plus 3
  // control bytes, because the zero byte would otherwise end the literal early.
  RunCases({
      {"misspelt key", "version: v1\njobs:\n  train:\n    imgae: {uri: x}\n    command: [run]\n",
       Yaml("line 4: field imgae not found in type api.WorkflowDefinition_Job")},
      {"job twice", "version: v1\njobs:\n  train:\n    command: [a]\n  train:\n    command: [b]\n",
       Yaml("line 6: key \"train\" already set in map")},
      {"field twice", Job("command: [again]"), Yaml("line 6: field command already set in type api.WorkflowDefinition_Job")},
      {"negative count", Job("resource: {cpu: {affinity: CORE, cores: -1}}"),
       Yaml("line 6: cannot unmarshal !!int `-1` into uint32")},
      {"text for a list", "version: v1\njobs:\n  train:\n    image: {uri: x}\n    command: echo\n",
       Yaml("line 5: cannot unmarshal !!str `echo` into []string")},
      {"status under completed", Job("", "completed: {status: done}\n"),
       Yaml("line 2: field status not found in type api.WorkflowDefinition_Completed")},
      {"several at once", "version: v1\nstatus: x\njobs:\n  train:\n    imgae: x\n    task-array: {start: one}\n",
       "yaml: unmarshal errors:\n"
       "  line 2: field status not found in type api.WorkflowDefinition\n"
       "  line 5: field imgae not found in type api.WorkflowDefinition_Job\n"
       "  line 6: cannot unmarshal !!str `one` into uint32"},
      {"syntax error", "version: v1\njobs: [\n", "yaml: line 3: did not find expected node content"},
      {"empty text", "", "EOF"},
      {"only comments", "# nothing here\n\n# at all\n", "EOF"},
      {"second document ignored", Job("") + "---\nversion: v2\n[broken\n", ""},
      {"binary", std::string("version: v1\n\x00\x01\x02", 15), "yaml: line 2: control characters are not allowed"},
      {"deeply nested", "version: v1\njobs: " + std::string(5000, '[') + "\n",
       "yaml: line 2: nesting deeper than 100 levels"},
  });
}

TEST(NewWorkflowDefinition, MangledDocumentsFailCleanly) {
  // Cut, doubled and stray bytes anywhere in a full document: each build
  // ends with a definition or an error, never a crash.
  const std::string base = Job("env: [A=1]\nmounts: {data: {location: /d}}\nresource:\n  cpu: {affinity: CORE, cores: 1}",
                               "volumes:\n  data: &v {type: EPHEMERAL, ingress: [{source: {uri: a}, destination: {uri: b}}]}\n");
  // Characters with a meaning in YAML, plus a control byte and two bytes that are not valid UTF-8
  // when inserted alone. One byte is picked at a time, so \xc3 arrives as an unfinished sequence.
  const std::string stray = "{}[]:,-?*&!|>'\"#%@`\n \t~09.\\\x01\xc3\xff";
  // A fixed seed lets a run of the same binary repeat the same 500 documents, so a failing one can
  // be reproduced. The arithmetic wraps at 32 bits, which is well defined for an unsigned type.
  uint32_t seed = 12345;
  // The low 8 bits are shifted away because in a generator of this kind they repeat after short
  // periods; the lowest one merely alternates. That would show in the small remainders taken
  // below.
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
  for (int i = 0; i < 500; ++i) {
    std::string doc = base;
    // Makes one to six edits. The test for an empty document guards the remainder below, since
    // repeated erasing could leave a size of zero to divide by.
    for (int e = 0, edits = 1 + int(next() % 6); e < edits && !doc.empty(); ++e) {
      size_t pos = next() % doc.size();
      switch (next() % 3) {
        // Erasing past the end is harmless, as erase stops at the end of the text. The same holds
        // for substr in the default branch, which copies up to 29 bytes to another place.
        case 0: doc.erase(pos, 1 + next() % 4); break;
        case 1: doc.insert(pos, 1, stray[next() % stray.size()]); break;
        default: doc.insert(pos, doc.substr(next() % doc.size(), next() % 30)); break;
      }
    }
    auto def = NewWorkflowDefinition({FromYAML(doc)});
    // Either outcome is acceptable, because an edit may leave the document valid. What is ruled
    // out is a failure with no text to explain it.
    EXPECT_TRUE(def.ok() || !def.error().Text().empty()) << doc;
  }
}

TEST(NewWorkflowDefinition, StagesInOrder) {
  // Reading errors hide rule failures; rule failures hide graph faults.
  EXPECT_EQ(Check("version: v2\njobs:\n  a:\n    imgae: x\n"),
            Yaml("line 4: field imgae not found in type api.WorkflowDefinition_Job"));
  // Job a also requires itself, which the graph stage would refuse with "job required itself as an
  // ancestor: a". Only the version failure appears because the rules run first.
  EXPECT_EQ(Check("version: v2\njobs:\n  a:\n    image: {uri: x}\n    command: [x]\n    requires: [a]\n"),
            One("version: must be equal to v1 (current 'v2')"));
}

TEST(NewWorkflowDefinition, Graph) {
  auto jobs = [](const std::string& body) { return "version: v1\nvolumes:\n  data: {type: EPHEMERAL}\njobs:\n" + body; };
  auto job = [](const std::string& name, const std::string& extra) {
    // The extra text is a single line at the level of image and command. Unlike Job, this helper
    // does not indent further lines.
    return "  " + name + ":\n    image: {uri: x}\n    command: [run]\n" + (extra.empty() ? "" : "    " + extra + "\n");
  };
  // A job that requires itself has its own message and is not reported as a cycle. A shared
  // ancestor, as in the diamond, and an ancestor listed twice are both accepted. Entries with
  // empty bodies pass the field rules and are stopped only by the graph, which is why their
  // messages come without the failure-list heading.
  RunCases({
      {"requires itself", jobs(job("build", "requires: [build]")), "job required itself as an ancestor: build"},
      {"unknown ancestor", jobs(job("build", "requires: [prep]")), "job required ancestor not declared: prep (build)"},
      {"two-job cycle", jobs(job("a", "requires: [b]") + job("b", "requires: [a]")), "definition has cycles"},
      {"chain cycle", jobs(job("a", "requires: [c]") + job("b", "requires: [a]") + job("c", "requires: [b]")),
       "definition has cycles"},
      {"diamond", jobs(job("a", "") + job("b", "requires: [a]") + job("c", "requires: [a]") + job("d", "requires: [b, c]")),
       ""},
      {"same ancestor twice", jobs(job("a", "") + job("b", "requires: [a, a]")), ""},
      {"undeclared mount", jobs(job("a", "mounts: {scratch: {location: /s}}")), "job mount volume not declared: scratch"},
      {"declared mount", jobs(job("a", "mounts: {data: {location: /d}}")), ""},
      {"empty job body", jobs("  a:\n" + job("b", "")), "job has an empty body: a"},
      {"empty volume body", "version: v1\nvolumes:\n  data:\n" + std::string("jobs:\n") + job("a", ""),
       "volume has an empty body: data"},
  });
}

TEST(NewWorkflowDefinition, NamesComeFromTheKeys) {
  // Both name values written in the document differ from their keys, so the test shows that the
  // key replaces a given name and does not just fill a missing one. The job eval has no name at
  // all and gets its key too.
  auto def = NewWorkflowDefinition({FromYAML(
      "version: v1\nvolumes:\n  data: {name: other, type: EPHEMERAL}\n"
      "jobs:\n  train:\n    name: something-else\n    image: {uri: x}\n    command: [run]\n"
      "  eval:\n    image: {uri: x}\n    command: [run]\n    requires: [train]\n")});
  ASSERT_TRUE(def.ok()) << def.error().Text();
  EXPECT_EQ((*def)->volumes().at("data").name(), "data");
  EXPECT_EQ((*def)->jobs().at("train").name(), "train");
  EXPECT_EQ((*def)->jobs().at("eval").name(), "eval");
  // A second build writes the same names and passes again.
  EXPECT_TRUE(ToDAG(def->get()).ok());
  EXPECT_EQ((*def)->jobs().at("train").name(), "train");
}

// The image vertices below the definition's own vertex.
size_t ImageCount(const std::string& doc) {
  // Reads into a plain definition and skips the field rules. The definition must stay alive while
  // the graph is used, since the graph's vertices point at its records.
  WorkflowDefinition def;
  EXPECT_FALSE(FromYAML(doc)(&def));
  auto dag = ToDAG(&def);
  EXPECT_TRUE(dag.ok()) << dag.error().Text();
  // The function returns a value, so gtest's ASSERT macros cannot be used here. The early return
  // keeps a failed result from being dereferenced below.
  if (!dag.ok()) return 0;
  auto below = (*dag)->dag.Descendents(&def);
  size_t images = 0;
  // As gives null for a vertex of another type, so only image vertices add one to the count.
  for (const auto& v : *below) images += v.As<WorkflowDefinition_URI>() != nullptr;
  return images;
}

TEST(ToDAG, ImagesMergeByTheirTextForm) {
  auto doc = [](const std::string& a, const std::string& b, const std::string& c) {
    return "version: v1\njobs:\n  a: {image: " + a + ", command: [x]}\n  b: {image: " + b +
           ", command: [x]}\n  c: {image: " + c + ", command: [x]}\n";
  };
  EXPECT_EQ(ImageCount(doc("{uri: x}", "{uri: x}", "{uri: x}")), 1u);
  EXPECT_EQ(ImageCount(doc("{uri: x}", "{uri: y}", "{uri: x}")), 2u);
  // Secrets are part of the text form, so one uri with three different sets of secrets stays three
  // images. The next case lists equal secrets in a different order and they merge: two vertices
  // for three jobs.
  EXPECT_EQ(ImageCount(doc("{uri: x, secrets: {u: a}}", "{uri: x, secrets: {u: b}}", "{uri: x}")), 3u);
  EXPECT_EQ(ImageCount(doc("{uri: x, secrets: {u: a, p: b}}", "{uri: x, secrets: {p: b, u: a}}", "{uri: x}")), 2u);
}

// The record under key in a map field as the reader holds it, which is
// what the graph points at (the generated map is a copy made on demand).
template <typename T>
const T& Held(const google::protobuf::Message& m, const char* field, const std::string& key) {
  // The field must be a map with string keys and message values. Reflection presents such a map as
  // a repeated field of entry messages, each with a key and a value, which gives access to the
  // stored record and its address.
  const auto* fd = m.GetDescriptor()->FindFieldByName(field);
  const auto* r = m.GetReflection();
  for (int i = 0; i < r->FieldSize(m, fd); ++i) {
    const auto& e = r->GetRepeatedMessage(m, fd, i);
    const auto* d = e.GetDescriptor();
    if (e.GetReflection()->GetString(e, d->map_key()) == key) {
      // The cast is not checked at run time: T must be the value type of the named map field.
      return static_cast<const T&>(e.GetReflection()->GetMessage(e, d->map_value()));
    }
  }
  // A missing key is recorded as a test failure, but a reference still has to be returned, so the
  // caller gets the shared default instance, which is no record of the definition.
  ADD_FAILURE() << "no " << field << " entry " << key;
  return T::default_instance();
}

TEST(ToDAG, Shape) {
  WorkflowDefinition def;
  ASSERT_FALSE(FromYAML(
      "version: v1\n"
      "volumes:\n"
      "  data:\n"
      "    type: EPHEMERAL\n"
      "    ingress: [{source: {uri: s3://in}, destination: {uri: /in}}]\n"
      "    egress: [{source: {uri: /out}, destination: {uri: s3://out}}]\n"
      "  unused: {type: EPHEMERAL, ingress: [{source: {uri: a}, destination: {uri: b}}]}\n"
      "jobs:\n"
      "  train: {image: {uri: x}, command: [x], mounts: {data: {location: /d}}}\n")(&def));
  auto dag = ToDAG(&def);
  ASSERT_TRUE(dag.ok()) << dag.error().Text();
  const auto& g = (*dag)->dag;
  // The end vertex is identified by its address inside DefinitionDAG, so the pointer is valid only
  // as long as the result held in dag.
  const auto* completion = &(*dag)->completed;
  const auto& data = Held<WorkflowDefinition_Volume>(def, "volumes", "data");
  const auto& train = Held<WorkflowDefinition_Job>(def, "jobs", "train");
  const auto* in = &data.ingress(0);
  const auto* out = &data.egress(0);
  // definition, 2 volumes, 3 files, 1 image, 1 job, the end.
  EXPECT_EQ(g.Length(), 9u);
  // Descendents yields direct successors only: in leads to train, and train leads on to the end
  // and out, yet the set for in holds train alone.
  auto succ = [&](graph::Vertex v) { return *g.Descendents(v); };
  // The edges carry the order of work for a mounted volume: the ingress file comes before the job,
  // the job before the egress file, and the egress file before the end. The volume itself leads
  // directly to its files, the job and the end.
  EXPECT_EQ(succ(&data), (graph::Vertices{completion, in, out, &train}));
  EXPECT_EQ(succ(in), (graph::Vertices{&train}));
  EXPECT_EQ(succ(&train), (graph::Vertices{completion, out}));
  EXPECT_EQ(succ(out), (graph::Vertices{completion}));
  // The image points to the job that uses it, so it comes before the job in the graph.
  EXPECT_EQ(succ(&train.image()), (graph::Vertices{&train}));
  EXPECT_TRUE(succ(completion).empty());
  // The document's own completed record is no vertex.
  EXPECT_FALSE(g.Descendents(&def.completed()).ok());
}

TEST(RuleFunctions, Env) {
  // A match may start anywhere, so "x A=1" passes, and so does "A=\nB=1" through its second line.
  // A carriage return counts as a value, a line feed does not. The literal with \xa9 is split in
  // two because the letter A would otherwise be read as another digit of the hex escape.
  const std::vector<std::string> ok = {"A=1", "PATH=/bin:/usr/bin", "A==", "x A=1", "_=x", "a1=b c", "=x A=\r",
                                       "-=1 B=2", "A=\nB=1", "\xc3\xa9" "A=\xc3\xa9"};
  const std::vector<std::string> bad = {"", "A", "A=", "=1", "-=1", "A-B", "A=\n", "\xc3\xa9=1", "A =1", "=="};
  for (const auto& s : ok) EXPECT_TRUE(envCheck(s)) << s;
  for (const auto& s : bad) EXPECT_FALSE(envCheck(s)) << s;
  // The check is the envvar pattern's, found anywhere in the text.
  for (const auto& list : {ok, bad}) {
    // Compares envCheck with the envvar pattern on both lists, so changing what one of them
    // accepts without the other shows up here for these texts.
    for (const auto& s : list) EXPECT_EQ(envCheck(s), RE2::PartialMatch(s, envvar())) << s;
  }
}

TEST(RuleFunctions, Uri) {
  for (const char* ok : {"*", "/", "/a/b?q=1", "http://host/path", "https://u:p@h:8080/p", "docker://registry/busybox:1.36",
                         "mailto:someone", "s3://bucket/key%20x", "http://[::1]:80/", "oci:", "http://h:"}) {
    EXPECT_TRUE(uriCheck(ok)) << ok;
  }
  for (const char* bad : {"", "relative/path", "busybox", ":x", "http://h:x/", "http://a b/", "/a%zz", "/a%",
                          "http://[::1/", "1http://x", "docker://busybox:1.36", "/a\nb"}) {
    EXPECT_FALSE(uriCheck(bad)) << bad;
  }
}

TEST(RuleFunctions, Mem) {
  EXPECT_TRUE(memCheck("16GiB"));
  EXPECT_TRUE(memCheck("512"));
  EXPECT_FALSE(memCheck("16 GiB "));
  EXPECT_FALSE(memCheck("1.2.3"));
}

TEST(RuleLists, Values) {
  // The order counts as well as the content, since messages print the lists as they stand, for
  // example "must be either: NUMA, SOCKET, CORE".
  EXPECT_EQ(affinities(), (std::vector<std::string>{"NUMA", "SOCKET", "CORE"}));
  EXPECT_EQ(gpuSupport(), (std::vector<std::string>{"CUDA", "ROCM"}));
  EXPECT_EQ(volumeTypes(), (std::vector<std::string>{"PERSISTENT", "EPHEMERAL"}));
  EXPECT_EQ(mpiImplementations(), (std::vector<std::string>{"ompi", "openmpi", "mpich", "pmix"}));
  EXPECT_EQ(assertOptions().size(), 4u);
}

TEST(Writers, Forms) {
  // The secrets are given as b before a and the second command argument is a quoted number, to
  // bring out the sorting and quoting in the YAML output.
  auto def = NewWorkflowDefinition({FromYAML(
      "version: v1\nvolumes:\n  data: {type: PERSISTENT, namedVolume: shared}\n"
      "jobs:\n  train:\n    image: {uri: x, secrets: {b: '2', a: '1'}}\n    command: [python, '1']\n"
      "    task-array: {start: 1, end: 3}\n    mounts: {data: {location: /d}}\n")});
  ASSERT_TRUE(def.ok()) << def.error().Text();

  std::ostringstream y;
  ASSERT_FALSE(ToYAML(**def, y));
  // Map keys come out sorted, and text that looks like a number is quoted so that it reads back as
  // text. The unset concurrency is left out. The name lines were not in the input; the graph build
  // wrote them.
  EXPECT_EQ(y.str(),
            "version: v1\n"
            "volumes:\n"
            "  data:\n"
            "    name: data\n"
            "    type: PERSISTENT\n"
            "    namedVolume: shared\n"
            "jobs:\n"
            "  train:\n"
            "    name: train\n"
            "    image:\n"
            "      uri: x\n"
            "      secrets:\n"
            "        a: \"1\"\n"
            "        b: \"2\"\n"
            "    command:\n"
            "    - python\n"
            "    - \"1\"\n"
            "    mounts:\n"
            "      data:\n"
            "        location: /d\n"
            "    task-array:\n"
            "      start: 1\n"
            "      end: 3\n");
  // The YAML form reads back as the same definition.
  auto back = NewWorkflowDefinition({FromYAML(y.str())});
  ASSERT_TRUE(back.ok()) << back.error().Text();
  // Holds because name is a key the reader accepts, and the second build sets the same names again
  // from the map keys.
  EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(**back, **def));

  std::ostringstream j;
  ASSERT_FALSE(ToJSON(**def, j));
  EXPECT_NE(j.str().find("\n  \"volumes\": {\n    \"data\": {\n"), std::string::npos) << j.str();
  // JSON uses the field names of the message, named_volume and task_array, where YAML uses the
  // document keys namedVolume and task-array.
  EXPECT_NE(j.str().find("\"named_volume\": \"shared\""), std::string::npos) << j.str();
  EXPECT_NE(j.str().find("\"task_array\": {"), std::string::npos) << j.str();

  std::ostringstream p;
  ASSERT_FALSE(ToProto(**def, p));
  // The first line takes 13 characters and its newline one more, so the last two of the 16 show
  // that volumes follow directly.
  EXPECT_EQ(p.str().substr(0, 16), "version: \"v1\"\nvo");
  EXPECT_NE(p.str().find("  value {\n    name: \"train\"\n"), std::string::npos) << p.str();
}

TEST(FromYAML, Reader) {
  std::istringstream in(Job(""));
  auto def = NewWorkflowDefinition({FromYAML(in)});
  ASSERT_TRUE(def.ok()) << def.error().Text();
  EXPECT_EQ((*def)->jobs().at("train").command(0), "run");

  // Options run in order; the first error ends the build unchanged.
  auto fail = [](WorkflowDefinition*) { return Error("stop here"); };
  // Reports a failure if it is called at all, which proves that the options after a failed one are
  // skipped.
  auto never = [](WorkflowDefinition*) -> Error {
    ADD_FAILURE() << "ran after a failure";
    return Error();
  };
  EXPECT_EQ(NewWorkflowDefinition({fail, never}).error().Text(), "stop here");

  // Past the size limit the text is refused without being read whole.
  std::string big(yaml::Limits().max_bytes + 10, ' ');
  std::istringstream huge(big);
  // The text is nothing but blanks, so it holds no document and would otherwise end in "EOF".
  // Getting the size message instead shows that the limit is checked first.
  EXPECT_EQ(NewWorkflowDefinition({FromYAML(huge)}).error().Text(),
            "yaml: document larger than " + std::to_string(yaml::Limits().max_bytes) + " bytes");
}

}  // namespace
}  // namespace tarnwick::api::v1
