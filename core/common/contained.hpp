// One file's work run so that whatever it throws stays a failure of that file: a photo that
// needs more memory than there is ends its own work, never the program.
#pragma once

#include "core/common/result.hpp"

#include <exception>
#include <new>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

namespace common {

/// What `work` gives, or the failure it threw as an error: `Errc::too_large` for an allocation
/// that failed (or a size no container takes), `Errc::internal` with its text for anything else.
template <class Work> auto contained(Work&& work) noexcept -> Result<std::invoke_result_t<Work>> {
    using Value = std::invoke_result_t<Work>;
    try {
        if constexpr (std::is_void_v<Value>) {
            std::forward<Work>(work)();
            return {};
        } else {
            return std::forward<Work>(work)();
        }
    } catch (const std::bad_alloc&) {
        return std::unexpected(Error{Errc::too_large, "not enough memory to work on this file"});
    } catch (const std::length_error&) {
        return std::unexpected(Error{Errc::too_large, "not enough memory to work on this file"});
    } catch (const std::exception& failure) {
        return std::unexpected(Error{Errc::internal, failure.what()});
    } catch (...) {
        return std::unexpected(Error{Errc::internal, "unexpected failure"});
    }
}

} // namespace common
