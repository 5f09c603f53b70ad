// Decompresses one whole gzip stream, failing the current test if it is not exactly that.
#pragma once

#include <string>

namespace fetchwell::testing {

std::string gunzip(const std::string& compressed);

}  // namespace fetchwell::testing
