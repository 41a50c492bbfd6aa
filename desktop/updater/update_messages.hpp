// What the user reads when an update could not be downloaded or installed.
#pragma once

#include <string>
#include <string_view>

namespace updater {

/// Whether `lower_text` (an error text in lower case) names a transfer that stopped midway
/// (a reset or closed connection, a cut body, a time-out).
bool update_transfer_was_interrupted(std::string_view lower_text);

/// The message for a failed download or installation, tested in this order on the lower-cased
/// `error_text`: another disk (in the language `lang_index`, 0 English … 5 Japanese), an
/// interrupted transfer, low disk space, anything else. The error is quoted as received.
std::string update_failure_message(std::string_view error_text, int lang_index);

} // namespace updater
