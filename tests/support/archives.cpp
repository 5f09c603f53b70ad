#include "support/archives.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <vector>

#include "install/extract.h"
#include "platform/process.h"
#include "support/test_support.h"

namespace fetchwell::testing {

namespace {

timespec timespec_of(std::filesystem::file_time_type time) {
  const auto since = std::chrono::file_clock::to_sys(time).time_since_epoch();
  const auto seconds = std::chrono::floor<std::chrono::seconds>(since);
  return {static_cast<time_t>(seconds.count()),
          static_cast<long>(std::chrono::nanoseconds(since - seconds).count())};
}

void set_file_times(const std::filesystem::path& path, std::filesystem::file_time_type modified,
                    std::filesystem::file_time_type accessed) {
  const timespec times[2] = {timespec_of(accessed), timespec_of(modified)};
  if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) {
    throw std::runtime_error("could not set the times of " + path.string());
  }
}

// Paths inside the archive, links first and deepest first.
std::vector<std::string> zip_order(const ArchiveFiles& files, const ArchiveLinks& links) {
  std::vector<std::string> order;
  for (const auto& [name, target] : links) order.push_back(name);
  // More slashes come first: "a/b/link" with two goes before "a/link" with one. The stable sort
  // keeps the given order among equals.
  std::stable_sort(order.begin(), order.end(), [](const std::string& a, const std::string& b) {
    return std::count(a.begin(), a.end(), '/') > std::count(b.begin(), b.end(), '/');
  });
  for (const auto& [name, content] : files) order.push_back(name);
  return order;
}

}  // namespace

void make_archive(const std::filesystem::path& archive, std::string_view kind,
                  const ArchiveFiles& files, const std::set<std::string>& executables,
                  const ArchiveLinks& links,
                  std::optional<std::filesystem::file_time_type> file_times,
                  std::optional<std::filesystem::file_time_type> access_time) {
  TempDir staging;
  for (const auto& [name, content] : files) {
    const auto path = staging.path() / name;
    std::filesystem::create_directories(path.parent_path());
    write_file(path, content);
    if (file_times) set_file_times(path, *file_times, access_time.value_or(*file_times));
    if (executables.count(name)) {
      std::filesystem::permissions(path, std::filesystem::perms::owner_exec,
                                   std::filesystem::perm_options::add);
    }
  }
  for (const auto& [name, target] : links) {
    const auto path = staging.path() / name;
    std::filesystem::create_directories(path.parent_path());
    std::filesystem::create_symlink(target, path);
  }
  auto tool = bundled_7z();
  if (!tool) throw std::runtime_error("no 7z beside the test program");
  // 7z adds an extension to a name without one, so the archive is made under a name of its own
  // kind and then moved; 7z expands the wildcard itself, storing paths relative to the staging
  // folder.
  TempDir work;
  Result<ProcessOutput> made = fail("not made");
  std::filesystem::path made_path;
  if (kind == "zip -y") {
    made_path = work.path() / "made.zip";
    std::vector<std::string> args = {"-c", "cd \"$1\" && shift && zip -q -y \"$@\"", "sh",
                                     staging.path().string(), made_path.string()};
    for (const auto& name : zip_order(files, links)) args.push_back(name);
    made = run_process("sh", args);
  } else if (kind == "zip store") {
    made_path = work.path() / "made.zip";
    made = run_process(tool->string(), {"a", "-snl", "-tzip", "-mx0", made_path.string(),
                                        (staging.path() / "*").string()});
  } else if (kind == "7z store") {
    // Stored, not compressed: quick to make however large, and as large as what it holds.
    made_path = work.path() / "made.7z";
    made = run_process(tool->string(), {"a", "-snl", "-t7z", "-mx0", made_path.string(),
                                        (staging.path() / "*").string()});
  } else if (kind == "7z slow") {
    // PPMd at its strongest: unpacking takes about as long as packing, some 2 MB a second.
    made_path = work.path() / "made.7z";
    made = run_process(tool->string(), {"a", "-snl", "-t7z", "-m0=PPMd", "-mx9", made_path.string(),
                                        (staging.path() / "*").string()});
  } else {
    made_path = work.path() / ("made." + std::string(kind));
    made = run_process(tool->string(), {"a", "-snl", "-t" + std::string(kind), made_path.string(),
                                        (staging.path() / "*").string()});
  }
  if (!made || made->exit_code != 0) {
    throw std::runtime_error("could not make " + archive.string());
  }
  std::filesystem::rename(made_path, archive);
}

