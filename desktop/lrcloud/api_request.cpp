// The request routine of the cloud client: token, headers, back-off, token renewal, and the
// mapping of every failure to an `ApiError`; and the readers of its answers.
#include "desktop/lrcloud/api.hpp"

#include "core/common/text.hpp"
#include "core/net/http_client.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <thread>

namespace server {
namespace {

using nlohmann::json;

constexpr auto CONNECT_TIMEOUT = std::chrono::seconds(15);

// A Retry-After value in seconds: visible ASCII (and blanks), an unsigned decimal with an
// optional "+"; a date or anything else counts as absent.
std::optional<std::uint64_t> retry_after_secs(std::optional<std::string_view> value) {
    if (!value) return std::nullopt;
    for (unsigned char c : *value)
        if (c != '\t' && (c < 0x20 || c > 0x7e)) return std::nullopt;
    auto text = common::trim_space_tab(*value);
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) {
            return c >= '0' && c <= '9';
        }))
        return std::nullopt;
    std::uint64_t secs = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), secs);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return secs;
}

// The part of an error body's field that counts: a number's text or a non-blank string.
std::optional<std::string> error_field(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    return read_text(&*it);
}

bool retried_status(long status) {
    return status == 429 || status == 500 || status == 502 || status == 503 || status == 504;
}

// One exchange on the wire: the answer, or the transport failure; `too_large` when the body
// passed the cap.
struct Exchange {
    Result<net::Answer> answer;
    bool too_large = false;
};

Exchange exchange(std::string_view method, const std::string& url, const std::string& token,
                  const std::string& client_id, const json* body, std::chrono::seconds timeout) {
    auto http = net::HttpClient::create(timeout);
    if (!http) return {std::unexpected(http.error())};
    net::Request request;
    request.method = std::string(method);
    request.url = url;
    request.authorization = "Bearer " + token;
    request.headers.push_back({"X-API-Key", client_id, false});
    request.connect_timeout = CONNECT_TIMEOUT;
    request.timeout = timeout;
    if (body) request.json = body->dump();
    if (method != "GET" || body) {
        // Album writes answer a few bytes; the cap still holds for them.
        auto sent = http->send(request);
        const bool too_large = sent && sent->body.size() > MAX_ANSWER_BYTES;
        return {std::move(sent), too_large};
    }
    // A GET is streamed so that an answer larger than the cap is stopped, not held.
    net::Answer answer;
    bool too_large = false;
    auto streamed = http->stream(
        request,
        [&](const net::Answer& head, std::optional<std::uint64_t>) {
            answer.status = head.status;
            answer.headers = head.headers;
            return net::BodyUse::read;
        },
        [&](std::string_view piece) {
            if (answer.body.size() + piece.size() > MAX_ANSWER_BYTES) {
                too_large = true;
                return false;
            }
            answer.body.append(piece);
            return true;
        });
    if (too_large) return {std::move(answer), true};
    if (!streamed) return {std::unexpected(streamed.error())};
    return {std::move(answer)};
}

} // namespace

Client Client::create(std::string base, std::string client_id,
                      std::shared_ptr<TokenSource> tokens) {
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    Client client;
    client.base_ = std::move(base);
    client.client_id_ = std::move(client_id);
    client.tokens_ = std::move(tokens);
    client.waiter_ = &wait;
    return client;
}

Client Client::with_retry_delays(std::vector<std::uint64_t> delays) const {
    Client copy = *this;
    copy.retry_delays_ = std::move(delays);
    return copy;
}

Client Client::with_waiter(Waiter waiter) const {
    Client copy = *this;
    copy.waiter_ = std::move(waiter);
    return copy;
}

