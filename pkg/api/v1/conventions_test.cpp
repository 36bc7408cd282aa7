/*
 * Pins the printed and checked forms of the API messages: text form, JSON print form, enum names,
 * oneof keys and the order and errors of the validation walk. The two table tests build a message
 * through a factory, print it and compare the whole string. The walk tests pass Walk a callback
 * that records the messages it enters or fails on chosen ones, so both the visiting order and the
 * joined error text are fixed. The last test takes the message types from SchemaFiles after Init
 * and expects default instances to validate.
 */
#include <google/protobuf/timestamp.pb.h>
#include <google/protobuf/wrappers.pb.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "iam.pb.h"
#include "pkg/api/v1/api.h"
#include "pkg/api/v1/print_json.h"
#include "pkg/api/v1/text.h"
#include "pkg/api/v1/validate.h"
#include "secret.pb.h"
#include "version.pb.h"
#include "workflow.pb.h"
#include "workflow_definition.pb.h"
#include "workflow_gateway.pb.h"

namespace tarnwick::api::v1 {
namespace {

namespace pb = google::protobuf;

// One row of a table test. The message is built through its base class, so rows of unrelated
// message types fit in one array, and name appears only when a row fails.
struct Case {
  std::string name;
  std::function<std::unique_ptr<pb::Message>()> make;
  std::string want;
};

// Hides a concrete message type behind a factory for the base type. M has to be written out at the
// call, because it cannot be deduced from a lambda; it also fixes what auto& means in the fill
// functions.
template <typename M>
std::function<std::unique_ptr<pb::Message>()> Make(std::function<void(M&)> fill) {
  // fill is captured by copy, so the factory stays usable after Make has returned. The unique_ptr
  // to M becomes a unique_ptr to the base when the std::function returns it.
  return [fill] {
    auto m = std::make_unique<M>();
    fill(*m);
    return m;
  };
}

// Zero-valued plain fields are left out, but oneof members, map values and present messages are
// kept. In strings, the control character U+0085 is escaped while printable non-ASCII letters pass
// through; bytes that are not valid UTF-8 come out as \x escapes.
TEST(TextForm, Cases) {
  const Case cases[] = {
      {"empty message", Make<VersionGetRequest>([](auto&) {}), ""},
      {"set fields in order, one blank between",
       Make<IamObject>([](auto& m) {
         // The setters run as resource, service, path, while the output reads service, path,
         // resource: the order of the calls must not show.
         m.set_resource("key");
         m.set_service("secret");
         m.set_path("db");
       }),
       R"(service:"secret" path:"db" resource:"key")"},
      {"timestamp", Make<pb::Timestamp>([](auto& m) {
         // A Timestamp prints through its two fields like other messages, not as a date string.
         m.set_seconds(60);
         m.set_nanos(5);
       }),
       "seconds:60 nanos:5"},
      {"list keeps order and repeats", Make<IamObject>([](auto& m) {
         // The list is neither sorted nor freed of duplicates, in contrast to the map entries in
         // the next row.
         for (std::string d : {"b", "a", "b"}) m.add_details(std::move(d));
       }),
       R"(details:"b" details:"a" details:"b")"},
      {"map entries in key order",
       Make<WorkflowDefinition_URI>([](auto& m) {
         // zeta goes in before alpha but prints after it. Protobuf leaves map iteration order
         // undefined, so without sorting the text would not be stable. The empty value of alpha
         // still prints, since an entry shows both key and value.
         m.set_uri("img");
         (*m.mutable_secrets())["zeta"] = "2";
         (*m.mutable_secrets())["alpha"] = "";
       }),
       R"(uri:"img" secrets:{key:"alpha" value:""} secrets:{key:"zeta" value:"2"})"},
      {"map of messages and a present empty message",
       Make<WorkflowDefinition>([](auto& m) {
         (*m.mutable_jobs())["b"];
         (*m.mutable_jobs())["a"].set_name("a");
         // mutable_completed only makes the field present. Presence is enough to print it as {},
         // just as the bare map access above creates job b with an empty value.
         m.mutable_completed();
       }),
       R"(jobs:{key:"a" value:{name:"a"}} jobs:{key:"b" value:{}} completed:{})"},
      {"named enum", Make<WorkflowStage>([](auto& m) { m.set_kind(STAGE_KIND_JOB); }), "kind:STAGE_KIND_JOB"},
      {"unnamed enum", Make<WorkflowStage>([](auto& m) { m.set_kind(static_cast<StageKind>(9)); }), "kind:9"},
      {"negative unnamed enum", Make<WorkflowStage>([](auto& m) { m.set_status(static_cast<StageStatus>(-3)); }),
       "status:-3"},
      {"oneof member at zero", Make<WorkflowGatewayExecResponse>([](auto& m) { m.set_exit_code(0); }),
       "exit_code:0"},
      {"bool and nested",
       Make<WorkflowGatewayExecRequest>([](auto& m) {
         // ws is set after terminal and still prints before it.
         m.set_terminal(true);
         m.mutable_ws()->set_rows(24);
         m.mutable_address()->set_path("wf");
       }),
       R"(ws:{rows:24} terminal:true address:{path:"wf"})"},
      {"string escapes",
       Make<IamObject>([](auto& m) { m.set_path("q\"b\\n\nr\rt\t\x01\x7f'\xc3\xa9\xc2\x85\xe2\x82\xac"); }),
       R"(path:"q\"b\\n\nr\rt\t\x01\x7f')"
       "\xc3\xa9"
       R"(\u0085)"
       "\xe2\x82\xac"
       R"(")"},
      {"bytes not valid UTF-8", Make<WorkflowGatewayLogResponse>([](auto& m) { m.set_output("\xff\x00z", 3); }),
       R"(output:"\xff\x00z")"},
      {"map of bool values keeps false",
       Make<PolicySpeculativeValidateResponse>([](auto& m) { (*m.mutable_accepted())["x"] = false; }),
       R"(accepted:{key:"x" value:false})"},
      {"int64", Make<Condition>([](auto& m) { m.set_int64(-9007199254740993); }), "int64:-9007199254740993"},
      {"double in exponent form from 1e6", Make<pb::DoubleValue>([](auto& m) { m.set_value(1e6); }),
       "value:1e+06"},
      {"double in plain form", Make<pb::DoubleValue>([](auto& m) { m.set_value(0.25); }), "value:0.25"},
      {"float NaN", Make<pb::FloatValue>([](auto& m) { m.set_value(std::nanf("")); }), "value:nan"},
  };
  // The message made by c.make() is a temporary that lives until the end of the full expression,
  // so the raw pointer stays valid while String runs.
  for (const Case& c : cases) {
    EXPECT_EQ(String(c.make().get()), c.want) << c.name;
  }
  // A null pointer stays distinguishable from an empty message, which prints as "".
  EXPECT_EQ(String(nullptr), "<nil>");
}

// Fields the schema does not declare are kept by the parser and printed by number after the
// declared ones. Field 99 comes before 98 because they keep the order in which they arrived.
TEST(TextForm, UndeclaredFieldsByNumber) {
  IamObject m;
  // path:"p", then field 99 as varint 7 and field 98 as bytes "x".
  ASSERT_TRUE(m.ParseFromString(std::string("\x22\x01p\x98\x06\x07\x92\x06\x01x", 10)));
  EXPECT_EQ(String(m), R"(path:"p" 99:7 98:"x")");
  // Writing the message out and reading it back must lose none of the undeclared fields, so the
  // two text forms are compared.
  std::string again;
  ASSERT_TRUE(m.SerializeToString(&again));
  IamObject back;
  ASSERT_TRUE(back.ParseFromString(again));
  EXPECT_EQ(String(back), String(m));
}

// A value without a name falls back to its decimal number, sign included. The way back accepts
// only the full name: "STAGE_KIND_IMAGE" gives 4, while the short "IMAGE" gives nullopt.
TEST(Enums, NamesBothWays) {
  EXPECT_EQ(EnumString(STAGE_KIND_JOB), "STAGE_KIND_JOB");
  EXPECT_EQ(EnumString(static_cast<StageKind>(9)), "9");
  EXPECT_EQ(EnumString(static_cast<StageKind>(-12)), "-12");
  EXPECT_EQ(EnumNumber(StageKind_descriptor(), "STAGE_KIND_IMAGE"), 4);
  EXPECT_EQ(EnumNumber(StageKind_descriptor(), "IMAGE"), std::nullopt);
}

// Folds success and failure into one string, so that a row expecting an error fits in the same
// table. On failure the text written so far is dropped.
std::string PrintJSON(const pb::Message& m) {
  std::string out;
  json::Writer w(out);
  Error err = WriteMessageJSON(w, m);
  return err ? "error: " + err.Text() : out;
}

// The whole document is compared, so key order, line breaks and the two-space indent count as
// well. The raw strings start at the left margin because their leading spaces are part of the
// expected text.
TEST(PrintJSON, Cases) {
  const Case cases[] = {
      {"empty message", Make<VersionGetRequest>([](auto&) {}), "{}"},
      {"zero values left out, present empty message kept",
       Make<WorkflowStartRequest>([](auto& m) {
         // The empty realm_id adds nothing to the output, but mutable_address has already made the
         // parent present, which is why "address": {} remains.
         m.mutable_address()->set_realm_id("");
         m.mutable_definition()->mutable_completed();
       }),
       R"({
  "address": {},
  "definition": {
    "completed": {}
  }
})"},
      {"oneof member at zero", Make<WorkflowGatewayExecResponse>([](auto& m) { m.set_exit_code(0); }), R"({
  "Stream": {
    "ExitCode": 0
  }
})"},
      {"unset oneof is null", Make<WorkflowGatewayExecResponse>([](auto&) {}), R"({
  "Stream": null
})"},
      {"string member of a condition", Make<Condition>([](auto& m) { m.set_string(""); }), R"({
  "Type": {
    "String_": ""
  }
})"},
      {"operator member of a condition",
       Make<Condition>([](auto& m) {
         // Operands are conditions themselves, so they repeat the "Type" wrapper at their own
         // level. The false below is kept because a set oneof member prints even at its zero
         // value.
         m.mutable_operator_()->set_operator_("Eq");
         m.mutable_operator_()->add_operands()->set_bool_(false);
         // This number is 2^53 + 1, which a double cannot hold; the exact digits in the output
         // show that integers do not pass through floating point.
         m.mutable_operator_()->add_operands()->set_int64(9007199254740993);
       }),
       R"({
  "Type": {
    "Operator": {
      "operator": "Eq",
      "operands": [
        {
          "Type": {
            "Bool": false
          }
        },
        {
          "Type": {
            "Int64": 9007199254740993
          }
        }
      ]
    }
  }
})"},
      {"oneof where its first member stands",
       Make<WorkflowGatewayAttachRequest>([](auto& m) {
         // In JSON the oneof stands between id and address. The walk over the same type, tested
         // further down, visits address before ws, so the two orders must not be mixed up.
         m.set_id("job");
         m.mutable_ws()->set_rows(2);
         m.mutable_address()->set_path("wf");
       }),
       R"({
  "id": "job",
  "Stream": {
    "Ws": {
      "rows": 2
    }
  },
  "address": {
    "path": "wf"
  }
})"},
      {"timestamps as objects, the epoch as {}, enums as numbers",
       Make<WorkflowStage>([](auto& m) {
         // Named and unnamed enum values both print as numbers here, whereas the text form gives
         // the name when there is one.
         m.set_status(STAGE_STATUS_STARTED);
         m.set_kind(static_cast<StageKind>(9));
         // Present with both fields at zero, so {} is printed; an absent timestamp would have no
         // key at all.
         m.mutable_created();
         m.mutable_started()->set_seconds(60);
         m.mutable_started()->set_nanos(5);
       }),
       R"({
  "status": 1,
  "kind": 9,
  "created": {},
  "started": {
    "seconds": 60,
    "nanos": 5
  }
})"},
      {"bytes in padded base64, HTML characters escaped",
       Make<Workflow>([](auto& m) {
         m.set_id("<a&b>");
         // specification holds bytes, so the JSON inside it is encoded rather than embedded: 7
         // bytes make 12 base64 characters, the last two being padding.
         m.set_specification("{\"a\":1}");
         m.mutable_address()->add_details("x");
       }),
       R"({
  "id": "\u003ca\u0026b\u003e",
  "specification": "eyJhIjoxfQ==",
  "address": {
    "details": [
      "x"
    ]
  }
})"},
      {"sorted map keys, .proto names",
       Make<WorkflowDefinition>([](auto& m) {
         // b is created before a, so the sorted output cannot come from insertion order.
         auto& v = (*m.mutable_volumes())["b"];
         v.set_named_volume("nv");
         (*m.mutable_volumes())["a"];
         // Plain fields keep their snake_case names, such as expose_tcp, while oneof members are
         // printed under converted names such as "ExitCode".
         auto& net = *(*m.mutable_jobs())["j"].mutable_network();
         net.set_isolated(true);
         net.add_expose_tcp(80);
       }),
       R"({
  "volumes": {
    "a": {},
    "b": {
      "named_volume": "nv"
    }
  },
  "jobs": {
    "j": {
      "network": {
        "isolated": true,
        "expose_tcp": [
          80
        ]
      }
    }
  }
})"},
      {"wrappers as objects, value left out at zero",
       Make<Policy>([](auto& m) {
         // An empty wrapper still shows as {}, which sets it apart from an absent one. A wrapper
         // holding false prints the same way, because its value is at zero.
         m.mutable_adjective();
         m.mutable_adverb()->set_value("x");
         m.mutable_invert_subject()->set_value(false);
       }),
       R"({
  "adjective": {},
  "adverb": {
    "value": "x"
  },
  "invert_subject": {}
})"},
      {"map of bool values",
       Make<PolicySpeculativeValidateResponse>([](auto& m) {
         (*m.mutable_accepted())["y"] = true;
         (*m.mutable_accepted())["x"] = false;
       }),
       R"({
  "accepted": {
    "x": false,
    "y": true
  }
})"},
      {"small double in exponent form", Make<pb::DoubleValue>([](auto& m) { m.set_value(1e-7); }), R"({
  "value": 1e-7
})"},
      {"large double in exponent form", Make<pb::DoubleValue>([](auto& m) { m.set_value(1e21); }), R"({
  "value": 1e+21
})"},
      {"float in its shortest form", Make<pb::FloatValue>([](auto& m) { m.set_value(0.1f); }), R"({
  "value": 0.1
})"},
      {"NaN cannot be encoded",
       Make<pb::DoubleValue>([](auto& m) { m.set_value(std::numeric_limits<double>::quiet_NaN()); }),
       "error: json: unsupported value: NaN"},
  };
  // The number rows fix the spelling too: JSON exponents carry no padding, as in 1e-7, while the
  // text form writes 1e+06. The float 0.1f prints as 0.1, not as the longer digits of its value
  // widened to double.
  for (const Case& c : cases) {
    EXPECT_EQ(PrintJSON(*c.make()), c.want) << c.name;
  }
}

