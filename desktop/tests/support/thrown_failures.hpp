// What one photo's work may throw in a worker that goes through many, with the skip reason and
// detail it must be recorded with.
#pragma once

#include <functional>
#include <new>
#include <stdexcept>

namespace test_support {

struct ThrownFailure {
    const char* name;
    std::function<void()> fail;
    const char* reason;
    const char* detail;
};

inline const ThrownFailure kThrownFailures[] = {
    {"memory ran out", [] { throw std::bad_alloc(); }, "too_large",
     "not enough memory to work on this file"},
    {"the decoder threw", [] { throw std::runtime_error("strip 7 runs past the file"); },
     "decode_error", "strip 7 runs past the file"},
};

} // namespace test_support
