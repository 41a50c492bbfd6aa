// The hand-over of the Lightroom cloud sign-in redirect, which reaches the application as a
// deep link of its own scheme.
#pragma once

#include <string_view>

namespace lrcloud::oauth {

/// Offers a deep link to a waiting cloud sign-in. True when it was the sign-in's redirect and
/// the sign-in took it; false otherwise (the link is then handled as an ordinary deep link).
/// This build has no cloud sign-in, so no sign-in ever waits: always false. Never fails.
bool deliver_redirect(std::string_view url);

} // namespace lrcloud::oauth
