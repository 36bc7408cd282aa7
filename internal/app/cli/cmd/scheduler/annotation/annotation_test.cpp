/*
 * Checks how annotation arguments are parsed and how the selection options become a single
 * resource filter. The first test covers the accepted forms and the error for a malformed pair;
 * the second covers each kind of selector in turn.
 */
#include "internal/app/cli/cmd/scheduler/annotation/annotation.h"

#include <gtest/gtest.h>

namespace tarnwick::cli::cmd::scheduler::annotation {
namespace {

TEST(Annotation, ParseKeysAndValues) {
  // A later duplicate wins, so a ends as 2; b and c= both give an empty value, and =v is kept
  // under the empty key.
  auto m = ParseAnnotationSlice({"a=1", "b", "c=", "=v", "a=2"});
  ASSERT_TRUE(m) << m.error().Text();
  EXPECT_EQ(*m, (Annotations{{"a", "2"}, {"b", ""}, {"c", ""}, {"", "v"}}));
  EXPECT_TRUE(ParseAnnotationSlice({})->empty());
  EXPECT_EQ(ParseAnnotationSlice({"ok", "a=b=c"}).error().Text(),
            "improper annotation value \"a=b=c\", should be of format \"key[=value]\"");
}

TEST(Annotation, FilterFromTheFirstOptionGiven) {
  // The id wins over the hostname given beside it.
  auto byID = getResourceAnnotationFilter(GetFilterOpts("r1", "h", "x=y"), true);
  ASSERT_TRUE(byID);
  EXPECT_EQ(byID->id().id(), "r1");
  EXPECT_FALSE(byID->has_hostname());

  auto byHost = getResourceAnnotationFilter(GetFilterOpts("", "node-a", ""), true);
  ASSERT_TRUE(byHost);
  EXPECT_EQ(byHost->hostname().hostname(), "node-a");

  auto byAnnotation = getResourceAnnotationFilter(GetFilterOpts("", "", "rack=a"), true);
  ASSERT_TRUE(byAnnotation);
  const auto& sel = byAnnotation->annotation_filter();
  EXPECT_EQ(sel.annotations().size(), 1u);
  EXPECT_EQ(sel.annotations().at("rack"), "a");
  EXPECT_TRUE(sel.wildcard());
  EXPECT_FALSE(sel.match_all());

  // A malformed pair in the annotation option fails with the same text as one in the argument
  // list.
  EXPECT_EQ(getResourceAnnotationFilter(FilterAnnotation{"a=b=c"}, false).error().Text(),
            "improper annotation value \"a=b=c\", should be of format \"key[=value]\"");
}

}  // namespace
}  // namespace tarnwick::cli::cmd::scheduler::annotation
