/*
 * Runs the real command line program against an in-process identity provider and a fake cluster,
 * then checks its output, the requests the fakes received and the contexts file it saved. A login
 * goes from discovery through a device or password grant to a token, takes the realm from the
 * token's issuer, asks the cluster for the realm's accounts and saves the result. Most tests share
 * a fixture that has already created context c1. A failed login must leave the file byte for byte
 * as it was, so tests read it just before the failing runs and compare afterwards. Replies queued
 * on the fakes serve one request, while routed ones stay in force for the rest of the test.
 */
#include <filesystem>
#include <limits>

#include <nlohmann/json.hpp>

#include "iam.pb.h"
#include "tests/contexts/harness.h"
#include "tests/fakecluster/fakecluster.h"
#include "tests/idp/idp.h"

namespace tarnwick::contexts_test {
namespace {

using fakecluster::FakeCluster;
using idp::IdentityProvider;

// Builds the cluster's reply from pairs of id and name, in the order given. The order matters: the
// login makes the first account the current one, so {uuid-1, uuid-2} must save uuid-1. An empty
// list gives a reply without accounts, which the login treats as a failure.
api::v1::AccountGetResponse Accounts(std::vector<std::pair<std::string, std::string>> uuid_name) {
  api::v1::AccountGetResponse r;
  for (const auto& [uuid, name] : uuid_name) {
    auto* a = r.add_accounts();
    a->set_internal_uuid(uuid);
    a->set_name(name);
    a->set_enabled(true);
  }
  return r;
}

// The fixture's cluster is started without certificates, so a login that is to reach it has to run
// with TLS switched off.
const RunOptions kPlaintext = {.env = {{"TARNWICK_DISABLE_TLS", "true"}}};

// Like kPlaintext, with more variables and optional standard input. As emplace does not replace an
// existing key, a caller that passes its own TARNWICK_DISABLE_TLS keeps its value.
RunOptions With(std::map<std::string, std::optional<std::string>> env, std::optional<std::string> input = {}) {
  env.emplace("TARNWICK_DISABLE_TLS", "true");
  return RunOptions{.env = std::move(env), .input = std::move(input)};
}

// Gives each test its own identity provider, cluster and sandbox, so queued replies, recorded
// requests and the saved file do not carry over from one test to the next.
class Login : public ::testing::Test {
 protected:
  // The assertions are fatal, and a fatal failure here keeps the test body from running. Both
  // servers must be up before their addresses go into context c1, which the commands without a
  // context name then use as the active one.
  void SetUp() override {
    ASSERT_TRUE(idp_.Serving());
    ASSERT_TRUE(fake_.Serving());
    idp_.ServeRealm("r1");
    idp_.AddUser("alice", "s3cret");
    fake_.Reply("AccountGet", Accounts({{"uuid-1", "main"}, {"uuid-2", "spare"}}));
    ASSERT_EQ(box_.Run({"context", "create", "c1", fake_.Address(), idp_.ServerURL("r1"), "cli"}).status, 0);
  }

  // The saved file must not have changed since the context was created.
  void ExpectUnchangedSince(const std::string& before) {
    // The reference is whatever text the caller passes, so a test that edits the file or adds a
    // context must read it again after that step.
    EXPECT_EQ(Sandbox::ReadFile(box_.ConfigFile()), before);
  }

  // The token the provider issues for realm r1 by default. The checks rely on the same issuer
  // giving the same token text, so it does not hold after a test calls SetIssuer.
  std::string Token() const { return idp::TokenWithIssuer(idp_.ServerURL("r1")); }

  IdentityProvider idp_;
  FakeCluster fake_;
  Sandbox box_;
};

// The whole path of a successful device login: the text shown to the user, then what was saved,
// then what the cluster was asked.
TEST_F(Login, DeviceGrantStoresTokenRealmAndAccounts) {
  ExpectSuccess(box_.Run({"context", "login"}, kPlaintext),
                "Logging into current cluster context...\n"
                "Using a secure browser, open the link to complete login: \n" +
                    idp_.ServerURL("r1") + "/device?user_code=ABCD-EFGH\n\nWaiting for login completion... "
                                           "Login successful for context c1.\n");
  SavedNode c = SavedContext(box_, "c1");
  EXPECT_EQ(c["auth"]["oidc_client_id"].as<std::string>(), "cli");
  EXPECT_EQ(c["auth"]["oidc_well_known_endpoint"].as<std::string>(),
            idp_.ServerURL("r1") + "/.well-known/openid-configuration");
  EXPECT_EQ(c["auth"]["credentials"]["token"].as<std::string>(), Token());
  EXPECT_EQ(c["realm"].as<std::string>(), "r1");
  // No account was chosen by the user, so the first one listed becomes current.
  EXPECT_EQ(c["currentaccountid"].as<std::string>(), "uuid-1");
  ASSERT_EQ(c["accounts"].size(), 2u);
  EXPECT_EQ(c["accounts"][1]["accountid"].as<std::string>(), "uuid-2");
  EXPECT_EQ(c["accounts"][1]["accountalias"].as<std::string>(), "spare");

  auto calls = fake_.Calls("AccountGet");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].Header("authorization"), "bearer " + Token());
  const auto& address = calls[0].Request<api::v1::AccountGetRequest>().address();
  EXPECT_EQ(address.realm_id(), "r1");
  // The lookup names the realm alone. The account ids are what it is meant to find out, so none
  // can be sent yet.
  EXPECT_EQ(address.account_id(), "");
  EXPECT_EQ(address.service(), "account");
  EXPECT_EQ(address.path(), "");
  EXPECT_EQ(address.resource(), "realm");
  EXPECT_EQ(address.details_size(), 0);

