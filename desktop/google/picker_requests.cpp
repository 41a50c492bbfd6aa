// The five requests of the Picker client. Every request carries the bearer token, follows no
// redirect and has a time-out; the token only goes to the Picker root's host or a media host.
#include "desktop/google/google_picker.hpp"

namespace server {
namespace {

// Each request owns its client for the duration of the call.
Result<net::Answer> picker_send(const net::Request& request) {
    // The client takes whole seconds, so the cast drops any fraction of the request's time-out
    // (2500 ms would give 2 s). A request without a time-out gets 60 seconds.
    auto client = net::HttpClient::create(std::chrono::duration_cast<std::chrono::seconds>(
        request.timeout.value_or(std::chrono::seconds(60))));
    if (!client) return std::unexpected(client.error());
    return client->send(request);
}

// The requests follow no redirect, so a 302 arrives here as the final answer and counts as a
// failure like any 4xx or 5xx.
bool success(long status) {
    return status >= 200 && status <= 299;
}

// The answer's body goes into the text after the status. download_media builds its own, shorter
// text and leaves the body out.
std::string status_failure(std::string_view operation, const net::Answer& answer) {
    return "picker " + std::string(operation) + " failed (" +
           status_text(answer.status) + "): " + answer.body;
}

// The JSON requests: transport, status and parse failures under the operation's messages.
template <class T, class Parse>
Result<T> json_call(Result<net::Request> request, const CancelCheck& cancelled,
                    std::string_view send_message, std::string_view operation,
                    std::string_view parse_message, Parse parse) {
    // A request that auth() refused arrives here as an error and is never sent. Its own code and
    // text give way to unavailable and the send message.
    if (!request) return fail(Errc::unavailable, std::string(send_message));
    // auth() knows nothing of cancellation, so the check is attached here, before the send.
    request->cancelled = cancelled;
    auto answer = picker_send(*request);
    // The transport error's code is kept and only its text is replaced, so callers can still tell
    // the kinds of failure apart.
    if (!answer) return fail(answer.error().code, std::string(send_message));
    // Only 401 becomes unauthorized, which lets a caller tell a refused token from other failures;
    // a 403 or a 500 is reported as unavailable.
    if (!success(answer->status))
        return fail(answer->status == 401 ? Errc::unauthorized : Errc::unavailable,
                    status_failure(operation, *answer));
    auto record = parse(answer->body);
    if (!record) return fail(Errc::parse, std::string(parse_message));
    return std::move(*record);
}

// The id is passed through path_segment before it joins the path. An empty id gives the bare
// collection address, the one create_session posts to.
std::string sessions_url(const Config& config, std::string_view id = {}) {
    std::string url = config.picker_base + "/sessions";
    if (!id.empty()) url += "/" + path_segment(id);
    return url;
}

} // namespace

Result<net::Request> auth(const Config& config, std::string_view method, std::string url,
                          std::string_view token) {
    // The address is checked before the token is put into a request, so a refused address never
    // yields a request that carries it. An empty picker_base refuses every address.
    if (config.picker_base.empty() || !token_may_go_to(config, url))
        return fail(Errc::forbidden, "the address may not receive the Google token");
    net::Request request;
    request.method = std::string(method);
    request.url = std::move(url);
    request.authorization = "Bearer " + std::string(token);
    request.follow_redirects = false;
    request.connect_timeout = config.limits.connect;
    // This is the limit for the short JSON calls; download_media replaces it with its own before
    // sending.
    request.timeout = config.limits.picker;
    return request;
}

Result<PickerSession> create_session(const Config& config, std::string_view token,
                                     const CancelCheck& cancelled) {
    auto request = auth(config, "POST", sessions_url(config), token);
    // The body is set only on a request that was built; a refused one goes on to json_call, which
    // turns it into the error.
    if (request) request->json = "{}";
    return json_call<PickerSession>(std::move(request), cancelled, "create picker session",
                                    "create_session", "parse picker session", parse_session);
}

Result<PickerSession> get_session(const Config& config, std::string_view token,
                                  std::string_view session_id, const CancelCheck& cancelled) {
    return json_call<PickerSession>(auth(config, "GET", sessions_url(config, session_id), token),
                                    cancelled, "get picker session", "get_session",
                                    "parse picker session", parse_session);
}

Result<std::vector<MediaItem>> list_media_items(const Config& config, std::string_view token,
                                                std::string_view session_id,
                                                const CancelCheck& cancelled) {
    std::vector<MediaItem> items;
    std::optional<std::string> page_token;
    // Each round asks for up to 100 items and passes on the token of the page before; the first
    // round sends none. Pages of 100, 100 and 40 items take three requests and give 240 items in
    // the order received.
    for (;;) {
        std::vector<std::pair<std::string, std::string>> query{
            {"sessionId", std::string(session_id)}, {"pageSize", "100"}};
        if (page_token) query.emplace_back("pageToken", *page_token);
        auto page = json_call<MediaItemsPage>(
            auth(config, "GET",
                 config.picker_base + "/mediaItems?" + form_encoded(query), token),
            cancelled, "list picker media items", "list_media_items", "parse media items page",
            parse_media_items_page);
        // One failed page fails the whole listing: the items gathered so far are dropped, so a
        // caller never takes a partial list for a full one.
        if (!page) return std::unexpected(page.error());
        for (auto& item : page->media_items)
            items.push_back(std::move(item));
        // A missing token and an empty one both mark the last page.
        if (!page->next_page_token || page->next_page_token->empty()) return items;
        page_token = std::move(page->next_page_token);
    }
}

Result<std::string> download_media(const Config& config, std::string_view token,
                                   std::string_view base_url, std::uint32_t size,
                                   const CancelCheck& cancelled) {
    // The download address passes the same host check as the JSON requests, so a base_url on
    // another host is refused before anything is sent.
    auto request = auth(config, "GET", build_download_url(base_url, size), token);
    if (!request) return fail(Errc::forbidden, "download picker media");
    request->timeout = config.limits.download;
    request->cancelled = cancelled;
    auto answer = picker_send(*request);
    if (!answer) return fail(answer.error().code, "download picker media");
    // Every status outside 200 to 299 is unavailable here, 401 included, unlike in json_call.
    if (!success(answer->status))
        return fail(Errc::unavailable,
                    "picker download failed (" + status_text(answer->status) + ")");
    return std::move(answer->body);
}

void delete_session(const Config& config, std::string_view token, std::string_view session_id) {
    // Deleting is best effort: a refused address, a transport error and a failure status all go
    // unreported. No cancel check is set, so the Picker time-out bounds the call.
    if (auto request = auth(config, "DELETE", sessions_url(config, session_id), token))
        (void)picker_send(*request);
}

} // namespace server
