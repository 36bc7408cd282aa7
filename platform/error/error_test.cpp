/*
 * Covers wraps that keep their chain, sentinel identity, a status code seen through a wrap, and
 * Result holding a value or an error.
 */
#include "platform/error/error.h"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

TEST(Error, WrapKeepsChain) {
  Error eof = Error::Sentinel("EOF");
  Error none;
  EXPECT_FALSE(none);
  EXPECT_TRUE(Error::Wrap(none, "while x").ok());

  Error e = Error::Wrap(Error::Wrap(eof, "reading"), "while loading", " : ");
  EXPECT_EQ(e.Text(), "while loading : reading: EOF");
  EXPECT_TRUE(e.Is(eof));
  // Same text but a new node, so it must not match.
  EXPECT_FALSE(e.Is(Error::Sentinel("EOF")));
  EXPECT_FALSE(e.RpcCode());

  Error rpc = Error::Wrap(Error::Rpc(1, "rpc error: code = Canceled desc = x"), "while listing");
  EXPECT_EQ(rpc.RpcCode(), 1);
}

TEST(Result, ValueOrError) {
  Result<int> a = 3;
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(*a, 3);
  EXPECT_FALSE(a.error());
  Result<int> b = Error("bad");
  EXPECT_FALSE(b.ok());
  EXPECT_EQ(b.error().Text(), "bad");
}

}  // namespace
}  // namespace tarnwick
