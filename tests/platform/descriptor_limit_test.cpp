#include "platform/descriptor_limit.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include "support/scoped_descriptor_limit.h"

namespace fetchwell {
namespace {

TEST(DescriptorLimit, TheSoftLimitRisesToTheHardOne) {
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  if (before.rlim_max <= 256) GTEST_SKIP() << "the hard limit leaves nothing to raise";
  testing::ScopedDescriptorLimit low(256);

  auto raised = raise_descriptor_limit();

  ASSERT_TRUE(raised) << raised.error();
  rlimit after{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &after), 0);
  EXPECT_EQ(after.rlim_max, before.rlim_max);
  EXPECT_EQ(after.rlim_cur, before.rlim_max == RLIM_INFINITY ? 10240 : before.rlim_max);
  EXPECT_EQ(raised.value(), after.rlim_cur);
}

}  // namespace
}  // namespace fetchwell