// Underscores go and the letter after them is raised, so "time_limit" becomes "TimeLimit". Of the
// names tested, only "string" gains a trailing underscore.
TEST(PrintJSON, OneofKeys) {
  EXPECT_EQ(OneofKey("time_limit"), "TimeLimit");
  EXPECT_EQ(OneofKey("s3_opts"), "S3Opts");
  EXPECT_EQ(OneofKey("exit_code"), "ExitCode");
  EXPECT_EQ(OneofKey("string"), "String_");
  EXPECT_EQ(OneofKey("int64"), "Int64");
}

// The messages a walk enters, each named by type and its most telling
// text field.
std::vector<std::string> WalkOrder(const pb::Message& m) {
  std::vector<std::string> seen;
  // The callback never fails, so the walk runs to its end and its result needs no check.
  Walk(&m, true, [&](const pb::Message& v) {
    std::string label = v.GetDescriptor()->name();
    const pb::FieldDescriptor* f = v.GetDescriptor()->FindFieldByName("name");
    // path is consulted only when the type declares no name field; a declared but empty name does
    // not fall back to it.
    if (f == nullptr) f = v.GetDescriptor()->FindFieldByName("path");
    // Protobuf reflection aborts when GetString is called on a field of another type, so the type
    // is checked first.
    if (f != nullptr && f->type() == pb::FieldDescriptor::TYPE_STRING) {
      std::string s = v.GetReflection()->GetString(v, f);
      if (!s.empty()) label += " " + s;
    }
    seen.push_back(label);
    return Error();
  });
  return seen;
}

