#include "shell/page_ops.h"

#include <cmath>

#include "core/identity.h"

namespace fetchwell::shell {

namespace {

using Json = nlohmann::json;

// A window larger than this is surely a page bug, and GTK misbehaves far beyond it.
constexpr double kMaxWindowSide = 16384;

// Arguments that are no object, a missing name, a name that is not text and an empty one all end
// in the same error; op serves only its wording.
Result<std::string> event_name(std::string_view op, const Json& args) {
  if (args.is_object()) {
    auto event = args.find("event");
    if (event != args.end() && event->is_string() && !event->get<std::string>().empty()) {
      return event->get<std::string>();
    }
  }
  return fail("invalid args for " + std::string(op) + ": `event` must be a non-empty text");
}

Result<int> window_side(const Json& args, const char* key) {
  if (args.is_object()) {
    auto value = args.find(key);
    if (value != args.end() && value->is_number()) {
      // Rounding comes before the range check: 0.5 becomes 1 and passes, 16384.5 becomes 16385 and
      // fails. The check must precede the cast, since converting a double that int cannot hold is
      // undefined.
      const double side = std::round(value->get<double>());
      if (std::isfinite(side) && side >= 1 && side <= kMaxWindowSide) return static_cast<int>(side);
    }
  }
  return fail(std::string("invalid args for window.setSize: `") + key +
              "` must be a number of logical pixels from 1 to 16384");
}

}  // namespace

PageOps::PageOps(WindowControl window, EventEmitter emit)
    : window_(std::move(window)), emit_(std::move(emit)) {}

Result<Json> PageOps::run(std::string_view name, const Json& args) {
  if (name == "event.listen" || name == "event.unlisten") {
    auto event = event_name(name, args);
    if (!event) return event.failure();
    if (name == "event.listen") {
      // A set keeps one entry per name, so one unlisten undoes repeated listens.
      listeners_.insert(std::move(event).value());
    } else {
      listeners_.erase(event.value());
    }
    return Json(nullptr);
  }
  if (name == "event.emit") {
    auto event = event_name(name, args);
    if (!event) return event.failure();
    Json payload = nullptr;
    // event_name has already proved args to be an object. Reading a missing key from const JSON is
    // undefined, hence the contains test; an absent payload goes out as null.
    if (args.contains("payload")) payload = args["payload"];
    if (emit_) emit_(event.value(), payload.dump(-1, ' ', false, Json::error_handler_t::replace));
    return Json(nullptr);
  }
  if (name == "window.setSize") {
    auto width = window_side(args, "width");
    if (!width) return width.failure();
    // Both sides are validated before the window is touched, so a bad height leaves the width
    // unapplied.
    auto height = window_side(args, "height");
    if (!height) return height.failure();
    if (window_.set_inner_size) window_.set_inner_size(width.value(), height.value());
    return Json(nullptr);
  }
  if (name == "window.show") {
    if (window_.show) window_.show();
    return Json(nullptr);
  }
  if (name == "window.close") {
    if (window_.close) window_.close();
    return Json(nullptr);
  }
  if (name == "app.getName") return Json(std::string(kProductName));
  if (name == "app.getVersion") return Json(std::string(kVersion));
  return fail("operation " + std::string(name) + " is not allowed");
}

bool PageOps::listening(std::string_view event) const { return listeners_.contains(event); }

void PageOps::forget_listeners() { listeners_.clear(); }

}  // namespace fetchwell::shell