namespace {

void put_le(std::string& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

}  // namespace

std::string stored_zip(const std::string& name, const std::string& content) {
  const auto crc = static_cast<std::uint32_t>(
      ::crc32(0, reinterpret_cast<const Bytef*>(content.data()), content.size()));
  const auto size = static_cast<std::uint32_t>(content.size());
  const auto name_size = static_cast<std::uint32_t>(name.size());
  constexpr std::uint32_t kDate = (1 << 5) | 1;  // 1980-01-01, the format's first day
  // What the local header and the central directory both say about the file.
  std::string common;
  put_le(common, 10, 2);  // version needed: 1.0
  put_le(common, 0, 2);   // flags
  put_le(common, 0, 2);   // stored
  put_le(common, 0, 2);   // time
  put_le(common, kDate, 2);
  put_le(common, crc, 4);
  put_le(common, size, 4);
  put_le(common, size, 4);
  put_le(common, name_size, 2);
  put_le(common, 0, 2);  // extra field

  std::string zip;
  put_le(zip, 0x04034b50, 4);
  zip += common + name + content;
  const auto directory_at = static_cast<std::uint32_t>(zip.size());
  put_le(zip, 0x02014b50, 4);
  put_le(zip, 0x031E, 2);  // made by: Unix, 3.0
  zip += common;
  put_le(zip, 0, 2);               // comment
  put_le(zip, 0, 2);               // disk
  put_le(zip, 0, 2);               // internal attributes
  put_le(zip, 0100644u << 16, 4);  // a plain file, rw-r--r--
  put_le(zip, 0, 4);               // the local header's offset
  zip += name;
  const auto directory_size = static_cast<std::uint32_t>(zip.size()) - directory_at;
  put_le(zip, 0x06054b50, 4);
  put_le(zip, 0, 2);  // this disk
  put_le(zip, 0, 2);  // the directory's disk
  put_le(zip, 1, 2);  // entries here
  put_le(zip, 1, 2);  // entries in all
  put_le(zip, directory_size, 4);
  put_le(zip, directory_at, 4);
  put_le(zip, 0, 2);  // comment
  return zip;
}

std::string random_bytes(std::size_t size, unsigned seed) {
  // The standard fixes this engine's sequence, so the same size and seed give the same bytes
  // everywhere.
  std::mt19937 engine(seed);
  std::string bytes(size, '\0');
  for (auto& byte : bytes) byte = static_cast<char>(engine() & 0xFF);
  return bytes;
}

void make_damaged_archive(const std::filesystem::path& archive) {
  TempDir work;
  const auto whole = work.path() / "whole.7z";
  make_archive(whole, "7z", {{"payload.txt", std::string(4096, 'x')}});
  // A 7z file opens with a header of 32 bytes, so 20 bytes end inside it.
  write_file(archive, read_file(whole).substr(0, 20));
}

void make_bad_checksum_archive(const std::filesystem::path& archive, const ArchiveFiles& files,
                               const ArchiveLinks& links) {
  std::string largest;
  for (const auto& [name, content] : files) {
    if (content.size() > largest.size()) largest = content;
  }
  if (largest.size() < 64) throw std::runtime_error("a damaged archive needs a file of 64 bytes");
  make_archive(archive, "zip -y", files, {}, links);
  std::string bytes = read_file(archive);
  // The content can be found only if zip stored it uncompressed, so callers need a largest file
  // that doesn't shrink, such as one from random_bytes.
  const auto at = bytes.find(largest.substr(0, 64));
  if (at == std::string::npos) throw std::runtime_error("zip compressed the file");
  // XOR with a non-zero value always changes the byte, here 0x00 to 0x5A. The length stays the
  // same, so the stored checksum is what no longer fits. Offset 32 lies within the 64 bytes just
  // matched.
  bytes[at + 32] = static_cast<char>(bytes[at + 32] ^ 0x5A);
  write_file(archive, bytes);
}

}  // namespace fetchwell::testing
