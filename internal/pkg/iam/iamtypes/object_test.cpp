/*
 * Checks the text form of object addresses in both directions, along with the group collector and
 * the operator name lookup that sit beside it. Tables pair input text with the expected record or
 * with a failure that repeats the input, and a round trip prints records and parses them again.
 * Very long inputs and bytes that are not UTF-8 run through the same parser as ordinary ones.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/pkg/iam/iamtypes/iamtypes.h"

namespace tarnwick::iam::iamtypes {
namespace {

IamObject Obj(std::string realm, std::string account, std::string service, std::string path, std::string resource,
              std::vector<std::string> details = {}) {
  return IamObject{std::move(realm), std::move(account), std::move(service), std::move(path), std::move(resource),
                   std::move(details)};
}

TEST(ObjectString, PrintsFieldsJoinedByColons) {
  EXPECT_EQ(Obj("r1", "", "workflow", "wf1", "workflow", {"a", "b"}).ToString(), "zuq:r1::workflow:wf1:workflow:a:b");
  // The colon inside the account is printed as it is. The account group of the pattern accepts no
  // colon, so this text cannot be parsed back into the same record.
  EXPECT_EQ(Obj("r", "a:b", "s", "", "res").String(), "zuq:r:a:b:s::res");
}

TEST(ObjectString, ParsesGroups) {
  struct Case {
    std::string in;
    IamObject want;
  };
  const std::vector<Case> cases = {
      {"zuq:r1:acct:svc:my/path:res", Obj("r1", "acct", "svc", "my/path", "res")},
      {"zuq:r1::svc::res:d1:d2", Obj("r1", "", "svc", "", "res", {"d1", "d2"})},
      {"zuq:r1:a:svc:scheme://server:8080/x:res:d", Obj("r1", "a", "svc", "scheme://server:8080/x", "res", {"d"})},
      {"zuq:r:a:s:a:b://c:res", Obj("r", "a", "s", "a:b://c", "res")},
      {"zuq:r:a:s:p:q:res", Obj("r", "a", "s", "p", "q", {"res"})},
      // The pattern is not anchored at the end: the trailing digit is dropped.
      {"zuq:r1:a:svc:p:res1", Obj("r1", "a", "svc", "p", "res")},
      {"zuq:r:a:s:p:res:", Obj("r", "a", "s", "p", "res")},
      {"zuq:r:a:s:p:res:d1::d2", Obj("r", "a", "s", "p", "res", {"d1"})},
      {"zuq:r:a:s:p:res::d", Obj("r", "a", "s", "p", "res")},
      {"zuq:r_1-x:a:s:p:res", Obj("r_1-x", "a", "s", "p", "res")},
      {"zuq:r:my acct:s:a path:res:a detail", Obj("r", "my acct", "s", "a path", "res", {"a detail"})},
      {"zuq:r:a\nb:s:p:res", Obj("r", "a\nb", "s", "p", "res")},
      // The optional scheme part of the path is tried first.
      {"zuq:r:a:s:p:res://x:y", Obj("r", "a", "s", "p:res://x", "y")},
      {"zuq:r:a:s:p:res://x", Obj("r", "a", "s", "p", "res", {"//x"})},
      {"zuq:r:\xff\xfe:s:p:res:\x01", Obj("r", "\xff\xfe", "s", "p", "res", {"\x01"})},
  };
  for (const auto& c : cases) {
    auto got = ParseResourceObject(c.in);
    ASSERT_TRUE(got.ok()) << c.in << ": " << got.error().Text();
    EXPECT_EQ(*got, c.want) << c.in << " gave " << got->ToString();
  }
}

TEST(ObjectString, PrintThenParseGivesSameRecord) {
  const std::vector<IamObject> objs = {
      Obj("r1", "", "workflow", "wf1", "workflow", {"a", "b"}),
      Obj("realm-1", "acct", "account", "", "realm"),
      Obj("r", "a b", "svc", "https://host:443/p", "res", {"d 1", "x"}),
      Obj("R_9", "", "iam", "*", "policy"),
  };
  for (const auto& o : objs) {
    auto back = ParseResourceObject(o.ToString());
    ASSERT_TRUE(back.ok()) << o.ToString();
    EXPECT_EQ(*back, o) << o.ToString();
  }
}

TEST(ObjectString, MalformedFailsWithInput) {
  // The row with a NUL passes its length, 16, because the string constructor would otherwise stop
  // at the NUL and test only "zuq:r". The two rows of about a million characters show that long
  // text without a match ends in the ordinary error.
  const std::vector<std::string> bad = {
      "zuq:r.1:a:s:p:res",  // dot in realm
      "zuq:r:a:s3:p:res",   // digit in service
      "ZUQ:r:a:s:p:res",
      "x zuq:r:a:s:p:res",
      "zuq:r:a:s:p",
      "zuq::a:s:p:res",  // empty realm
      "zuq:r:a:s:a b://c:res",  // space in the scheme part of a path
      "",
      std::string("zuq:r\0:a:s:p:res", 16),
      "\x80\x81\xfe\xff",
      std::string(1 << 20, ':'),
      "zuq:" + std::string(1 << 20, 'r'),
  };
  for (const auto& in : bad) {
    auto got = ParseResourceObject(in);
    // Only the first 40 characters are printed on failure, which keeps the long rows out of the
    // test log.
    ASSERT_FALSE(got.ok()) << in.substr(0, 40);
    EXPECT_EQ(got.error().Text(), "unable to parse object: " + in);
  }
}

TEST(ObjectString, LongValidInputParses) {
  const std::string path(1 << 20, 'p');
  auto got = ParseResourceObject("zuq:r::s:" + path + ":res:d");
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->Path, path);
  EXPECT_EQ(got->Details, std::vector<std::string>{"d"});
}

TEST(ObjectString, RequestObjectParsedOnEveryCall) {
  Request req;
  req.Object = "zuq:r::s:p:res";
  auto first = req.GetStructuredObject();
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first->Path, "p");
  // If the first parse were kept in the request, the next call would still succeed with path "p".
  req.Object = "nope";
  auto second = req.GetStructuredObject();
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().Text(), "unable to parse object: nope");
}

TEST(NamedGroups, UnnamedAndUnmatchedGroups) {
  RE2 re("(?P<a>x)(y)?(?P<b>z)?");
  auto m = FindStringMatchesByParameter(re, "--xz");
  // The match starts at the x of "--xz". The group for y takes no part, yet it still adds an
  // entry, with an empty key since it has no name and empty text since it matched nothing.
  EXPECT_EQ(m, (std::map<std::string, std::string>{{"a", "x"}, {"", ""}, {"b", "z"}}));
  EXPECT_TRUE(FindStringMatchesByParameter(re, "none").empty());
}

TEST(Operators, NamesMapToNumbers) {
  EXPECT_EQ(ToOperator("Eq"), Operator::Eq);
  EXPECT_EQ(ToOperator("GreaterThanEqual"), Operator::GreaterThanEqual);
  EXPECT_EQ(ToOperator("Macro"), Operator::Macro);
  // Names must match exactly: a different case, a longer word or a trailing space gives Invalid.
  for (const char* name : {"eq", "Equal", "", "Macro "}) EXPECT_EQ(ToOperator(name), Operator::Invalid) << name;
}

}  // namespace
}  // namespace tarnwick::iam::iamtypes
