// Gzip streams in tests: decompressing one, and text that is worth compressing.
#pragma once

#include <cstddef>
#include <string>

namespace fetchwell::testing {

// Decompresses one whole gzip stream, failing the current test if it is not exactly that.
std::string gunzip(const std::string& compressed);

// `size` bytes of text that compresses, with a sprinkle of bytes that do not.
std::string compressible_bytes(std::size_t size);

}  // namespace fetchwell::testing
