// The page files compiled into the program: a read-only table from request path to the file's
// Brotli-compressed bytes and its content type, generated at build time from the page build.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"

namespace fetchwell::shell {

struct Asset {
  std::string_view path;  // request path with a leading slash, e.g. "/index.html"
  std::string_view content_type;
  std::size_t size = 0;  // bytes after decompression
  std::span<const unsigned char> brotli;
};

// Entries sorted by path (the generator writes them so).
using AssetTable = std::span<const Asset>;

// The entry for exactly `path`, or nothing.
const Asset* find_asset(AssetTable table, std::string_view path);

// A request path with its %XX escapes decoded; nothing when an escape is malformed or decodes
// to a NUL byte.
std::optional<std::string> decode_request_path(std::string_view raw);

// The file's original bytes.
Result<std::string> decompress(const Asset& asset);

}  // namespace fetchwell::shell
