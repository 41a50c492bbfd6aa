// What the bug report falls back on when it cannot be sent from the application: here, the
// encoding of a "mailto:" link's subject and body.
#pragma once

#include <string>
#include <string_view>

namespace server::report_fallback {

/// `text`'s UTF-8 bytes percent-encoded ("%0D", upper-case digits) except the unreserved
/// characters A–Z, a–z, 0–9, "-", ".", "_" and "~". Never fails.
std::string mailto_encode(std::string_view text);

} // namespace server::report_fallback
