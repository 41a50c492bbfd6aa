// The app-rating signal: the page's answer to the rating prompt, forwarded once to the
// statistics service through the outbound gate (POST "/review/rating").
#pragma once

#include "core/common/result.hpp"
#include "desktop/server/request.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace server {
class ServerState;

/// The signal of one answer: {"ev","rating","ver","os","lang"} in that order.
struct Payload {
    std::string rating;
    std::string body;
};

/// The signal for `rating` (trimmed: "1" to "5", "later" or "never") and the page's language
/// tag; nothing when the answer is not one of those.
std::optional<Payload> payload(std::string_view rating, std::optional<std::string_view> lang);

/// Applies the gate; a skip logs "[rating-signal] {rating} not sent: {reason}". Otherwise posts
/// the signal to "/growth/e" in the background (5 s); a failure logs "[rating-signal] {rating}
/// failed: {error}". Nothing is retried.
void send(Payload payload);

/// POST "/review/rating" {"rating", "lang"?}: 204 at once for a valid answer (sent in the
/// background), 400 with an empty body for any other answer; the JSON reader's rejections.
Result<Response> handle_review_rating(ServerState& state, const Request& request);

} // namespace server
