// Real archives for tests, made with the same bundled `7z` the installer extracts with.
#pragma once

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>

namespace fetchwell::testing {

// Relative path inside the archive → file content.
using ArchiveFiles = std::map<std::string, std::string>;

// Writes an archive of `kind` ("7z" or "zip") holding `files` to `archive`, whatever its name;
// the files named in `executables` are stored as executable.
void make_archive(const std::filesystem::path& archive, std::string_view kind,
                  const ArchiveFiles& files, const std::set<std::string>& executables = {});

// Bytes that do not compress, so an archive holding them is about as large.
std::string random_bytes(std::size_t size, unsigned seed);

// A 7z archive cut short after its signature: the tool reports it damaged with exit code 2.
void make_damaged_archive(const std::filesystem::path& archive);

}  // namespace fetchwell::testing
