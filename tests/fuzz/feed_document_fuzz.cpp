// Fuzz target: arbitrary bytes take the road of a feed body after it arrives (decoding, the
// document reader, the normalisation). Every input must end in a value or an error; a crash, a
// hang, a sanitizer report or a broken invariant is a finding.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/utf8.h"
#include "feed/feed.h"
#include "feed/feed_document.h"
#include "feed/text_decoding.h"

namespace {

constexpr std::string_view kCharsets[] = {
    "text/yaml; charset=utf-16be", "text/yaml; charset=iso-8859-1", "text/yaml; charset=shift_jis",
    "text/yaml; charset=iso-2022-jp", "text/yaml; charset=gbk"};

void check(bool invariant) {
  if (!invariant) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // Every decoder must hand the reader valid UTF-8, whatever it was given.
  for (const auto content_type : kCharsets) {
    check(fetchwell::is_valid_utf8(fetchwell::decode_text(bytes, content_type)));
  }
  const std::string text = fetchwell::decode_text(bytes, "text/yaml");
  check(fetchwell::is_valid_utf8(text));

  auto document = fetchwell::parse_config_document(text);
  if (!document.ok()) {
    check(!document.error().empty());
    return 0;
  }
  check(!document.value().files.empty());
  const std::size_t listed = document.value().componments.size();
  auto config = fetchwell::normalise_config(std::move(document.value()),
                                            "https://cdn.example.com/config/mac/x/latest-mac.yml");
  if (config.ok()) {
    check(config.value().componments.size() == listed + 1);
    check(config.value().componments.back().role == fetchwell::kInstallerRole);
  }
  return 0;
}
