#include "platform/process_args.h"

#include <gtest/gtest.h>

namespace fetchwell {
namespace {

TEST(ProcessArgumentsTest, AreTheArgumentsThisProgramWasStartedWith) {
  const auto argv = ::testing::internal::GetArgvs();  // what main() received
  ASSERT_FALSE(argv.empty());
  EXPECT_EQ(process_arguments(), std::vector<std::string>(argv.begin() + 1, argv.end()));
}

}  // namespace
}  // namespace fetchwell