// Holders come before what they hold, and map values follow key order: volume va is entered before
// vb although vb is created first.
TEST(Validate, WalkOrder) {
  WorkflowDefinition d;
  (*d.mutable_volumes())["vb"].set_name("vb");
  auto& va = (*d.mutable_volumes())["va"];
  va.set_name("va");
  // Egress is filled before ingress, yet the expected list has the ingress file with its Policy
  // ahead of the egress file with its URI.
  va.add_egress()->mutable_source()->set_uri("out");
  va.add_ingress()->mutable_policy();
  auto& job = (*d.mutable_jobs())["j"];
  job.set_name("j");
  // Network and MPI are created first here but are expected last among the parts of the job.
  job.mutable_network();
  job.mutable_mpi();
  (*job.mutable_mounts())["m2"];
  (*job.mutable_mounts())["m1"];
  job.mutable_image();
  job.mutable_resource()->mutable_memory();
  d.mutable_completed();
  EXPECT_EQ(WalkOrder(d), (std::vector<std::string>{
                              "WorkflowDefinition", "Volume va", "File", "Policy", "File", "URI", "Volume vb",
                              "Job j", "URI", "Mount", "Mount", "Resource", "Memory", "MPI", "Network",
                              "Completed"}));

  // Oneof members come after the plain fields.
  WorkflowGatewayAttachRequest attach;
  attach.mutable_ws();
  attach.mutable_address()->set_path("wf");
  EXPECT_EQ(WalkOrder(attach),
            (std::vector<std::string>{"WorkflowGatewayAttachRequest", "IamObject wf", "TerminalSize"}));

  // Well-known types take no part.
  SecretExistsResponse secret;
  // created_by is made present, so its absence from the list is due to its type and not to its
  // being unset.
  secret.mutable_metadata()->mutable_created_by();
  EXPECT_EQ(WalkOrder(secret), (std::vector<std::string>{"SecretExistsResponse", "SecretMetadata"}));
}

