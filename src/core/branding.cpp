#include "core/branding.h"

#include <cmath>
#include <nlohmann/json.hpp>

namespace fetchwell {

namespace {

using Json = nlohmann::ordered_json;

// The platform block the page reads.
constexpr std::string_view kPlatform = "mac";

// JavaScript's truthiness, which decides between the top level and the platform block.
bool truthy(const Json& value) {
  if (value.is_null()) return false;
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number()) {
    const double number = value.get<double>();
    return number != 0 && !std::isnan(number);
  }
  if (value.is_string()) return !value.get_ref<const std::string&>().empty();
  return true;  // objects and arrays, even empty ones
}

const Json* field(const Json& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(name);
  return found == object.end() ? nullptr : &*found;
}

// The page's readAppInfo: the top-level field when truthy, else the platform block's.
const Json* read_app_info(const Json& info, std::string_view name) {
  if (const Json* top = field(info, name); top && truthy(*top)) return top;
  if (const Json* block = field(info, kPlatform)) return field(*block, name);
  return nullptr;
}

Result<std::string> text(const Json& info, std::string_view name) {
  const Json* value = read_app_info(info, name);
  if (!value || !value->is_string() || value->get_ref<const std::string&>().empty()) {
    return fail("the branding names no `" + std::string(name) + "`");
  }
  return value->get<std::string>();
}

// An address of the tracking record, or nothing when it has none (the page then posts nothing).
std::string address(const Json* trace, std::string_view name) {
  const Json* value = trace ? field(*trace, name) : nullptr;
  return value && value->is_string() ? value->get<std::string>() : std::string();
}

}  // namespace

Result<Branding> read_branding(std::string_view app_info_json) {
  const Json info = Json::parse(app_info_json, nullptr, false);
  if (info.is_discarded() || !info.is_object()) {
    return fail("the branding is not a JSON object");
  }
  Branding branding;
  InstallArgs& args = branding.install;
  const std::pair<std::string_view, std::string*> fields[] = {
      {"name", &args.name},         {"appId", &args.app_id}, {"feedURL", &args.feed_url},
      {"business", &args.business}, {"app", &args.product},  {"brand", &args.brand}};
  for (const auto& [name, target] : fields) {
    auto value = text(info, name);
    if (!value) return value.failure();
    *target = std::move(value.value());
  }
  const Json* trace = read_app_info(info, "trace");
  branding.trace = {address(trace, "download"), address(trace, "install"),
                    address(trace, "success"), address(trace, "error")};
  if (const Json* extra = field(info, "extraInfo"); extra && truthy(*extra)) {
    branding.extra_info = extra->dump(-1, ' ', false, Json::error_handler_t::replace);
  }
  return branding;
}

}  // namespace fetchwell