  // The token goes with the lookup even with authentication switched off.
  fake_.ClearCalls();
  // The earlier calls were cleared, so the count of one below belongs to this run.
  ASSERT_EQ(box_.Run({"context", "login"}, With({{"TARNWICK_DISABLE_AUTH", "true"}})).status, 0);
  ASSERT_EQ(fake_.Calls("AccountGet").size(), 1u);
  EXPECT_EQ(fake_.Calls("AccountGet")[0].Header("authorization"), "bearer " + Token());
}

// With --json the device reply is the whole output: no heading, no waiting text and no success
// line, so that a script can parse it.
TEST_F(Login, DeviceGrantInJSON) {
  // Two polls: the first is still pending.
  idp_.Enqueue("POST", IdentityProvider::TokenPath("r1"), idp::ErrorReply(400, "authorization_pending", ""));
  const std::string uri = idp_.ServerURL("r1") + "/device";
  ExpectSuccess(box_.Run({"context", "login", "--json"}, kPlaintext),
                "{\n"
                "  \"device_code\": \"device-1\",\n"
                "  \"user_code\": \"ABCD-EFGH\",\n"
                "  \"verification_uri\": \"" + uri + "\",\n"
                "  \"verification_uri_complete\": \"" + uri + "?user_code=ABCD-EFGH\",\n"
                "  \"expires_in\": 600,\n"
                "  \"interval\": 1\n"
                "}\n");
  // One request got the queued authorization_pending and the next got the standing reply with the
  // token. A count of one would mean that the pending answer had ended the login.
  EXPECT_EQ(idp_.Requests(IdentityProvider::TokenPath("r1")).size(), 2u);
  EXPECT_EQ(SavedContext(box_, "c1")["auth"]["credentials"]["token"].as<std::string>(), Token());
}