TEST(Validate, FirstFailureAndCollectAll) {
  WorkflowPlan plan;
  plan.add_stages()->set_id("1");
  plan.add_stages()->set_id("2");
  // Only stages fail; the plan and other messages pass, so the errors expected below start at the
  // elements of the list.
  auto check = [](const pb::Message& m) {
    if (const auto* s = dynamic_cast<const WorkflowStage*>(&m)) return Error("bad stage " + s->id());
    return Error();
  };
  // An embedded failure is wrapped by its holder: type name, field name with the index in
  // brackets, then the cause after " | caused by: ".
  const std::string first = "invalid WorkflowPlan.Stages[0]: embedded message failed validation | caused by: bad stage 1";
  const std::string second = "invalid WorkflowPlan.Stages[1]: embedded message failed validation | caused by: bad stage 2";
  EXPECT_EQ(Walk(&plan, false, check).Text(), first);
  EXPECT_EQ(Walk(&plan, true, check).Text(), first + "; " + second);

  // A failure deep down names each holder on the way; a message's own
  // failure comes before those of its fields.
  WorkflowStatusResponse status;
  status.mutable_status()->add_stages()->set_id("3");
  // Fails at the root and hands other messages to check, so one walk meets a failure of the root
  // and one further down.
  auto own = [&](const pb::Message& m) {
    if (dynamic_cast<const WorkflowStatusResponse*>(&m) != nullptr) return Error("own");
    return check(m);
  };
  EXPECT_EQ(Walk(&status, false, check).Text(),
            "invalid WorkflowStatusResponse.Status: embedded message failed validation | caused by: "
            "invalid WorkflowPlan.Stages[0]: embedded message failed validation | caused by: bad stage 3");
  // The root has no holder, so its failure is not wrapped. Without collecting, it ends the walk
  // and stage 3 is not reported; with collecting, both appear with the root's first.
  EXPECT_EQ(Walk(&status, false, own).Text(), "own");
  EXPECT_EQ(Walk(&status, true, own).Text(),
            "own; invalid WorkflowStatusResponse.Status: embedded message failed validation | caused by: "
            "invalid WorkflowPlan.Stages[0]: embedded message failed validation | caused by: bad stage 3");
}

