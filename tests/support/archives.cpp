#include "support/archives.h"

#include <random>
#include <stdexcept>

#include "extract.h"
#include "process.h"
#include "support/test_support.h"

namespace fetchwell::testing {

void make_archive(const std::filesystem::path& archive, std::string_view kind,
                  const ArchiveFiles& files, const std::set<std::string>& executables) {
  TempDir staging;
  for (const auto& [name, content] : files) {
    const auto path = staging.path() / name;
    std::filesystem::create_directories(path.parent_path());
    write_file(path, content);
    if (executables.count(name)) {
      std::filesystem::permissions(path, std::filesystem::perms::owner_exec,
                                   std::filesystem::perm_options::add);
    }
  }
  auto tool = bundled_7z();
  if (!tool) throw std::runtime_error("no 7z beside the test program");
  // 7z adds an extension to a name without one, so the archive is made under a name of its own
  // kind and then moved; 7z expands the wildcard itself, storing paths relative to the staging
  // folder.
  TempDir work;
  const auto made_path = work.path() / ("made." + std::string(kind));
  auto made = run_process(tool->string(), {"a", "-t" + std::string(kind), made_path.string(),
                                           (staging.path() / "*").string()});
  if (!made || made->exit_code != 0) {
    throw std::runtime_error("7z could not make " + archive.string());
  }
  std::filesystem::rename(made_path, archive);
}

std::string random_bytes(std::size_t size, unsigned seed) {
  std::mt19937 engine(seed);
  std::string bytes(size, '\0');
  for (auto& byte : bytes) byte = static_cast<char>(engine() & 0xFF);
  return bytes;
}

void make_damaged_archive(const std::filesystem::path& archive) {
  TempDir work;
  const auto whole = work.path() / "whole.7z";
  make_archive(whole, "7z", {{"payload.txt", std::string(4096, 'x')}});
  write_file(archive, read_file(whole).substr(0, 20));
}

}  // namespace fetchwell::testing