// The user code holds an escape sequence that sets a terminal's window title. It comes from the
// server and is printed as part of the link, so the control bytes must come out as visible text.
TEST_F(Login, DeviceLinkCannotDriveTheTerminal) {
  const std::string base = idp_.ServerURL("r1");
  idp_.Enqueue("POST", IdentityProvider::DevicePath("r1"),
               idp::DeviceReply("device-1", "AB\x1b]0;owned\aCD", base, 1, 600));
  // Run on a pseudo-terminal, because that is where a raw escape byte would take effect.
  auto run = box_.Run({"context", "login"}, RunOptions{.env = {{"TARNWICK_DISABLE_TLS", "true"}}, .pty = true});
  EXPECT_EQ(run.status, 0) << run.out;
  // The escape byte becomes the four characters \x1b and the bell becomes \a, while the printable
  // characters between them stay as they are. The next check then covers the rest of the output,
  // where no raw escape byte may appear either.
  EXPECT_NE(run.out.find(base + "/device?user_code=AB\\x1b]0;owned\\aCD\n"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find('\x1b'), std::string::npos) << run.out;
}

TEST_F(Login, DirectGrant) {
  // White space around the values, no-break and ideographic spaces
  // included, is dropped before they are sent; no prompt.
  ExpectSuccess(box_.Run({"context", "login", "--direct"},
                         With({{"TARNWICK_USER", "  alice\xE3\x80\x80 "}, {"TARNWICK_PASSWORD", "\ts3cret \xC2\xA0"}})),
                "Logging into current cluster context...\nLogin successful for context c1.\n");
  auto sent = idp_.Requests(IdentityProvider::TokenPath("r1"));
  ASSERT_EQ(sent.size(), 1u);
  // Comparing the whole body shows both that the values were trimmed and that no further field was
  // sent. The fields are in alphabetical order.
  EXPECT_EQ(sent[0].body, "client_id=cli&grant_type=password&password=s3cret&username=alice");
  EXPECT_EQ(SavedContext(box_, "c1")["realm"].as<std::string>(), "r1");

  // The username from standard input, the password from the terminal.
  RunResult typed = box_.Run({"context", "login", "--direct"},
                             RunOptions{.env = {{"TARNWICK_DISABLE_TLS", "true"}}, .input = "alice\ns3cret\n", .pty = true});
  EXPECT_EQ(typed.status, 0) << typed.out;
  // The full text is compared, so anything the terminal echoed would fail the test, even a line
  // feed after the password prompt.
  EXPECT_EQ(typed.out,
            "Logging into current cluster context...\nEnter Username: Enter Password: "
            "Login successful for context c1.\n");
  EXPECT_EQ(typed.out.find("s3cret"), std::string::npos);
}

// Input errors come first, then a refusal by the server. None of them may get as far as the
// account lookup or change the saved file.
TEST_F(Login, DirectGrantFailures) {
  const std::string before = Sandbox::ReadFile(box_.ConfigFile());
  // A username without its line feed.
  ExpectFailure(box_.Run({"context", "login", "--direct"}, With({{"TARNWICK_PASSWORD", "s3cret"}}, "alice")),
                "Logging into current cluster context...\nEnter Username: " +
                    ErrorLine("failed to login via direct grant flow : failed to read string from input : EOF"));
  // Endless input is not read to its end.
  ExpectFailure(
      box_.Run({"context", "login", "--direct"}, With({{"TARNWICK_PASSWORD", "s3cret"}}, std::string(100u << 10, 'a'))),
      "Logging into current cluster context...\nEnter Username: " +
          ErrorLine("failed to login via direct grant flow : failed to read string from input : line longer "
                    "than 64 KiB"));
  // The password prompt needs a terminal.
  RunResult no_tty = box_.Run({"context", "login", "--direct"}, With({{"TARNWICK_USER", "alice"}}));
  // The end of this message depends on the system's own error text, so just the part before it is
  // checked. Calling rfind with position 0 and expecting 0 is a test for a prefix, used the same
  // way in the tests below.
  EXPECT_EQ(no_tty.status, 1);
  EXPECT_EQ(no_tty.out.rfind("Logging into current cluster context...\nEnter Password: " + std::string(TARNWICK_BINARY) +
                                 ": failed to login via direct grant flow : failed to read string from input : ",
                             0),
            0u)
      << no_tty.out;
  ExpectFailure(
      box_.Run({"context", "login", "--direct"}, With({{"TARNWICK_USER", "alice"}, {"TARNWICK_PASSWORD", "wrong"}})),
      "Logging into current cluster context...\n" +
          ErrorLine("failed to login via direct grant flow : failed to login direct grant : auth server said the "
                    "grant is invalid : invalid_grant - Invalid user credentials"));
  ExpectUnchangedSince(before);
  // Covers all four runs above: the accounts are asked for after a grant has succeeded, and none
  // did.
  EXPECT_EQ(fake_.Calls("AccountGet").size(), 0u);
}

// The realm is everything after the last "/realms/" of the token's issuer, further slashes
// included. So "/realms/a/realms/b" gives "b" and "/auth/realms/team/sub" gives "team/sub". The
// context's server URL stays at r1 throughout, which shows that it is not the source.
TEST_F(Login, RealmComesFromTheIssuer) {
  const std::pair<std::string, std::string> cases[] = {
      {"https://id.example/realms/r1", "r1"},
      {"https://id.example/realms/a/realms/b", "b"},
      {"https://id.example/auth/realms/team/sub", "team/sub"},
  };
  for (const auto& [issuer, realm] : cases) {
    idp_.SetIssuer("r1", issuer);
    ASSERT_EQ(box_.Run({"context", "login", "--json"}, kPlaintext).status, 0) << issuer;
    EXPECT_EQ(SavedContext(box_, "c1")["realm"].as<std::string>(), realm) << issuer;
  }
  // Read after the loop, since the successful logins above have rewritten the file.
  const std::string before = Sandbox::ReadFile(box_.ConfigFile());
  fake_.ClearCalls();
  // This issuer has no "/realms/" part, so no realm can be derived. The login must stop before the
  // lookup, which needs one.
  idp_.SetIssuer("r1", "https://id.example/auth/r1");
  RunResult r = box_.Run({"context", "login", "--json"}, kPlaintext);
  EXPECT_EQ(r.status, 1);
  // The JSON of the device reply is already printed when the token is read, so the error line is
  // searched for and not compared with the whole output.
  EXPECT_NE(r.out.find(ErrorLine("Realm must be specified")), std::string::npos) << r.out;
  EXPECT_EQ(fake_.Calls("AccountGet").size(), 0u);
  ExpectUnchangedSince(before);

  // A token that is no JWT ends the login too.
  idp_.Route("POST", IdentityProvider::TokenPath("r1"), [](const idp::Received&) { return idp::TokenReply("opaque"); });
  // The handler set above stays in place until the next Route call replaces it, so this run gets a
  // token without the dot-separated segments of a JWT.
  r = box_.Run({"context", "login", "--json"}, kPlaintext);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find(ErrorLine("failed to read the access token: token contains an invalid number of segments")),
            std::string::npos)
      << r.out;
  ExpectUnchangedSince(before);

  // Nor do claims end at a NUL byte.
  const std::string claims = std::string(R"({"iss":"https://id.example/realms/r1"})") + '\0' + "garbage";
  // The claims are 38 bytes of valid JSON followed by the NUL, hence column 39 in the error. A
  // parser that stopped at the NUL would accept them and find realm r1. The lambda copies claims,
  // so the handler owns its text.
  idp_.Route("POST", IdentityProvider::TokenPath("r1"),
             [claims](const idp::Received&) { return idp::TokenReply(idp::MakeToken(claims)); });
  r = box_.Run({"context", "login", "--json"}, kPlaintext);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find(ErrorLine("failed to read the access token: could not decode token claims: parse error at line "
                                 "1, column 39: unexpected U+0000 after the value")),
            std::string::npos)
      << r.out;
  ExpectUnchangedSince(before);
}

