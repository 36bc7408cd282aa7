/*
 * Prints, walks and checks messages nested to wire::kRecursionLimit on a thread with a small
 * stack, so that code recursing once per level would crash the test. The deep messages are built
 * on the normal stack, and only the calls under test run inside OnSmallStack; their results are
 * compared afterwards.
 */
#include <google/protobuf/unknown_field_set.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>
#include <string>

#include "iam.pb.h"
#include "pkg/api/v1/nest_test.h"
#include "pkg/api/v1/print_json.h"
#include "pkg/api/v1/text.h"
#include "pkg/api/v1/validate.h"
#include "pkg/api/v1/wire/wire.h"
#include "platform/json/json.h"

namespace tarnwick::api::v1 {
namespace {

namespace pb = google::protobuf;

// Runs fn on a thread whose stack holds far less than one frame per level
// of a message nested as deep as the wire allows: a walk that recursed
// would overflow it.
void OnSmallStack(const std::function<void()>& fn) {
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, 256 * 1024), 0);
  pthread_t t;
  auto run = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  // fn is passed by address and not copied, which holds because the thread is joined before this
  // function returns.
  ASSERT_EQ(pthread_create(&t, &attr, run, const_cast<std::function<void()>*>(&fn)), 0);
  pthread_join(t, nullptr);
  pthread_attr_destroy(&attr);
}

TEST(DeepMessages, WalksKeepTheirStackOnTheHeap) {
  PoliciesGetResponse m;
  nesting::AddNestedPolicy(&m, wire::kRecursionLimit);
  std::string text, json;
  Error valid, printed;
  bool utf8 = false;
  OnSmallStack([&] {
    text = String(m);
    // The empty indent keeps the output manageable: with real indentation, its size would grow
    // with the square of the depth.
    json::Writer w(json, "");
    printed = WriteMessageJSON(w, m);
    valid = Walk(&m, true, [](const pb::Message&) { return Error(); });
    utf8 = wire::CheckOutgoing(m).ok();
  });
  const std::string op = "conditions:{operator:{operator:\"Not\"";
  EXPECT_EQ(text.rfind("policies:{" + op + " operands:{operator:{operator:\"Not\" operands:{", 0), 0u);
  // Only the end of the text is sampled; at this depth it must be an unbroken run of closing
  // braces.
  EXPECT_EQ(text.substr(text.size() - 40), std::string(40, '}'));
  EXPECT_FALSE(printed);
  EXPECT_EQ(json.rfind("{\n\"policies\": [\n{\n\"conditions\": [\n{\n\"Type\": {\n\"Operator\": {\n"
                       "\"operator\": \"Not\",\n\"operands\": [\n{\n\"Type\": ",
                       0),
            0u);
  EXPECT_FALSE(valid);
  EXPECT_TRUE(utf8);
}

// Undeclared fields kept from decoding may nest too, as groups.
TEST(DeepMessages, UndeclaredGroupsInTheTextForm) {
  PoliciesGetResponse m;
  m.add_policies()->set_name("p");
  pb::UnknownFieldSet* u = m.GetReflection()->MutableUnknownFields(&m);
  u->AddVarint(20, 7);
  pb::UnknownFieldSet* g = u->AddGroup(21);
  g->AddFixed32(1, 255);
  g->AddGroup(2)->AddLengthDelimited(3, "x");
  // The wire type decides the form: the varint 7 prints in decimal, the fixed32 255 as 0xff, and a
  // group as a nested block.
  EXPECT_EQ(String(m), "policies:{name:\"p\"} 20:7 21:{1:0xff 2:{3:\"x\"}}");

  PoliciesGetResponse deep;
  g = deep.GetReflection()->MutableUnknownFields(&deep);
  for (int i = 0; i < wire::kRecursionLimit; ++i) g = g->AddGroup(1);
  std::string text;
  OnSmallStack([&] { text = String(deep); });
  // A level adds four characters, "1:{" on the way in and "}" on the way out.
  EXPECT_EQ(text.size(), 4u * wire::kRecursionLimit);
}

}  // namespace
}  // namespace tarnwick::api::v1
