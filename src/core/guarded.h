// The one way from an exception to an error value, where a thread's or the page's edge must not
// be crossed by a throw.
#pragma once

#include <exception>
#include <string>
#include <string_view>

#include "core/result.h"

namespace fetchwell {

// Runs `body`; an exception escaping it (an unexpected fault) becomes the error
// "{what} failed: {reason}".
template <typename T, typename F>
Result<T> guarded(std::string_view what, F&& body) {
  try {
    return body();
  } catch (const std::exception& e) {
    return fail(std::string(what) + " failed: " + e.what());
  } catch (...) {
    return fail(std::string(what) + " failed");
  }
}

}  // namespace fetchwell
