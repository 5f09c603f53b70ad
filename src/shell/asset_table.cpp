#include "shell/asset_table.h"

#include <brotli/decode.h>

#include <algorithm>

namespace fetchwell::shell {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

const Asset* find_asset(AssetTable table, std::string_view path) {
  auto it =
      std::lower_bound(table.begin(), table.end(), path,
                       [](const Asset& asset, std::string_view key) { return asset.path < key; });
  if (it == table.end() || it->path != path) return nullptr;
  return &*it;
}

std::optional<std::string> decode_request_path(std::string_view raw) {
  std::string path;
  path.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '%') {
      path += raw[i];
      continue;
    }
    if (i + 2 >= raw.size()) return std::nullopt;
    const int high = hex_value(raw[i + 1]);
    const int low = hex_value(raw[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    const char decoded = static_cast<char>(high * 16 + low);
    // A NUL would let "/index.html%00.png" look like a different file than it is.
    if (decoded == '\0') return std::nullopt;
    path += decoded;
    i += 2;
  }
  return path;
}

Result<std::string> decompress(const Asset& asset) {
  std::string out(asset.size, '\0');
  std::size_t decoded_size = out.size();
  const auto status =
      BrotliDecoderDecompress(asset.brotli.size(), asset.brotli.data(), &decoded_size,
                              reinterpret_cast<std::uint8_t*>(out.data()));
  if (status != BROTLI_DECODER_RESULT_SUCCESS || decoded_size != asset.size) {
    return fail("embedded file " + std::string(asset.path) + " is damaged");
  }
  return out;
}

}  // namespace fetchwell::shell
