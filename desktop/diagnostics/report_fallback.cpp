// The bug report's fall-back pieces: the mailto encoding of its subject and body.
#include "desktop/diagnostics/report_fallback.hpp"

#include "core/common/percent.hpp"

namespace server::report_fallback {

std::string mailto_encode(std::string_view text) {
    return common::percent_encoded(text);
}

} // namespace server::report_fallback
