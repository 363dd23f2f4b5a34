/*
 * Checks that errors gather context into a chain printed outermost first with colons between. It
 * also checks that the cancelled mark survives wrapping and that context passes a success through
 * untouched.
 */
#include "support/error.h"

#include <gtest/gtest.h>

namespace mv {
namespace {

TEST(ErrorTest, ChainJoinsMessagesOutermostFirst) {
  Result<int> r = fail("No such file or directory");
  r = context(std::move(r), "cannot read {}", "/x/settings.json");
  r = context(std::move(r), "Updating failed");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Updating failed: cannot read /x/settings.json: No such file or directory");
  EXPECT_FALSE(r.error().is_cancelled());
}

TEST(ErrorTest, CancellationSurvivesAnyDepthOfContext) {
  Error e = Error::cancelled();
  EXPECT_EQ(e.text(), "cancelled");
  // Each wrap adds a prefix and keeps the inner error's cancelled mark.
  Error wrapped = e.wrap("cannot read a").wrap("cannot install b").wrap("c");
  EXPECT_TRUE(wrapped.is_cancelled());
  EXPECT_EQ(wrapped.text(), "c: cannot install b: cannot read a: cancelled");
}

TEST(ErrorTest, ContextPassesSuccessThrough) {
  Result<int> r = 5;
  auto out = context(std::move(r), "never shown {}", 1);
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, 5);
}

}  // namespace
}  // namespace mv
