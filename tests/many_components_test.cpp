// A release of thousands of components, installed by the real program under the descriptor limit
// many machines still have (1,024): downloads and unpacking run on a few threads, and components
// waiting for their turn hold no descriptor.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "download/digest.h"
#include "support/archives.h"
#include "support/install_driver.h"
#include "support/release_host.h"
#include "support/test_support.h"

namespace fetchwell {
namespace {

namespace fs = std::filesystem;

// Under the sanitizers every thread and allocation costs many times more: a release still larger
// than the descriptor limit, but not ten times as large.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::size_t kComponents = 2000;
#else
constexpr std::size_t kComponents = 10000;
#endif

constexpr rlim_t kDescriptorLimit = 1024;
constexpr int kThreadCeiling = 64;

std::string md5_hex(const std::string& bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_md5(), nullptr);
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02x", digest[i]);
    hex += pair;
  }
  return hex;
}

std::string role_of(std::size_t i) {
  char role[16];
  std::snprintf(role, sizeof role, "c%05zu", i);
  return role;
}

// The number of threads the process `pid` has now; 0 once it is gone.
int threads_of(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("Threads:")) return std::stoi(line.substr(8));
  }
  return 0;
}

// Every log file under `home`, for a failure's message.
std::string logs_in(const fs::path& home) {
  std::string text;
  for (const auto& entry : fs::recursive_directory_iterator(home / ".local" / "state")) {
    if (entry.path().extension() == ".log") text += testing::read_file(entry.path());
  }
  return text;
}

TEST(ManyComponents, InstallUnderALowDescriptorLimitOnAFewThreads) {
  testing::ReleaseHost host;
  testing::TempDir work;
  testing::make_archive(work.path() / "app.zip", "zip",
                        {{"Orvella.app/Contents/Info.plist", "many plist"}});
  const std::string app = testing::read_file(work.path() / "app.zip");
  host.put("/many/app.zip", app);
  std::string feed = "version: 1.0.0\nfiles:\n  - url: app.zip\n    sha512: " +
                     calc_sha512(work.path() / "app.zip", true).value() +
                     "\n    size: " + std::to_string(app.size()) + "\ncomponments:\n";
  for (std::size_t i = 0; i < kComponents; ++i) {
    const std::string role = role_of(i);
    const std::string archive = testing::stored_zip(role, "component " + role);
    host.put("/many/" + role + ".zip", archive);
    feed += "  - role: " + role + "\n    version: 1.0.0\n    url: " + role +
            ".zip\n    md5: " + md5_hex(archive) + "\n    size: " + std::to_string(archive.size()) +
            "\n";
  }
  host.put("/many/latest-mac.yml", feed);
  testing::TempDir home;
  testing::DriverOptions options;
  options.descriptor_limit = kDescriptorLimit;

  const pid_t driver =
      testing::start_driver(home.path(), host.url("/many/latest-mac.yml"), options);
  int peak_threads = 0;
  int status = 0;
  while (::waitpid(driver, &status, WNOHANG) == 0) {
    peak_threads = std::max(peak_threads, threads_of(driver));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }

  const auto places = testing::driver_places(home.path());
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "the driver ended with " << status << "; its log:\n"
      << logs_in(home.path());
  RecordProperty("peak_threads", peak_threads);
  EXPECT_LT(peak_threads, kThreadCeiling);
  EXPECT_GT(peak_threads, 1) << "the sampling saw the installation at work";
  EXPECT_EQ(testing::read_file(places.bundle / "Contents" / "Info.plist"), "many plist");
  const auto registry = nlohmann::json::parse(testing::read_file(places.registry));
  EXPECT_EQ(registry.size(), kComponents);
  std::size_t installed = 0;
  for (const auto& entry : fs::directory_iterator(places.components)) {
    const std::string name = entry.path().filename().string();
    EXPECT_EQ(testing::read_file(entry.path()), "component " + name);
    ++installed;
  }
  EXPECT_EQ(installed, kComponents) << "and nothing else is left there";
}

}  // namespace
}  // namespace fetchwell