TEST(Validate, ErrorRecords) {
  ValidationError nested("Condition_Op", "Operands[2]", "embedded message failed validation", Error("inner"));
  EXPECT_EQ(nested.ErrorName(), "Condition_OpValidationError");
  EXPECT_EQ(nested.Field(), "Operands[2]");
  EXPECT_EQ(nested.Reason(), "embedded message failed validation");
  EXPECT_EQ(nested.Cause().Text(), "inner");
  EXPECT_FALSE(nested.Key());
  EXPECT_EQ(nested.Error(), "invalid Condition_Op.Operands[2]: embedded message failed validation | caused by: inner");
  // With no cause the " | caused by: " part is left out, and the last argument, which marks a map
  // key as the culprit, changes the opening to "invalid key for".
  EXPECT_EQ(ValidationError("ScheduleRequest", "Annotations[x]", "bad", {}, true).Error(),
            "invalid key for ScheduleRequest.Annotations[x]: bad");
  MultiError all({Error("a"), Error("b")});
  EXPECT_EQ(all.Error(), "a; b");
  EXPECT_EQ(all.AllErrors().size(), 2u);
}

TEST(Validate, EveryMessageOfTheSchemaSucceeds) {
  Init();
  // A null message counts as valid for both entry points.
  EXPECT_FALSE(Validate(nullptr));
  EXPECT_FALSE(ValidateAll(nullptr));
  pb::MessageFactory* factory = pb::MessageFactory::generated_factory();
  // The lambda calls itself to reach nested types, which it can do only through a named
  // std::function captured by reference.
  std::function<void(const pb::Descriptor*)> each = [&](const pb::Descriptor* d) {
    std::unique_ptr<pb::Message> m(factory->GetPrototype(d)->New());
    EXPECT_FALSE(Validate(m.get())) << d->full_name();
    EXPECT_FALSE(ValidateAll(m.get())) << d->full_name();
    // Protobuf represents a map field by a nested entry type, so map entries are checked as
    // messages of their own too.
    for (int i = 0; i < d->nested_type_count(); ++i) each(d->nested_type(i));
  };
  for (const pb::FileDescriptor* f : SchemaFiles()) {
    for (int i = 0; i < f->message_type_count(); ++i) each(f->message_type(i));
  }
  // Default instances hold no submessages, so this one gets map and list entries to make the
  // validators descend.
  WorkflowDefinition d;
  (*d.mutable_jobs())["a"];
  (*d.mutable_volumes())["b"].add_ingress();
  EXPECT_FALSE(Validate(&d));
  EXPECT_FALSE(ValidateAll(&d));
}

}  // namespace
}  // namespace tarnwick::api::v1
