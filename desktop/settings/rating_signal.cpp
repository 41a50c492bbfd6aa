// The rating answer's check, its signal body and its background send.
#include "desktop/settings/rating_signal.hpp"

#include "core/applog/applog.hpp"
#include "core/common/text.hpp"
#include "desktop/server/request_readers.hpp"
#include "desktop/settings/outbound_gate.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <thread>
#include <variant>

namespace server {

// The trimmed text must equal one of the listed answers exactly: " 5 " passes as "5", while "6",
// "05" and "Never" give nothing.
std::optional<Payload> payload(std::string_view rating, std::optional<std::string_view> lang) {
    const std::string_view answer = common::trim_unicode(rating);
    bool valid = false;
    for (std::string_view known : {"1", "2", "3", "4", "5", "later", "never"})
        valid = valid || answer == known;
    if (!valid) return std::nullopt;
    // An ordered object, because a plain nlohmann::json would sort the keys and "ev" would no
    // longer come first.
    nlohmann::ordered_json body;
    body["ev"] = "app_rating";
    body["rating"] = answer;
    body["ver"] = WRENLO_VERSION;
    body["os"] = "linux";
    body["lang"] = language_code(lang);
    // The trimmed answer is a view into the caller's `rating`, so it is copied here; the payload
    // then outlives the request.
    return Payload{std::string(answer), body.dump()};
}

void send(Payload payload) {
    auto target = open();
    if (auto* skip = std::get_if<Skip>(&target)) {
        applog::durable("[rating-signal] " + payload.rating + " not sent: " + skip->text());
        return;
    }
    // The thread is detached and outlives this call, so it owns copies of the root and the
    // payload; capturing either by reference would dangle.
    std::thread([root = std::get<std::string>(target), payload = std::move(payload)] {
        auto client = signal_client(std::chrono::seconds(5));
        if (!client) return;
        auto sent = post_signal(*client, root, "/growth/e", payload.body);
        if (!sent)
            applog::durable("[rating-signal] " + payload.rating +
                            " failed: " + sent.error().message);
    }).detach();
}

Result<Response> handle_review_rating(ServerState&, const Request& request) {
    Read<nlohmann::json> body = read_json_body(request);
    if (!body) return body.error().response();
    JsonFields fields(*body);
    const std::string rating = fields.required_text("rating");
    const std::optional<std::string> lang = fields.text("lang");
    if (auto done = fields.finish(); !done) return done.error().response();
    auto signal = payload(rating, lang);
    if (!signal) return Response{.status = 400};
    // The result of the send never reaches the page: a gated or failed signal still answers 204,
    // and only a rating that `payload` refuses answers 400.
    send(std::move(*signal));
    return Response{.status = 204};
}

} // namespace server
