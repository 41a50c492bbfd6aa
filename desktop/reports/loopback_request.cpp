// The loopback requests: one libcurl easy handle per request, its headers and body owned here.
#include "desktop/reports/loopback_request.hpp"

#include "desktop/server/request.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <memory>
#include <optional>

namespace server {

namespace {

// libcurl hands over the body in pieces, so each one is appended. Returning any number other than
// the bytes offered would make libcurl abort the transfer with a write error.
size_t collect(char* data, size_t size, size_t count, void* out) {
    // The cast relies on perform() setting CURLOPT_WRITEDATA to a std::string, the answer's body.
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// Sends the prepared request `h` to `url` with `token` and the extra header `extra`.
Result<LoopbackAnswer> perform(CURL* h, const std::string& url, const std::string& token,
                               const char* extra) {
    curl_slist* list = extra ? curl_slist_append(nullptr, extra) : nullptr;
    const std::string authorization = "Authorization: Bearer " + token;
    if (list || !extra) list = curl_slist_append(list, authorization.c_str());
    // libcurl keeps only the pointer to the list, so it must stay alive until curl_easy_perform
    // has returned.
    std::unique_ptr<curl_slist, ListDeleter> headers(list);
    LoopbackAnswer answer;
    char error[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http");
    // "*" turns off every proxy, including one set through http_proxy, so the request and its
    // token go straight to the local server.
    curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
    // Keeps libcurl from using signals for its time-outs, which would not suit a program with
    // several threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &answer.body);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
    const CURLcode code = curl_easy_perform(h);
    // CURLOPT_FAILONERROR is not set, so a 404 or 500 still gives CURLE_OK and is returned as an
    // answer; only a failed transfer ends here. The buffer starts zeroed, so an empty one means
    // libcurl left no detail and the general text of the code is used.
    if (code != CURLE_OK)
        return fail(code == CURLE_OPERATION_TIMEDOUT ? Errc::timeout : Errc::unavailable,
                    fmt::format("error sending request for url ({}): {}", url,
                                *error ? error : curl_easy_strerror(code)));
    // libcurl writes a long through this pointer, so `status` has to stay a long.
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &answer.status);
    return answer;
}

} // namespace

Result<LoopbackAnswer> loopback_post(const std::string& base_url, const std::string& path,
                                     const std::string& json_body, const std::string& token) {
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy) return fail(Errc::unavailable, "the HTTP client could not be created");
    // libcurl does not copy these bytes: `json_body` must outlive the transfer, which it does
    // because perform() blocks. The option also makes the request a POST.
    curl_easy_setopt(easy.get(), CURLOPT_POSTFIELDS, json_body.data());
    // With the size given, libcurl does not look for a final zero. The cast matters because a
    // variadic call converts nothing to curl_off_t by itself.
    curl_easy_setopt(easy.get(), CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(json_body.size()));
    return perform(easy.get(), base_url + path, token, "Content-Type: application/json");
}

Result<LoopbackAnswer> loopback_get(const std::string& base_url, const std::string& path,
                                    const std::string& token, std::chrono::milliseconds limit) {
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy) return fail(Errc::unavailable, "the HTTP client could not be created");
    curl_easy_setopt(easy.get(), CURLOPT_HTTPGET, 1L);
    // Bounds the whole transfer, connecting included; libcurl takes 0 as no limit at all.
    curl_easy_setopt(easy.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));
    return perform(easy.get(), base_url + path, token, nullptr);
}

std::optional<std::string> status_error(long status, const std::string& url) {
    if (status < 400 || status > 599) return std::nullopt;
    return fmt::format("HTTP status {} error ({} {}) for url ({})",
                       status < 500 ? "client" : "server", status,
                       reason_phrase(static_cast<int>(status)), url);
}

} // namespace server
