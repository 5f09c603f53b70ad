#include "core/events.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace fetchwell {
namespace {

TEST(InstallStatePayloadTest, SerialisesCompactlyInFieldOrder) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    InstallStatePayload payload;
    const char* json;
  } cases[] = {
      {{InstallState::downloading, std::nullopt, 37.5, 73400320, std::nullopt, false},
       R"({"state":"Downloading","role":null,"progress":37.5,"total_bytes":73400320})"},
      {{InstallState::parsing, std::nullopt, std::nullopt, std::nullopt, std::nullopt, false},
       R"({"state":"Parsing","role":null,"progress":null,"total_bytes":null})"},
      {{InstallState::installing, "node_modules", 50.0, 100, std::nullopt, false},
       R"({"state":"Installing","role":"node_modules","progress":50.0,"total_bytes":100})"},
      {{InstallState::installing, "installer", 27.0, std::nullopt, std::nullopt, false},
       R"({"state":"Installing","role":"installer","progress":27.0,"total_bytes":null})"},
      {{InstallState::downloading, std::nullopt, nan, 0, std::nullopt, false},
       R"({"state":"Downloading","role":null,"progress":null,"total_bytes":0})"},
      {{InstallState::downloading, std::nullopt, inf, 0, std::nullopt, false},
       R"({"state":"Downloading","role":null,"progress":null,"total_bytes":0})"},
      {{InstallState::downloading, std::nullopt, 100.0 / 3.0, 18446744073709551615ull, std::nullopt,
        false},
       R"({"state":"Downloading","role":null,"progress":33.333333333333336,"total_bytes":18446744073709551615})"},
      {{InstallState::installing, "say \"hi\"\n", 0.0, 1, std::nullopt, false},
       R"({"state":"Installing","role":"say \"hi\"\n","progress":0.0,"total_bytes":1})"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_json(c.payload), c.json);
}

TEST(InstallResultTest, SerialisesSuccessAndFailureWithTheFailuresKind) {
  const struct {
    InstallResult result;
    const char* json;
  } cases[] = {
      {{false, std::nullopt, std::nullopt, std::nullopt},
       R"({"error":false,"message":null,"kind":null})"},
      {{true, "Download failed", FailureKind::damaged, std::nullopt},
       R"({"error":true,"message":"Download failed","kind":"damaged"})"},
      {{true, "not enough free space", FailureKind::no_space, 1500000},
       R"({"error":true,"message":"not enough free space","kind":"no_space","space_needed":1500000})"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_json(c.result), c.json);
}

TEST(InstallStatePayloadTest, ReadsBackWhatItWrote) {
  for (const InstallStatePayload& payload :
       {InstallStatePayload{InstallState::downloading, std::nullopt, 37.5, 73400320, std::nullopt,
                            false},
        InstallStatePayload{InstallState::installing, "node_modules", 50.0, 100, std::nullopt,
                            false},
        InstallStatePayload{InstallState::parsing, std::nullopt, std::nullopt, std::nullopt,
                            std::nullopt, false}}) {
    const auto read = state_payload_from_json(to_json(payload));
    ASSERT_TRUE(read) << to_json(payload);
    EXPECT_EQ(to_json(*read), to_json(payload));
  }
  for (const char* other : {R"({"state":"Waiting"})", R"({"role":"x"})", "[]", "not json"}) {
    EXPECT_EQ(state_payload_from_json(other), std::nullopt) << other;
  }
}

TEST(UpdateInstallStateTest, EmitsOneStateEventThroughTheSink) {
  std::vector<std::pair<std::string, std::string>> seen;
  EventSink sink = [&](std::string_view event, std::string payload) {
    seen.emplace_back(event, std::move(payload));
  };
  update_install_state(sink, InstallState::parsing);
  update_install_state(sink, InstallState::downloading, std::nullopt, 12.5, 800);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].first, "install_state_changed");
  EXPECT_EQ(seen[0].second,
            R"({"state":"Parsing","role":null,"progress":null,"total_bytes":null})");
  EXPECT_EQ(seen[1].second,
            R"({"state":"Downloading","role":null,"progress":12.5,"total_bytes":800})");
  update_install_state(EventSink{}, InstallState::parsing);  // no sink: dropped silently
}

}  // namespace
}  // namespace fetchwell