// The cases go backwards through the login: account lookup, token poll, device request, discovery,
// settings, active context. A fake left failing by one case therefore does not disturb the next,
// which stops at an earlier stage. Keep this order when adding a case.
TEST_F(Login, FailuresSaveNothing) {
  const std::string before = Sandbox::ReadFile(box_.ConfigFile());
  const std::string head = "Logging into current cluster context...\n";
  const std::string waiting = "Using a secure browser, open the link to complete login: \n" + idp_.ServerURL("r1") +
                              "/device?user_code=ABCD-EFGH\n\nWaiting for login completion... ";

  // The grant succeeds here, so a valid token is at hand, but it must still not be saved when the
  // realm has no account.
  fake_.Reply("AccountGet", Accounts({}));
  ExpectFailure(box_.Run({"context", "login"}, kPlaintext),
                head + waiting + ErrorLine("no account listed for realm r1. Please contact ZUQ Support"));

  // Replaces the empty reply set above. The gRPC code and text are passed on to the user in the
  // error line.
  fake_.Fail("AccountGet", grpc::Status(grpc::StatusCode::PERMISSION_DENIED, "not yours"));
  ExpectFailure(box_.Run({"context", "login"}, kPlaintext),
                head + waiting +
                    ErrorLine("unable to connect to iam service for account information: rpc error: code = "
                              "PermissionDenied desc = not yours"));

  idp_.Enqueue("POST", IdentityProvider::TokenPath("r1"),
               idp::ErrorReply(400, "expired_token", "The device code has expired"));
  ExpectFailure(box_.Run({"context", "login"}, kPlaintext),
                head + waiting +
                    ErrorLine("failed to login via device grant flow : failed to compelete login : auth server "
                              "responded with error : expired_token - The device code has expired"));

  // The device reply is one whole JSON value: a NUL byte ends nothing.
  idp::Reply device = idp::DeviceReply("device-1", "ABCD-EFGH", idp_.ServerURL("r1"), 1);
  // The NUL is built as a string of length one, because a "\0" literal would be taken as an empty
  // C string and add nothing.
  device.body += std::string(1, '\0') + "garbage";
  idp_.Enqueue("POST", IdentityProvider::DevicePath("r1"), device);
  RunResult nul = box_.Run({"context", "login"}, kPlaintext);
  EXPECT_EQ(nul.status, 1);
  EXPECT_NE(nul.out.find(": unexpected U+0000 after the value\n"), std::string::npos) << nul.out;
  // The reply has to be rejected as a whole before the link is shown, so the user is not sent to a
  // login that cannot finish.
  EXPECT_EQ(nul.out.find("Waiting for login completion"), std::string::npos) << nul.out;

  idp_.Enqueue("POST", IdentityProvider::DevicePath("r1"), idp::RefusalPage());
  ExpectFailure(box_.Run({"context", "login"}, kPlaintext),
                head + ErrorLine("failed to login via device grant flow : failed to initiate login request : "
                                 "keycloak client not configured properly -  client unable to initiate device grant"));

  idp_.Answer("GET", IdentityProvider::WellKnownPath("r1"), idp::Reply{404, "text/plain", "Realm does not exist"});
  ExpectFailure(box_.Run({"context", "login"}, kPlaintext),
                head + ErrorLine("failed to login via device grant flow : failed to get cluster auth configurations : "
                                 "auth server responded with error : Realm does not exist"));

  // The settings are read before anything is printed.
  RunResult bad_env = box_.Run({"context", "login"}, With({{"TARNWICK_INSECURE", "yes"}}));
  EXPECT_EQ(bad_env.status, 1);
  // The output starts with the error line itself, which proves that the heading was not printed
  // first.
  EXPECT_EQ(bad_env.out.rfind(std::string(TARNWICK_BINARY) + ": ", 0), 0u) << bad_env.out;
  EXPECT_NE(bad_env.out.find("TARNWICK_INSECURE"), std::string::npos) << bad_env.out;
  ExpectUnchangedSince(before);

  // A sandbox without any context. The missing context is also reported before the heading.
  Sandbox empty;
  ExpectFailure(empty.Run({"context", "login"}, kPlaintext),
                ErrorLine("while getting active context context: no active context exists"));
}

