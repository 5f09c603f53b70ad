// Real archives for tests, made with the same bundled `7z` the installer extracts with.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace fetchwell::testing {

// Relative path inside the archive → file content.
using ArchiveFiles = std::map<std::string, std::string>;

// Relative path inside the archive → the text of the symbolic link stored there.
using ArchiveLinks = std::map<std::string, std::string>;

// Writes an archive of `kind` holding `files` and `links` to `archive`, whatever its name; the
// files named in `executables` are stored as executable. Kinds: "7z" and "zip" are made by 7z
// (links stored as links), "7z store" too without compressing; "zip -y" is made by zip -y with the
// links first, deepest first, the way zip -r -y lays out a framework (Versions/Current before the
// links that pass through it); "zip store" is a zip made by 7z without compressing. With
// `file_times`, every file is stored with that modification time, and with that access time
// unless `access_time` gives another (zip -y and Info-ZIP's zip store it too).
void make_archive(const std::filesystem::path& archive, std::string_view kind,
                  const ArchiveFiles& files, const std::set<std::string>& executables = {},
                  const ArchiveLinks& links = {},
                  std::optional<std::filesystem::file_time_type> file_times = std::nullopt,
                  std::optional<std::filesystem::file_time_type> access_time = std::nullopt);

// A zip archive holding the one file `name` with `content`, stored uncompressed and made in
// memory: for releases of thousands of components, whose archives 7z would take minutes to make.
std::string stored_zip(const std::string& name, const std::string& content);

// Bytes that do not compress, so an archive holding them is about as large.
std::string random_bytes(std::size_t size, unsigned seed);

// How an archive is broken, in ways only unpacking finds out (its digest is taken afterwards).
enum class Damage {
  kNone,
  kTruncated,    // cut short after its signature: nothing unpacks
  kBadChecksum,  // one byte of a stored file changed: everything unpacks, "CRC Failed"
};

// A 7z archive cut short after its signature: the tool reports it damaged with exit code 2.
void make_damaged_archive(const std::filesystem::path& archive);

// `make_archive` of a zip holding `files` uncompressed, with one byte of the largest file changed
// in the archive: 7z unpacks every file and exits with code 2.
void make_bad_checksum_archive(const std::filesystem::path& archive, const ArchiveFiles& files,
                               const ArchiveLinks& links = {});

}  // namespace fetchwell::testing
