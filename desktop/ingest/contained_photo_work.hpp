// One photo's work in a worker that goes through many: whatever it throws, an allocation that
// failed included, ends that photo's work alone and is recorded with the source's skipped
// photos, never ending the program.
#pragma once

#include "core/common/contained.hpp"
#include "desktop/ingest/skip_log.hpp"

#include <string_view>
#include <type_traits>
#include <utility>

namespace server {

/// The skip reason of a photo's work that threw: "too_large" when memory ran out, else
/// "decode_error".
inline std::string_view failed_work_reason(const Error& failure) {
    return failure.code == Errc::too_large ? "too_large" : "decode_error";
}

/// `work` through `common::contained`; a failure is recorded as the photo's skip (its reason,
/// `kind` and `label`, the failure's text as detail) and given back.
template <class Work>
auto contained_photo_work(const ServerState& state, std::string_view catalog,
                          std::string_view lr_id, std::string_view kind, std::string_view label,
                          Work&& work) -> Result<std::invoke_result_t<Work>> {
    auto done = common::contained(std::forward<Work>(work));
    if (!done)
        record_skip_detail(state, catalog, lr_id, failed_work_reason(done.error()), kind, label,
                           done.error().message);
    return done;
}

} // namespace server