ApiResult<std::string> Client::send_req(std::string_view method, const std::string& url,
                                        const json* body, std::chrono::seconds timeout,
                                        const CancelCheck& cancel) const {
    std::size_t attempt = 0;
    bool renewed = false;
    bool force = false;
    const auto back_off = [&](std::uint64_t ms) -> ApiResult<void> {
        ++attempt;
        return waiter_(cancel, ms);
    };
    for (;;) {
        if (cancel && cancel()) return api_fail(ApiError::of(ApiError::Kind::Cancelled));
        if (!tokens_) return api_fail(ApiError::of(ApiError::Kind::SignInRequired));
        auto token = tokens_->access_token(force);
        if (!token) return api_fail(token.error());
        force = false;
        auto sent = exchange(method, url, *token, client_id_, body, timeout);
        if (sent.too_large) return api_fail(ApiError::unexpected("answer too large"));
        if (!sent.answer) {
            if (is_transient_network(sent.answer.error()) && attempt < retry_delays_.size()) {
                if (auto waited = back_off(retry_delays_[attempt]); !waited) return api_fail(waited.error());
                continue;
            }
            return api_fail(ApiError::network(sent.answer.error().message));
        }
        auto& answer = *sent.answer;
        const auto status = answer.status;
        if (status >= 200 && status <= 299) return std::move(answer.body);
        const auto error = parse_error_body(answer.body);
        if (status == 403 && (error.code == "1002" ||
                              answer.body.find("ResourceExistsError") != std::string::npos))
            return api_fail(ApiError::of(ApiError::Kind::AlreadyExists));
        if (retried_status(status)) {
            if (attempt < retry_delays_.size()) {
                const auto secs = retry_after_secs(answer.header("retry-after"));
                const std::uint64_t ms =
                    secs ? std::min<std::uint64_t>(*secs, 60) * 1000 : retry_delays_[attempt];
                if (auto waited = back_off(ms); !waited) return api_fail(waited.error());
                continue;
            }
            if (status == 429) return api_fail(ApiError::of(ApiError::Kind::RateLimited));
        } else if (status == 401 || (status == 403 && error.code == "4300")) {
            if (renewed) return api_fail(ApiError::of(ApiError::Kind::SignInRequired));
            renewed = force = true;
            continue;
        } else if (status == 404) {
            return api_fail(ApiError::of(error.code == "1000" ? ApiError::Kind::CatalogChanged
                                                              : ApiError::Kind::NotFound));
        }
        return api_fail(ApiError::http(static_cast<std::uint16_t>(std::clamp<long>(status, 0, 65535)),
                                       error.code, error.message));
    }
}

ApiResult<std::string> Client::send(const std::string& url, std::chrono::seconds timeout,
                                    const CancelCheck& cancel) const {
    return send_req("GET", url, nullptr, timeout, cancel);
}

ApiResult<json> Client::get_json(const std::string& url, const CancelCheck& cancel) const {
    auto body = send(url, std::chrono::seconds(60), cancel);
    if (!body) return api_fail(body.error());
    return decode_json(*body);
}

ApiResult<void> wait(const CancelCheck& cancel, std::uint64_t ms) {
    for (;;) {
        if (cancel && cancel()) return api_fail(ApiError::of(ApiError::Kind::Cancelled));
        if (ms == 0) return {};
        const auto slice = std::min<std::uint64_t>(ms, 200);
        std::this_thread::sleep_for(std::chrono::milliseconds(slice));
        ms -= slice;
    }
}

ApiResult<json> decode_json(std::string_view bytes) {
    const auto text = strip_json_prefix(bytes);
    try {
        return json::parse(text);
    } catch (const json::exception& e) {
        return api_fail(ApiError::unexpected(e.what()));
    }
}

ErrorBody parse_error_body(std::string_view bytes) {
    const auto value = json::parse(strip_json_prefix(bytes), nullptr, false);
    if (value.is_discarded() || !value.is_object()) return {};
    ErrorBody out;
    out.code = error_field(value, "code");
    if (!out.code) out.code = error_field(value, "error_code");
    out.message = error_field(value, "description");
    if (!out.message) out.message = error_field(value, "message");
    return out;
}

bool is_transient_network(const Error& error) {
    return error.code == Errc::timeout || error.code == Errc::unavailable;
}

std::string enc(std::string_view text) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '*' || c == '-' || c == '.' || c == '_') {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += HEX[c >> 4];
            out += HEX[c & 15];
        }
    }
    return out;
}

} // namespace server
