/*
 * Grows one list through both Append overloads and checks the result at zero, one and three
 * entries.
 */
#include "platform/errlist/errlist.h"

#include <gtest/gtest.h>

namespace tarnwick::errlist {
namespace {

TEST(List, Texts) {
  List l;
  EXPECT_FALSE(l.ToError());
  // An empty error adds no entry, so the next append still gives the singular heading.
  l.Append(Error());
  EXPECT_TRUE(l.empty());

  l.Append("version: must be equal to v1 (current 'v2')");
  EXPECT_EQ(l.ToError().Text(), "1 error occurred:\n\t* version: must be equal to v1 (current 'v2')\n\n");

  l.Append(Error("jobs: at least one job is required (current 'map[]')"));
  l.Append("third");
  EXPECT_EQ(l.ToError().Text(),
            "3 errors occurred:\n"
            "\t* version: must be equal to v1 (current 'v2')\n"
            "\t* jobs: at least one job is required (current 'map[]')\n"
            "\t* third\n\n");
  EXPECT_EQ(l.size(), 3u);
}

}  // namespace
}  // namespace tarnwick::errlist
