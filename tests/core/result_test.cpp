#include "core/result.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace fetchwell {
namespace {

struct Named {
  std::string name;
};

// Every way of reaching the value of a result that holds an error ends the program with the
// error's text, instead of reading a value that is not there.
TEST(ResultDeathTest, AskingAnErrorForItsValueEndsTheProgramNamingTheError) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto failed = [] { return Result<Named>(fail("no such file: a.zip")); };
  const std::vector<std::pair<std::string, std::function<void()>>> reads = {
      {"value()",
       [&] {
         Result<Named> r = failed();
         static_cast<void>(r.value());
       }},
      {"const value()",
       [&] {
         const Result<Named> r = failed();
         static_cast<void>(r.value());
       }},
      {"moved value()", [&] { static_cast<void>(failed().value()); }},
      {"->",
       [&] {
         Result<Named> r = failed();
         static_cast<void>(r->name);
       }},
      {"const ->",
       [&] {
         const Result<Named> r = failed();
         static_cast<void>(r->name);
       }},
  };
  for (const auto& [label, read] : reads) {
    SCOPED_TRACE(label);
    EXPECT_DEATH(read(),
                 "the value of a failed result was asked for; its error: no such file: a\\.zip");
  }
}

}  // namespace
}  // namespace fetchwell
