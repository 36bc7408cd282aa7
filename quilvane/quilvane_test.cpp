/*
 * Runs the rule engine over protobuf messages and compares its answer as one string, so wording,
 * order and closing newlines all count. Check builds an engine with New, runs Assert and returns
 * the error text of whichever step failed, or nothing. DocumentOptions supplies the lists and
 * functions that the workflow rules call by name; a test that passes its own options goes without
 * them unless it starts from a copy. The Cache tests watch the counter of compiled programs, which
 * outlives an engine, so they compare differences.
 */
#include "quilvane/quilvane.h"

#include <gtest/gtest.h>

#include <thread>

#include "quilvane/internal.h"
#include "quilvane_fixture.pb.h"
#include "workflow_definition.pb.h"

namespace tarnwick::quilvane {
namespace {

using api::v1::WorkflowDefinition;
using expr::Value;
namespace fixture = ::quilvane::fixture;

// The lists and checks of the workflow document, in a simple form.
std::vector<Option> DocumentOptions() {
  // The order of each list shows in the messages: an unknown affinity is answered with "NUMA,
  // SOCKET, CORE", as written here.
  return {
      WithFuncOrVar("affinities", Value::TextList({"NUMA", "SOCKET", "CORE"})),
      WithFuncOrVar("volumeTypes", Value::TextList({"PERSISTENT", "EPHEMERAL"})),
      WithFuncOrVar("mpiImplementations", Value::TextList({"ompi", "openmpi", "mpich", "pmix"})),
      WithFuncOrVar("env", expr::TypedFunc("env", [](const std::string& s) {
                      // Stops at the first '=', or at the end of the text when there is none.
                      size_t eq = 0;
                      while (eq < s.size() && s[eq] != '=') ++eq;
                      // Needs a character on both sides of that '='. "PATH=/bin" stops at 4 and
                      // passes; "DEBUG" stops at 5, its size, and fails, as do "=x" and "A=". In
                      // "A=b=c" the later '=' belongs to the value.
                      return eq > 0 && eq + 1 < s.size();
                    })),
      WithFuncOrVar("mem", expr::TypedFunc("mem", [](std::string s) { return !s.empty() && std::isdigit(s[0]); })),
  };
}

// The engine's whole answer: its error text, or empty.
std::string Check(const google::protobuf::Message& m, std::vector<Option> options = DocumentOptions()) {
  // The options are moved into the engine, so a caller that reuses its list relies on the copy
  // made for this parameter.
  auto q = New(&m, std::move(options));
  // The prefix tells an engine that could not be built from a document that broke a rule.
  if (!q.ok()) return "New: " + q.error().Text();
  return (*q)->Assert().Text();
}

// Adds the least a job needs to pass: an image and a command. A name already in the map gets its
// old entry back with a second command. The reference points into the map, so it should not be
// used again after a Check.
WorkflowDefinition::Job& AddJob(WorkflowDefinition& def, const std::string& name) {
  auto& job = (*def.mutable_jobs())[name];
  job.mutable_image()->set_uri("registry/image:1");
  job.add_command("run");
  return job;
}

TEST(Assert, ValidDocumentPasses) {
  WorkflowDefinition def;
  def.set_version("v1");
  auto& job = AddJob(def, "train");
  job.add_env("PATH=/bin");
  job.set_cwd("/work");
  auto* res = job.mutable_resource();
  res->mutable_cpu()->set_affinity("NUMA");
  res->mutable_cpu()->set_cores(2);
  // The mem function looks at the first character alone: the '1' of "16GiB" is enough.
  res->mutable_memory()->set_size("16GiB");
  (*res->mutable_devices())["gpu"] = 1;
  auto& vol = (*def.mutable_volumes())["data"];
  vol.set_type("PERSISTENT");
  vol.set_named_volume("shared");
  (*def.mutable_volumes())["scratch"].set_type("EPHEMERAL");
  // The persistent volume names its storage and the ephemeral one does not; both are accepted.
  EXPECT_EQ(Check(def), "");
}

TEST(Assert, DocumentFailures) {
  WorkflowDefinition def;
  def.set_version("v2");
  auto& vol = (*def.mutable_volumes())["data"];
  vol.set_type("PERSISTENT");
  (*def.mutable_volumes())["other"].set_type("TAPE");
  // Built without AddJob, so the image stays absent and is shown as '<nil>' below.
  auto& job = (*def.mutable_jobs())["train"];
  job.add_command("run");
  job.add_env("DEBUG");
  // A valid core count and memory size leave the unset affinity as the one failure inside
  // resource.
  job.mutable_resource()->mutable_cpu()->set_cores(1);
  job.mutable_resource()->mutable_memory()->set_size("1G");
  EXPECT_EQ(Check(def),
            "6 errors occurred:\n"
            "\t* version: must be equal to v1 (current 'v2')\n"
            "\t* volumes['data'].namedVolume: is required with PERSISTENT type\n"
            "\t* volumes['other'].type: valid type are: PERSISTENT, EPHEMERAL\n"
            "\t* jobs['train'].image: is required (current '<nil>')\n"
            "\t* jobs['train'].env: bad environment variable(s), expected format is NAME=value (current '[DEBUG]')\n"
            "\t* jobs['train'].resource.cpu.affinity: must be either: NUMA, SOCKET, CORE\n\n");
}

TEST(Assert, EmptyDocument) {
  WorkflowDefinition def;
  // An empty map of jobs is a failure, shown as map[], while the equally empty volumes pass.
  EXPECT_EQ(Check(def),
            "2 errors occurred:\n"
            "\t* version: must be equal to v1 (current '')\n"
            "\t* jobs: at least one job is required (current 'map[]')\n\n");
  def.set_version("v1");
  AddJob(def, "a");
  EXPECT_EQ(Check(def), "");
}

// Failures inside a record come before the failure of the field holding
// it; sibling fields are read through struct; absent records are not
// entered.
TEST(Assert, JobSections) {
  WorkflowDefinition def;
  def.set_version("v1");
  auto& job = AddJob(def, "j");
  // Sets mpi, task array and network together, so each of the three records complains about the
  // others.
  job.mutable_mpi()->set_nodes(2);
  job.mutable_mpi()->set_implementation("ompi");
  // The start has to be below the end, so 1 and 1 fail while the start alone, being above 0, would
  // do.
  job.mutable_task_array()->set_start(1);
  job.mutable_task_array()->set_end(1);
  // One bad port condemns the list, and the message shows all of it: [0 80].
  job.mutable_network()->add_expose_tcp(0);
  job.mutable_network()->add_expose_tcp(80);
  auto* res = job.mutable_resource();
  res->mutable_cpu()->set_affinity("CORE");
  res->mutable_memory()->set_size("1G");
  (*res->mutable_devices())["gpu"] = 0;
  (*res->mutable_devices())["fpga"] = 1;
  (*job.mutable_mounts())["data"].set_location("relative");
  (*job.mutable_mounts())["logs"];  // an empty body: its location rule still runs
  // Records are shown as their bare values, unset ones included: the task array with start 1, end
  // 1 and no concurrency is {1 1 0}. Map keys come sorted, so fpga stands before gpu although gpu
  // was added first.
  EXPECT_EQ(Check(def),
            "10 errors occurred:\n"
            "\t* jobs['j'].mounts['data'].location: must be an absolute path (current 'relative')\n"
            "\t* jobs['j'].mounts['logs'].location: must be an absolute path (current '')\n"
            "\t* jobs['j'].resource.cpu.cores: must be greater than 0 (current '0')\n"
            "\t* jobs['j'].resource.devices: device resource request must be greater than 0 (current 'map[fpga:1 gpu:0]')\n"
            "\t* jobs['j'].mpi: is mutually exclusive with task-array (current '{2 ompi}')\n"
            "\t* jobs['j'].task-array.start: must be greater than 0 and less than end (current '1')\n"
            "\t* jobs['j'].task-array: is mutually exclusive with mpi (current '{1 1 0}')\n"
            "\t* jobs['j'].network.isolated: is required (current 'false')\n"
            "\t* jobs['j'].network.expose-tcp: port must be between 1 and 65535 (current '[0 80]')\n"
            "\t* jobs['j'].network: is mutually exclusive with mpi and task-array (current '{false [0 80] []}')\n\n");

  // Without resource the job is not held to the rules inside it. (Reading
  // the map through reflection copied it; change it through the map again.)
  auto& again = def.mutable_jobs()->at("j");
  again.clear_resource();
  again.clear_mounts();
  again.clear_mpi();
  again.clear_network();
  // The start is still 1, so an end of 4 satisfies its rule and leaves the concurrency, one above
  // the limit, as the single failure.
  again.mutable_task_array()->set_end(4);
  again.mutable_task_array()->set_concurrency(201);
  EXPECT_EQ(Check(def), "1 error occurred:\n\t* jobs['j'].task-array.concurrency: max concurrency is 200 (current '201')\n\n");
}

// A fault is a rule that cannot be evaluated, not one that says no. It is answered by its own
// text, without the count and the bullet list.
TEST(Assert, Faults) {
  WorkflowDefinition def;
  def.set_version("v1");
  AddJob(def, "train").mutable_resource()->mutable_cpu()->set_affinity("NUMA");
  def.mutable_jobs()->at("train").mutable_resource()->mutable_cpu()->set_cores(1);
  def.mutable_jobs()->at("train").mutable_resource()->mutable_memory()->set_size("1G");

  auto number = DocumentOptions();
  // The later option of the same name wins over the document's mem. Its result, an integer, is
  // none of the kinds a rule may return.
  number.push_back(WithFuncOrVar("mem", expr::TypedFunc("mem", [](std::string) { return int64_t{5}; })));
  EXPECT_EQ(Check(def, number),
            "expression didn't returned a boolean/error or nil type for jobs['train'].resource.memory.size (1:1)\n"
            " | assert(mem(value))\n"
            " | ^");

  // These names are refused when the engine is built, before any rule runs, which the "New: "
  // prefix shows.
  for (const char* reserved : {"value", "assert", "struct", "global"}) {
    auto opts = DocumentOptions();
    opts.push_back(WithFuncOrVar(reserved, Value::Int(1)));
    EXPECT_EQ(Check(def, opts), "New: expr func/var " + std::string(reserved) + " is already registered");
  }

  // A built-in may be replaced.
  auto joined = DocumentOptions();
  // The replacement ignores its arguments, so the X in the message proves that the list was joined
  // by it and not by the built-in.
  joined.push_back(WithFuncOrVar(
      "strjoin", expr::TypedFunc("strjoin", [](std::vector<std::string>, std::string) { return std::string("X"); })));
  def.mutable_jobs()->at("train").mutable_resource()->mutable_cpu()->set_affinity("NONE");
  EXPECT_EQ(Check(def, joined), "1 error occurred:\n\t* jobs['train'].resource.cpu.affinity: must be either: X\n\n");

  // Neither the empty rule nor the absent record is looked at.
  fixture::Holder holder;
  EXPECT_EQ(Check(holder), "");
  // Asking for the mutable record makes it present, and its contradictory tags are now read: the
  // same message turns from passing into a fault.
  holder.mutable_inner();
  EXPECT_EQ(Check(holder), "tags assertError and assertErrorf are mutually exclusive (Holder.Inner.A)");
  EXPECT_EQ(Check(fixture::NoMessage()), "no assertError or assertErrorf tag field found (NoMessage.A)");
  // Columns count from 1: "assert(" takes seven characters, so the unknown name starts at 8, and
  // seven dots precede the caret.
  EXPECT_EQ(Check(fixture::Unknown()), "unknown name nosuch (1:8)\n | assert(nosuch(value))\n | .......^");
}

TEST(Assert, RefusedValues) {
  // The cast gives the null the type of a message pointer; such a null is refused with an error
  // instead of being read.
  EXPECT_EQ(New(static_cast<const google::protobuf::Message*>(nullptr)).error().Text(),
            "got invalid instead of a struct");
  // Maps, texts and lists are refused by their kind, whatever they hold.
  EXPECT_EQ(New(Value::MapOf({})).error().Text(), "got map instead of a struct");
  EXPECT_EQ(New(Value::Text("x")).error().Text(), "got string instead of a struct");
  EXPECT_EQ(New(Value::TextList({})).error().Text(), "got slice instead of a struct");
  WorkflowDefinition def;
  EXPECT_TRUE(New(MessageValue(&def)).ok());
}

TEST(Assert, PathsAndNames) {
  fixture::Paths p;
  p.add_items();
  p.add_items()->set_id("x");
  p.mutable_wrapped();
  p.set_self("me");
  // Indexes count from 0. The first item has no id and fails on its own; the second has one, but
  // two items together break the rule of the list, which is reported after its items.
  EXPECT_EQ(Check(p),
            "6 errors occurred:\n"
            "\t* items[0].id: is required (current '')\n"
            "\t* items: at most one item (current '[{} {x}]')\n"
            "\t* id: is required (current '')\n"
            "\t* Dashed: is required (current '')\n"
            "\t* jsonName: is required (current '')\n"
            "\t* UntaggedName: is required (current '')\n\n");
}

TEST(Assert, ErrorValuesAndFormattedTexts) {
  auto verify = WithFuncOrVar("verify", expr::Func("verify", 1, 1, [](std::span<const Value> a) -> Result<Value> {
                                if (a[0].AsText() == "ok") return Value::Bool(true);
                                // The error is returned as a value inside a successful result. The
                                // rule therefore fails with this text in its message, where a
                                // fault would have ended the run.
                                return Value::Err(Error("bad " + std::string(a[0].AsText())));
                              }));
  fixture::Checked c;
  c.set_host("h");
  c.set_port("p");
  c.set_count(-1);
  c.set_addr("x");
  // The error text lands either in brackets after the message or inside it, as with host and port;
  // the count is formatted into its own message as -1.
  EXPECT_EQ(Check(c, {verify}),
            "4 errors occurred:\n"
            "\t* host: is invalid (error: bad h)\n"
            "\t* port: is invalid: bad p\n"
            "\t* count: must be positive, not -1\n"
            "\t* addr: \"x\" is no address\n\n");
  c.set_host("ok");
  c.set_port("ok");
  c.set_count(1);
  c.set_addr("::1");
  EXPECT_EQ(Check(c, {verify}), "");
}

// A rule met again on its field's zero value runs again unless that value
// alone decided it: what it reads besides may differ from record to record.
TEST(Cache, ZeroValuesDecideOnlyRulesThatReadNothingElse) {
  int calls = 0;
  auto seen = WithFuncOrVar("seen", expr::Func("seen", 0, 0, [&calls](std::span<const Value>) -> Result<Value> {
                              // True on odd calls and false on even ones, so the answers reveal
                              // which call each entry got.
                              return Value::Bool(++calls % 2 == 1);
                            }));
  fixture::Zeroes z;
  // Entries 0 to 3 leave the mark empty and get calls 1 to 4, so 1 and 3 fail; entry 4 has a mark
  // and makes no call. For the empty names, entry 0 passes by its alias, and reusing that verdict
  // would wrongly pass entries 1 and 3.
  for (int i = 0; i < 5; ++i) z.add_entries();
  z.mutable_entries(0)->set_alias("ok");
  z.mutable_entries(1)->set_alias("no");
  z.mutable_entries(2)->set_name("n");
  z.mutable_entries(3)->mutable_item()->set_id("x");
  z.mutable_entries(4)->set_mark("m");
  z.mutable_entries(4)->set_alias("ok");
  const std::string want =
      "5 errors occurred:\n"
      "\t* entries[1].name: needs a name or alias ok (current '')\n"
      "\t* entries[1].mark: unseen (current '')\n"
      "\t* entries[3].name: needs a name or alias ok (current '')\n"
      "\t* entries[3].item: short id (current '{x}')\n"
      "\t* entries[3].mark: unseen (current '')\n\n";
  EXPECT_EQ(Check(z, {seen}), want);
  // Four calls for four empty marks: none was answered from an earlier entry.
  EXPECT_EQ(calls, 4);
}

TEST(Cache, RuleTextCompiledOnce) {
  fixture::Twice t;
  // Earlier tests have compiled rules too, so only the growth counts. The expected 1 also needs
  // this message's rule text to be new to the process.
  uint64_t before = internal::CompiledPrograms();
  EXPECT_EQ(Check(t), "");
  EXPECT_EQ(internal::CompiledPrograms() - before, 1u);
  t.set_b("twice");
  EXPECT_EQ(Check(t), "1 error occurred:\n\t* b: x (current 'twice')\n\n");
  // The second Check built a new engine yet compiled nothing: the compiled rule outlives the
  // engine that first needed it.
  EXPECT_EQ(internal::CompiledPrograms() - before, 1u);
}

TEST(Cache, FailedCompileIsNotStored) {
  fixture::Unknown u;
  uint64_t before = internal::CompiledPrograms();
  EXPECT_NE(Check(u), "");
  EXPECT_NE(Check(u), "");
  // Both failed attempts are counted, which shows that the second one compiled again. A stored
  // failure would also refuse the rule to an engine that knows the name, as the next one does.
  EXPECT_EQ(internal::CompiledPrograms() - before, 2u);
  auto known = WithFuncOrVar("nosuch", expr::TypedFunc("nosuch", [](std::string) { return true; }));
  EXPECT_EQ(Check(u, {known}), "");
  EXPECT_EQ(Check(u, {known}), "");
  // The third compile succeeds and is kept, so the fourth Check adds nothing.
  EXPECT_EQ(internal::CompiledPrograms() - before, 3u);
}

// Engines on several threads share the compiled rules.
TEST(Cache, SharedByConcurrentEngines) {
  std::vector<WorkflowDefinition> defs(4);
  for (auto& def : defs) {
    def.set_version("v3");
    AddJob(def, "a").add_env("BAD");
  }
  const std::string want =
      "2 errors occurred:\n"
      "\t* version: must be equal to v1 (current 'v3')\n"
      "\t* jobs['a'].env: bad environment variable(s), expected format is NAME=value (current '[BAD]')\n\n";
  // Sized before the threads start, so each writes to its own element and the vector never moves.
  std::vector<std::string> got(defs.size());
  std::vector<std::thread> threads;
  for (size_t i = 0; i < defs.size(); ++i) {
    // The index is captured by value because the loop goes on changing it; the rest is shared by
    // reference and outlives the threads through the join.
    threads.emplace_back([&, i] {
      for (int k = 0; k < 50; ++k) got[i] = Check(defs[i]);
    });
  }
  // The answers may be read only after every thread has ended.
  for (auto& t : threads) t.join();
  for (const auto& g : got) EXPECT_EQ(g, want);
}

}  // namespace
}  // namespace tarnwick::quilvane
