#include "shell/content_type.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <utility>

namespace fetchwell::shell {

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 19> kTypes = {{
    {"html", "text/html"},       {"htm", "text/html"},     {"js", "text/javascript"},
    {"mjs", "text/javascript"},  {"css", "text/css"},      {"json", "application/json"},
    {"map", "application/json"}, {"svg", "image/svg+xml"}, {"png", "image/png"},
    {"jpg", "image/jpeg"},       {"jpeg", "image/jpeg"},   {"gif", "image/gif"},
    {"webp", "image/webp"},      {"ico", "image/x-icon"},  {"ttf", "font/ttf"},
    {"otf", "font/otf"},         {"woff", "font/woff"},    {"woff2", "font/woff2"},
    {"txt", "text/plain"},
}};

}  // namespace

std::string_view content_type_for(std::string_view path) {
  const auto slash = path.rfind('/');
  const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return "application/octet-stream";
  std::string extension(name.substr(dot + 1));
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const auto& [known, type] : kTypes) {
    if (known == extension) return type;
  }
  return "application/octet-stream";
}

}  // namespace fetchwell::shell