// With TLS off, the token would cross the network in the clear unless the cluster is on this
// machine. The user should learn that before logging in, not afterwards.
TEST_F(Login, PlaintextToAnotherHostIsRefusedBeforeTheGrant) {
  // Creating a context also makes it the active one, so the logins below use "far" and not c1.
  ASSERT_EQ(box_.Run({"context", "create", "far", "cluster.example:443", idp_.ServerURL("r1"), "cli"}).status, 0);
  const std::string before = Sandbox::ReadFile(box_.ConfigFile());
  const std::string refusal =
      "Logging into current cluster context...\n" +
      ErrorLine(
          "failed to initialize IAM service client : refusing to send the access token unencrypted to "
          "\"cluster.example\": use TLS (unset TARNWICK_DISABLE_TLS)");
  ExpectFailure(box_.Run({"context", "login"}, kPlaintext), refusal);
  // Switching authentication off does not lift the refusal, since a login sends the token with the
  // lookup even then.
  ExpectFailure(
      box_.Run({"context", "login", "--direct"},
               With({{"TARNWICK_USER", "alice"}, {"TARNWICK_PASSWORD", "s3cret"}, {"TARNWICK_DISABLE_AUTH", "true"}})),
      refusal);
  // Not even discovery was requested, by these runs or by the two create commands before them.
  EXPECT_TRUE(idp_.Requests().empty());
  ExpectUnchangedSince(before);
}

// A hand-edited address that create would refuse: refused before the user
// is asked to log in, as the lookup's opening would refuse it.
TEST_F(Login, AddressCreateWouldRefuseFailsBeforeTheGrant) {
  std::string text = Sandbox::ReadFile(box_.ConfigFile());
  const std::string stored = fake_.Address();
  // A port 65536 too high, for example 105536 for 40000. Cut down to 16 bits it would be the
  // fake's real port again, so a parser that let it wrap would connect and the login would
  // succeed.
  const std::string wrapped = "127.0.0.1:" + std::to_string(fake_.Port() + 65536);
  // If the address were not in the file, find would return npos and replace would throw, so the
  // test cannot go on with an unedited file.
  text.replace(text.find(stored), stored.size(), wrapped);
  box_.WriteFile("config/tarnwick/config.yaml", text);
  ExpectFailure(box_.Run({"context", "login", "--direct"}, With({{"TARNWICK_USER", "alice"}, {"TARNWICK_PASSWORD", "s3cret"}})),
                "Logging into current cluster context...\n" +
                    ErrorLine("failed to initialize IAM service client : failed parsing api server url: invalid URL \"" +
                              wrapped + "\": invalid port \":" + std::to_string(fake_.Port() + 65536) + "\""));
  EXPECT_TRUE(idp_.Requests().empty());
  EXPECT_TRUE(fake_.Calls().empty());
  ExpectUnchangedSince(text);
}

