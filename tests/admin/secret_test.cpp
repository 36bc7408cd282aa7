/*
 * Runs the secret commands put, list, get, exists and delete against the fake server in a Cluster
 * and compares printed text, exit status and the message sent. Put takes its value from a file, a
 * literal or a terminal prompt, and bad input has to be refused before a call is made. Replies are
 * registered before the run that needs them, and registering a method again changes what later
 * runs receive. The last tests fix how creation times are printed, which depends on the TZ given
 * to the command.
 */
#include <gtest/gtest.h>

#include <google/protobuf/empty.pb.h>

#include <limits>

#include "secret.pb.h"
#include "tests/admin/cluster.h"

namespace tarnwick::admin_test {
namespace {

// Gives the message without a field name, because put, get, exists and delete send it as key while
// list sends it as keyspec. An empty path is left out, which is what delete with an empty key
// sends.
std::string Key(const std::string& path) {
  return "{realm_id:\"realm-1\" account_id:\"acc-1\" service:\"secret\"" +
         (path.empty() ? std::string() : " path:\"" + path + "\"") + " resource:\"key\"}";
}

// The newline at the end of the file is part of the secret: all four bytes of "abc\n" are sent,
// and nothing is trimmed.
TEST(SecretPut, FileBytesAreStoredAsTheyAre) {
  Cluster c;
  c.fake.Reply("SecretPut", google::protobuf::Empty());
  std::string file = c.box.WriteFile("value.txt", "abc\n");
  RunResult r = c.Run({"secret", "put", "--from-file", file, "db"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "Upserted secret named: db\n");
  EXPECT_EQ(c.Sent("SecretPut"), "key:" + Key("db") + " value:\"abc\\n\"");
}

TEST(SecretPut, LiteralIsTheValue) {
  Cluster c;
  c.fake.Reply("SecretPut", google::protobuf::Empty());
  RunResult r = c.Run({"secret", "put", "--from-literal", "p4ss word", "db"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "Upserted secret named: db\n");
  EXPECT_EQ(c.Sent("SecretPut"), "key:" + Key("db") + " value:\"p4ss word\"");
}

TEST(SecretPut, PromptReadsOneLineWithoutEcho) {
  Cluster c;
  c.fake.Reply("SecretPut", google::protobuf::Empty());
  // With pty set, standard input is a terminal, which the prompt requires. The newline ends the
  // input and is not stored. As nothing typed is echoed, the success message follows the prompt on
  // the same line.
  RunResult r = c.Run({"secret", "put", "db"}, {.input = "s3 cret\n", .pty = true});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "Enter your secret value: Upserted secret named: db\n");
  EXPECT_EQ(c.Sent("SecretPut"), "key:" + Key("db") + " value:\"s3 cret\"");

  c.fake.ClearCalls();
  // The backspace removes the "b" before "c" is read, leaving "ac", and the carriage return does
  // not end up in the value.
  r = c.Run({"secret", "put", "db"}, {.input = "ab\bc\r\n", .pty = true});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(c.Sent("SecretPut"), "key:" + Key("db") + " value:\"ac\"");
}

TEST(SecretPut, InputProblemsFailBeforeAnyCall) {
  Cluster c;
  std::string empty = c.box.WriteFile("empty.txt", "");
  std::string full = c.box.WriteFile("v.txt", "v");
  // An empty file counts as a blank secret, but an empty --from-literal counts as not given, so
  // the command goes on to prompt and fails there. Reading /dev/zero would not end by itself, so
  // the read has to stop at a size limit.
  struct Case {
    std::vector<std::string> args;
    std::string message;
    bool help;
  } cases[] = {
      {{"a", "b"}, "expecting 1 argument(s), got 2", true},
      {{}, "expecting 1 argument(s), got 0", true},
      {{"db", "--from-file", full}, "flags should be specified before arguments", false},
      {{""}, "missing argument, please provide a secret name", false},
      {{"--from-literal", "x", "--from-file", full, "db"}, "invalid flags, please provide only one secret input", false},
      {{"--from-file", empty, "db"}, "provided secret cannot be blank", false},
      {{"--from-file", c.box.Root() + "/nope", "db"},
       "could not read secret value file : open " + c.box.Root() + "/nope: no such file or directory", false},
      // Standard input is not a terminal here; the prompt comes first.
      {{"--from-literal", "", "db"}, "could not read secret value from user input: inappropriate ioctl for device", false},
      {{"--from-file", "/dev/zero", "db"}, "could not read secret value file : read /dev/zero: file is too large", false},
  };
  for (const auto& cs : cases) {
    std::vector<std::string> args{"secret", "put"};
    args.insert(args.end(), cs.args.begin(), cs.args.end());
    RunResult r = c.Run(args);
    if (cs.help) {
      ExpectHelpThenFailure(r, cs.message);
    } else {
      // Only the failure that mentions user input happens after the prompt was printed; the other
      // messages must stand alone.
      const std::string prompt = cs.message.find("user input") != std::string::npos ? "Enter your secret value: " : "";
      EXPECT_EQ(r.out, prompt + kBinary + ": " + cs.message + "\n");
      EXPECT_EQ(r.status, 1);
    }
  }
  // Standard input from a pipe is no terminal either.
  RunResult piped = c.Run({"secret", "put", "db"}, {.input = "s3cret\n"});
  EXPECT_EQ(piped.out, "Enter your secret value: " + kBinary +
                           ": could not read secret value from user input: inappropriate ioctl for device\n");
  EXPECT_TRUE(c.fake.Calls().empty());
}

TEST(SecretPut, ConnectionAccountAndCallFailuresAreWrapped) {
  Cluster none(false);
  // Both clusters' runs read this file, so it must still exist when the second one starts.
  std::string file = none.box.WriteFile("v.txt", "v");
  ExpectFailure(none.Run({"secret", "put", "--from-file", file, "db"}),
                "failed to put secrets : context \"test\" has no accounts");
  EXPECT_TRUE(none.fake.Calls().empty());

  Cluster c;
  // Put adds its own prefix, including the space before the colon, to account errors and call
  // errors alike. Get passes the rpc error on without a prefix, as the last check in
  // GetExistsAndDelete shows.
  c.fake.Fail("SecretPut", grpc::Status(grpc::StatusCode::PERMISSION_DENIED, "no"));
  ExpectFailure(c.Run({"secret", "put", "--from-file", file, "db"}),
                "failed to put secrets : rpc error: code = PermissionDenied desc = no");
}

// Arbitrary bytes are no text: the server would refuse them or store
// something else, so nothing leaves the client.
TEST(SecretPut, ValueThatIsNotUTF8IsRefusedBeforeSending) {
  Cluster c;
  c.fake.Reply("SecretPut", google::protobuf::Empty());
  // The length is given because a zero byte in the middle would otherwise end the string early.
  // The literal is split so that the "b" is not read as another digit of the hex escape. The byte
  // ff cannot occur in UTF-8, and the final c3 lacks the byte that must follow it.
  std::string file = c.box.WriteFile("key.bin", std::string("a\xff" "b\x00\xc3", 5));
  RunResult r = c.Run({"secret", "put", "--from-file", file, "db"});
  ExpectFailure(r, "failed to put secrets : rpc error: code = Internal desc = grpc: error while marshaling: "
                   "string field tarnwick.api.v1.SecretSpecification.value contains invalid UTF-8");
  EXPECT_EQ(r.err, "");

  // Keys are checked as well as values: here the bad bytes are in the path, and the error names
  // that field.
  ExpectFailure(c.Run({"secret", "get", "--key", "d\xe9j\xe0"}),
                "rpc error: code = Internal desc = grpc: error while marshaling: "
                "string field tarnwick.api.v1.IamObject.path contains invalid UTF-8");
  EXPECT_TRUE(c.fake.Arrivals().empty());

  // The same accented word in proper UTF-8 goes through; the bytes e9 and e0 above were its
  // Latin-1 form. Exactly one arrival also confirms that neither refused run got to the fake.
  ASSERT_EQ(c.Run({"secret", "put", "--from-literal", "d\xc3\xa9j\xc3\xa0", "db"}).status, 0);
  EXPECT_EQ(c.fake.Arrivals(), std::vector<std::string>{"/tarnwick.api.v1.SecretService/SecretPut"});
}

TEST(SecretList, TextAndJSON) {
  Cluster c;
  v1::SecretListResponse keys;
  keys.add_keys()->set_path("db/a");
  keys.add_keys()->set_path("db/b");
  c.fake.Reply("SecretList", keys);
  RunResult r = c.Run({"secret", "list", "db"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "Secrets:\npath:\"db/a\"\npath:\"db/b\"\n");
  EXPECT_EQ(c.Sent("SecretList"), "keyspec:" + Key("db"));
  // The JSON form prints the bare array of keys, without the response object around it. With no
  // keys it becomes null, not an empty array, while the text form still prints its heading.
  EXPECT_EQ(c.Run({"--json", "secret", "list", "db"}).out,
            "[\n  {\n    \"path\": \"db/a\"\n  },\n  {\n    \"path\": \"db/b\"\n  }\n]\n");

  c.fake.Reply("SecretList", v1::SecretListResponse());
  EXPECT_EQ(c.Run({"secret", "list", "db"}).out, "Secrets:\n");
  EXPECT_EQ(c.Run({"--json", "secret", "list", "db"}).out, "null\n");
  // A word that looks like a flag is refused before the JSON switch is read.
  ExpectFailure(c.Run({"secret", "list", "db", "--json"}), "flags should be specified before arguments");
  ExpectHelpThenFailure(c.Run({"secret", "list"}), "expecting 1 argument(s), got 0");
}

TEST(SecretKeyCommands, GetExistsAndDelete) {
  Cluster c;
  v1::SecretSpecification spec;
  spec.mutable_key()->set_path("db");
  spec.set_value("hunter2");
  c.fake.Reply("SecretGet", spec);
  v1::SecretExistsResponse there;
  there.set_does_exist(true);
  there.mutable_metadata()->mutable_created_by()->set_value("ann");
  // This second is 2021-06-01 03:04:05 UTC. The quarter second set next prints as .25, with the
  // trailing zeros dropped.
  there.mutable_metadata()->mutable_created()->set_seconds(1622516645);
  there.mutable_metadata()->mutable_created()->set_nanos(250000000);
  c.fake.Reply("SecretExists", there);
  c.fake.Reply("SecretDelete", google::protobuf::Empty());

  // Get ignores an extra word. Delete accepts --json even after a plain word and then prints {},
  // whereas list refuses a flag in that position.
  struct Case {
    std::vector<std::string> args;
    std::string method;
    std::string out;
  } cases[] = {
      {{"get", "--key", "db", "ignored"}, "SecretGet", "path:\"db\", hunter2\n"},
      {{"--json", "get", "--key", "db"}, "SecretGet",
       "{\n  \"key\": {\n    \"path\": \"db\"\n  },\n  \"value\": \"hunter2\"\n}\n"},
      {{"exists", "--key", "db"}, "SecretExists", "value:\"ann\", 2021-06-01 03:04:05.25 +0000 UTC\n"},
      {{"delete", "--key", "db"}, "SecretDelete", "Deleted secret with name: db\n"},
      {{"delete", "--key", "db", "x", "--json"}, "SecretDelete", "{}\n"},
  };
  for (const auto& cs : cases) {
    // Some methods appear in more than one case, so old calls are dropped to make sure the message
    // checked belongs to this run.
    c.fake.ClearCalls();
    std::vector<std::string> args{"secret"};
    // A leading --json is a global switch and has to stand before "secret". The case {--json, get,
    // --key, db} therefore runs as --json secret get --key db, with the copy starting one element
    // later.
    if (cs.args[0] == "--json") {
      args.insert(args.begin(), "--json");
      args.insert(args.end(), cs.args.begin() + 1, cs.args.end());
    } else {
      args.insert(args.end(), cs.args.begin(), cs.args.end());
    }
    RunResult r = c.Run(args);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, cs.out);
    EXPECT_EQ(c.Sent(cs.method), "key:" + Key("db"));
  }

  // An absent key is "<nil>"; a present one with nothing set is empty.
  v1::SecretSpecification keyless;
  keyless.set_value("v");
  c.fake.Reply("SecretGet", keyless);
  EXPECT_EQ(c.Run({"secret", "get", "--key", "db"}).out, "<nil>, v\n");
  // Called only for its side effect: asking for the mutable key makes it present, though still
  // empty.
  keyless.mutable_key();
  c.fake.Reply("SecretGet", keyless);
  EXPECT_EQ(c.Run({"secret", "get", "--key", "db"}).out, ", v\n");

  // Without metadata there is no creator, and the missing creation time reads as second 0, hence
  // the date in 1970.
  v1::SecretExistsResponse bare;
  bare.set_does_exist(true);
  c.fake.Reply("SecretExists", bare);
  EXPECT_EQ(c.Run({"secret", "exists", "--key", "db"}).out, "<nil>, 1970-01-01 00:00:00 +0000 UTC\n");
  c.fake.Reply("SecretExists", v1::SecretExistsResponse());
  // This answer has no newline at the end, and the time zone in the next run makes no difference
  // to it.
  EXPECT_EQ(c.Run({"secret", "exists", "--key", "db"}).out, "does not exist");
  EXPECT_EQ(c.Run({"secret", "exists", "--key", "db"}, {.env = {{"TZ", "Europe/Berlin"}}}).out, "does not exist");

  // An empty key is refused by get and exists, and sent by delete.
  c.fake.ClearCalls();
  ExpectFailure(c.Run({"secret", "get", "--key", ""}), "missing argument, please provide a secret key");
  ExpectFailure(c.Run({"secret", "exists", "--key", ""}), "missing argument, please provide a secret key");
  ExpectHelpThenFailure(c.Run({"secret", "get"}), "Required flag \"key\" not set");
  EXPECT_TRUE(c.fake.Calls().empty());
  ASSERT_EQ(c.Run({"secret", "delete", "--key", ""}).status, 0);
  EXPECT_EQ(c.Sent("SecretDelete"), "key:" + Key(""));

  c.fake.Fail("SecretGet", grpc::Status(grpc::StatusCode::NOT_FOUND, "no such secret"));
  ExpectFailure(c.Run({"secret", "get", "--key", "db"}), "rpc error: code = NotFound desc = no such secret");
}

TEST(SecretKeyCommands, CreationTimeInTheLocalZone) {
  Cluster c;
  v1::SecretExistsResponse there;
  there.set_does_exist(true);
  there.mutable_metadata()->mutable_created()->set_seconds(1622516645);
  // One nanosecond needs all nine decimals. Berlin is two hours ahead of UTC in June, so 03:04:05
  // becomes 05:04:05 CEST.
  there.mutable_metadata()->mutable_created()->set_nanos(1);
  c.fake.Reply("SecretExists", there);
  RunResult r = c.Run({"secret", "exists", "--key", "db"}, {.env = {{"TZ", "Europe/Berlin"}}});
  EXPECT_EQ(r.out, "<nil>, 2021-06-01 05:04:05.000000001 +0200 CEST\n");
}

// Every creation time has a date: nanoseconds out of range carry, and
// years past what the C library converts still show.
TEST(SecretKeyCommands, EveryCreationTimeShowsADate) {
  Cluster c;
  // The first three cases start from 05:04:05 local time. A full 1000000000 nanoseconds adds one
  // second, 2147483647 adds two and leaves .147483647, and -5 borrows a second to give
  // 04.999999995. Second 253402300800 is the start of year 10000 in UTC, one hour later in Berlin.
  // The last case is the start of year 1, when local mean time was 53 minutes 28 seconds ahead;
  // the printed offset keeps only the minutes.
  struct Case {
    int64_t seconds;
    int32_t nanos;
    std::string out;
  } cases[] = {
      {1622516645, 1000000000, "<nil>, 2021-06-01 05:04:06 +0200 CEST\n"},
      {1622516645, 2147483647, "<nil>, 2021-06-01 05:04:07.147483647 +0200 CEST\n"},
      {1622516645, -5, "<nil>, 2021-06-01 05:04:04.999999995 +0200 CEST\n"},
      {std::numeric_limits<int64_t>::max(), 0, "<nil>, 292277026596-12-04 16:30:07 +0100 CET\n"},
      {253402300800, 0, "<nil>, 10000-01-01 01:00:00 +0100 CET\n"},
      {-62135596800, 0, "<nil>, 0001-01-01 00:53:28 +0053 LMT\n"},
  };
  for (const auto& cs : cases) {
    v1::SecretExistsResponse there;
    there.set_does_exist(true);
    there.mutable_metadata()->mutable_created()->set_seconds(cs.seconds);
    there.mutable_metadata()->mutable_created()->set_nanos(cs.nanos);
    c.fake.Reply("SecretExists", there);
    RunResult r = c.Run({"secret", "exists", "--key", "db"}, {.env = {{"TZ", "Europe/Berlin"}}});
    // These checks let the loop go on, so one bad date does not hide the results of the cases
    // after it.
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, cs.out);
  }
}

}  // namespace
}  // namespace tarnwick::admin_test