// Replies whose head arrives but whose body stops short of what it
// announced, or goes on far too long.
TEST_F(Login, UnreadableBodies) {
  const std::string before = Sandbox::ReadFile(box_.ConfigFile());
  // U+2063, an invisible separator that is part of the expected message. It is spelled out in
  // bytes because it cannot be seen in an editor.
  const std::string sep = "\xE2\x81\xA3";
  // The 95 is the second argument given to Truncated in the cases below, the number of announced
  // bytes that do not arrive. Change both together.
  const std::string closed = "transfer closed with 95 bytes remaining to read";
  const std::string device = "failed to login via device grant flow : ";
  const std::string discovery = device + "failed to get cluster auth configurations : ";
  const std::string poll = device + "failed to compelete login : could not complete device auth : ";
  // One broken reply: the request that receives it, and the error message expected at the end of
  // the output.
  struct Case {
    std::string method, path;
    idp::Reply reply;
    std::string want;
  };
  const Case cases[] = {
      {"GET", IdentityProvider::WellKnownPath("r1"), idp::Truncated({404, "text/plain", "Realm"}, 95),
       discovery + "failed to read response body : " + closed},
      {"GET", IdentityProvider::WellKnownPath("r1"), idp::Truncated(idp::JsonReply(R"({"token_endpoint": "ht)"), 95),
       discovery + "fail to decode wellknown response from auth server: " + closed},
      {"POST", IdentityProvider::DevicePath("r1"), idp::Truncated(idp::JsonReply(R"({"device_code": "d"})"), 95),
       device + "failed to initiate login request : " + sep + "unable to read body: " + sep + closed},
      {"POST", IdentityProvider::TokenPath("r1"), idp::Truncated(idp::JsonReply(R"({"access_token": "ey)"), 95),
       poll + "fail to decode token response from auth server: " + closed},
      {"POST", IdentityProvider::TokenPath("r1"), idp::Truncated(idp::JsonReply(R"({"error": "auth)", 400), 95),
       poll + "fail to decode error response from auth server: " + closed},
      // A gigabyte of reply is not read past the cap.
      {"GET", IdentityProvider::WellKnownPath("r1"), idp::Padded({404, "text/plain", ""}, 1u << 30, 'x'),
       discovery + "failed to read response body : reply body larger than 4 MiB"},
  };
  for (const auto& c : cases) {
    // Queued for one request, so the steps before it in the same login get healthy replies and
    // nothing is left over for the next case.
    idp_.Enqueue(c.method, c.path, c.reply);
    // Memory stays far below what holding such a body would take.
    const std::string limit = testing::kShadowMemory ? "" : "ulimit -v 2097152 && ";
    // The shell sets the limit and then replaces itself with the program, which inherits it and
    // whose exit status is the one reported. The argument after the script becomes $0, so the
    // binary's path needs no quoting inside the script.
    RunResult r = box_.Run({"-c", limit + "exec \"$0\" context login --json", TARNWICK_BINARY},
                           RunOptions{.env = {{"TARNWICK_DISABLE_TLS", "true"}}, .binary = "/bin/sh"});
    EXPECT_EQ(r.status, 1) << c.want;
    const std::string line = ErrorLine(c.want);
    // Guards the subtraction below: with a shorter output the unsigned difference would wrap and
    // substr would throw. The end is compared because the token cases print the device JSON before
    // they fail.
    ASSERT_GE(r.out.size(), line.size()) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - line.size()), line);
  }
  ExpectUnchangedSince(before);
}

// Each grant holds to plain http only the endpoints it calls: the password
// grant never calls the device endpoint, the device grant calls both.
TEST_F(Login, PlainHttpRefusedOnlyForTheEndpointsTheGrantCalls) {
  const std::string remote_device = "http://idp.example/realms/r1/device";
  nlohmann::json doc = {{"device_authorization_endpoint", remote_device},
                        {"token_endpoint", idp_.URL() + IdentityProvider::TokenPath("r1")}};
  // A standing answer, since both runs below have to see the same document: a remote device
  // endpoint over plain http and a token endpoint on loopback.
  idp_.Answer("GET", IdentityProvider::WellKnownPath("r1"), idp::JsonReply(doc.dump()));
  ExpectSuccess(box_.Run({"context", "login", "--direct"},
                         With({{"TARNWICK_USER", "alice"}, {"TARNWICK_PASSWORD", "s3cret"}})),
                "Logging into current cluster context...\nLogin successful for context c1.\n");
  EXPECT_EQ(idp_.Requests(IdentityProvider::TokenPath("r1")).size(), 1u);

  const std::string before = Sandbox::ReadFile(box_.ConfigFile());
  ExpectFailure(box_.Run({"context", "login"}, kPlaintext),
                "Logging into current cluster context...\n" +
                    ErrorLine("failed to login via device grant flow : failed to get cluster auth configurations : "
                              "refusing to send credentials unencrypted to the device authorization endpoint \"" +
                              remote_device + "\": use https (plain http only to a loopback host)"));
  // The refusal comes while the discovery document is being checked, before any request to an
  // endpoint it names.
  EXPECT_EQ(idp_.Requests(IdentityProvider::DevicePath("r1")).size(), 0u);
  ExpectUnchangedSince(before);
}

TEST_F(Login, HugePollIntervalDoesNotBusyLoop) {
  // An interval two below the largest int64. The slow_down answer asks for a longer one, and RFC
  // 8628 adds 5 seconds, which would overflow. A sum that wrapped to a negative number would mean
  // no wait at all between polls.
  idp_.Answer("POST", IdentityProvider::DevicePath("r1"),
              idp::DeviceReply("device-1", "ABCD-EFGH", idp_.ServerURL("r1"), std::numeric_limits<int64_t>::max() - 2));
  idp_.Enqueue("POST", IdentityProvider::TokenPath("r1"), idp::ErrorReply(400, "slow_down", ""));
  RunResult r = box_.Run({"context", "login"},
                         RunOptions{.env = {{"TARNWICK_DISABLE_TLS", "true"}}, .timeout = std::chrono::seconds(3)});
  // Timing out is the success here: the program must still be waiting after three seconds, having
  // polled once.
  EXPECT_TRUE(r.timed_out) << r.out;
  EXPECT_EQ(idp_.Requests(IdentityProvider::TokenPath("r1")).size(), 1u);
}

// A loopback proxy stands in for the network: whatever would leave this
// machine reaches it.
TEST_F(Login, CredentialsStayOffTheNetwork) {
  IdentityProvider network;
  ASSERT_TRUE(network.Serving());
  // The two no_proxy spellings are listed without a value, so that an exemption in the environment
  // of the test run does not keep requests away from the proxy.
  const RunOptions proxied = With({{"http_proxy", network.URL()},
                                   {"NO_PROXY", std::nullopt},
                                   {"no_proxy", std::nullopt},
                                   {"TARNWICK_USER", "alice"},
                                   {"TARNWICK_PASSWORD", "s3cret"}});
  const std::string before = Sandbox::ReadFile(box_.ConfigFile());
  const std::string remote = "http://idp.example/realms/r1/token";
  const std::string head = "Logging into current cluster context...\n";

  nlohmann::json doc = {{"device_authorization_endpoint", idp_.URL() + IdentityProvider::DevicePath("r1")},
                        {"token_endpoint", remote}};
  // Queued, so the later runs get the provider's usual document again. Discovery is on loopback,
  // and just the token endpoint it names is remote.
  idp_.Enqueue("GET", IdentityProvider::WellKnownPath("r1"), idp::JsonReply(doc.dump()));
  ExpectFailure(box_.Run({"context", "login", "--direct"}, proxied),
                head + ErrorLine("failed to login via direct grant flow : failed to get cluster auth configurations : "
                                 "refusing to send credentials unencrypted to the token endpoint \"" +
                                 remote + "\": use https (plain http only to a loopback host)"));

  // A 307 keeps the method and the body, so following it would send the password on to the other
  // host.
  idp_.Enqueue("POST", IdentityProvider::TokenPath("r1"), idp::Redirect(307, remote));
  ExpectFailure(box_.Run({"context", "login", "--direct"}, proxied),
                head + ErrorLine("failed to login via direct grant flow : failed to login direct grant : could not get "
                                 "token from auth server : failed to connect to device auth server: Post \"" +
                                 idp_.URL() + IdentityProvider::TokenPath("r1") + "\": refusing the redirect to \"" +
                                 remote + "\": credentials may not go to another host"));
  // Covers both runs: neither the remote token endpoint nor the redirect target was contacted.
  EXPECT_TRUE(network.Requests().empty());
  ExpectUnchangedSince(before);

  // The proxy does see what may go: a discovery request sent on elsewhere.
  idp_.Enqueue("GET", IdentityProvider::WellKnownPath("r1"), idp::Redirect(302, "http://idp.example/wk"));
  EXPECT_EQ(box_.Run({"context", "login", "--direct"}, proxied).status, 1);
  // This also shows that the proxy setting works. Without it, the empty list above could just mean
  // that the proxy was never in use.
  EXPECT_EQ(network.Requests().size(), 1u);
}

TEST_F(Login, LaterLoginsKeepTheStoredSettings) {
  ASSERT_EQ(box_.Run({"context", "login", "--json"}, kPlaintext).status, 0);
  // The context's server URL no longer matters once the settings exist.
  std::string text = Sandbox::ReadFile(box_.ConfigFile());
  // The stored server URL is replaced by one where nothing is expected to listen, so a login that
  // still used it for discovery would fail.
  const std::string url = idp_.ServerURL("r1");
  const size_t at = text.find("oidcServerURL: " + url);
  ASSERT_NE(at, std::string::npos) << text;
  text.replace(at, std::string("oidcServerURL: ").size() + url.size(), "oidcServerURL: http://127.0.0.1:1/gone");
  box_.WriteFile("config/tarnwick/config.yaml", text);
  RunResult again = box_.Run({"context", "login", "--json"}, kPlaintext);
  EXPECT_EQ(again.status, 0) << again.out;
  // One discovery per login. The endpoints are fetched anew each time, but from the stored
  // well-known address.
  EXPECT_EQ(idp_.Requests(IdentityProvider::WellKnownPath("r1")).size(), 2u);

  // Hand-written overrides win, with a warning per value in text mode.
  idp_.ServeRealm("r2");
  text = Sandbox::ReadFile(box_.ConfigFile());
  const size_t overrides = text.find("overrides: null");
  ASSERT_NE(overrides, std::string::npos) << text;
  // The eight spaces put both keys below "overrides" in the YAML. A change to the file's
  // indentation has to be followed here.
  text.replace(overrides, std::string("overrides: null").size(),
               "overrides:\n        oidc_client_id: other-cli\n        oidc_well_known_endpoint: " +
                   idp_.ServerURL("r2") + "/.well-known/openid-configuration");
  box_.WriteFile("config/tarnwick/config.yaml", text);
  RunResult r = box_.Run({"context", "login"}, kPlaintext);
  EXPECT_EQ(r.status, 0) << r.out;
  const std::string warn = "WARN: detected manual override for oidc auth configurations \n";
  // Two overridden values, so the warning is expected twice, after the heading.
  EXPECT_EQ(r.out.rfind("Logging into current cluster context...\n" + warn + warn, 0), 0u) << r.out;
  auto device = idp_.Requests(IdentityProvider::DevicePath("r2"));
  ASSERT_EQ(device.size(), 1u);
  EXPECT_EQ(device[0].form.at("client_id"), "other-cli");
  // ... and the overrides are saved back as they were.
  SavedNode c = SavedContext(box_, "c1");
  EXPECT_EQ(c["auth"]["overrides"]["oidc_client_id"].as<std::string>(), "other-cli");
  // The override is used for the login but not copied over the stored client id, so removing it by
  // hand brings "cli" back. The realm does change, as it is read from the new token.
  EXPECT_EQ(c["auth"]["oidc_client_id"].as<std::string>(), "cli");
  EXPECT_EQ(c["realm"].as<std::string>(), "r2");
}

// Does not use the fixture, whose servers run without TLS. Here both servers use certificates from
// a CA made for the test, which the program has not been told to trust.
TEST(LoginTLS, CertificateChecksAndTheInsecureSwitch) {
  testing::TempDir dir;
  auto certs = fakecluster::MakeCertificates(dir.path());
  ASSERT_FALSE(certs.ca_pem.empty());
  // The two file names are those MakeCertificates is expected to have written to the directory, so
  // it must run first.
  IdentityProvider idp(idp::TlsFiles{dir.path() + "/server.pem", dir.path() + "/server.key"});
  ASSERT_TRUE(idp.Serving());
  idp.ServeRealm("r1");
  FakeCluster fake(certs.ServerTls());
  ASSERT_TRUE(fake.Serving());
  fake.Reply("AccountGet", Accounts({{"uuid-1", "main"}}));
  Sandbox box;
  ASSERT_EQ(box.Run({"context", "create", "c1", fake.Address(), idp.ServerURL("r1"), "cli"}).status, 0);
  const std::string before = Sandbox::ReadFile(box.ConfigFile());

  RunResult refused = box.Run({"context", "login"});
  EXPECT_EQ(refused.status, 1);
  const std::string prefix = "Logging into current cluster context...\n" + std::string(TARNWICK_BINARY) +
                             ": failed to login via device grant flow : failed to get cluster auth configurations : "
                             "failed to connect to auth server: Get \"" + idp.ServerURL("r1");
  // The prefix ends inside the quoted URL, as the certificate error that follows is not fixed by
  // the test.
  EXPECT_EQ(refused.out.rfind(prefix, 0), 0u) << refused.out;
  EXPECT_EQ(Sandbox::ReadFile(box.ConfigFile()), before);

  // The switch has to cover both connections: the provider's, to get the token, and the cluster's,
  // without which no current account could be saved.
  RunResult r = box.Run({"context", "login"}, {.env = {{"TARNWICK_INSECURE", "true"}}});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.rfind("WARN: insecure skip verify server certs/host...\nLogging into current cluster context...\n", 0),
            0u)
      << r.out;
  EXPECT_EQ(SavedContext(box, "c1")["currentaccountid"].as<std::string>(), "uuid-1");
  // JSON output keeps the warning out.
  r = box.Run({"context", "login", "--json"}, {.env = {{"TARNWICK_INSECURE", "true"}}});
  EXPECT_EQ(r.status, 0) << r.out;
  // Starting with the brace proves that neither the warning nor the heading came before the JSON.
  EXPECT_EQ(r.out.rfind("{\n", 0), 0u) << r.out;
}

TEST_F(Login, Logout) {
  // Logging out without credentials is not an error: it is mentioned, and the exit status stays 0.
  ExpectSuccess(box_.Run({"context", "logout"}), "No credentials for context c1\n.Logout successful for context c1.\n");
  ASSERT_EQ(box_.Run({"context", "login", "--json"}, kPlaintext).status, 0);
  // Makes c2 active, so the next logout reaches c1 by its name alone.
  ASSERT_EQ(box_.Run({"context", "create", "c2", "h2", "https://id/realms/x", "cli"}).status, 0);

  // By name, while another context is active.
  ExpectSuccess(box_.Run({"context", "logout", "c1"}), "Logout successful for context c1.\n");
  SavedNode c = SavedContext(box_, "c1");
  EXPECT_TRUE(c["auth"]["credentials"].IsMap());
  // Logout empties the token but keeps the credentials mapping, the realm and the accounts.
  EXPECT_EQ(c["auth"]["credentials"]["token"].as<std::string>(), "");
  EXPECT_EQ(c["realm"].as<std::string>(), "r1");
  EXPECT_EQ(c["accounts"].size(), 2u);

  ExpectFailure(box_.Run({"context", "logout", "c1", "c2"}), ErrorLine("too many arguments"));
  ExpectFailure(box_.Run({"context", "logout", "nope"}), ErrorLine("context: nope does not exist"));
  // Deleting the active context does not make the remaining c1 active, so a logout without a name
  // has nothing to work on.
  ASSERT_EQ(box_.Run({"context", "delete", "c2"}).status, 0);
  ExpectFailure(box_.Run({"context", "logout"}), ErrorLine("no active context exists"));
}

}  // namespace
}  // namespace tarnwick::contexts_test
