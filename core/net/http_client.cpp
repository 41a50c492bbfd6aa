// libcurl behind the resource service client.
#include "core/net/http_client.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>

namespace net {

struct HttpClient::Impl {
    CURL* curl = nullptr;
    long timeout = 0;
    std::string user_agent = "Wrenlo/" WRENLO_VERSION;
    std::optional<std::string> ca_file;
    char error[CURL_ERROR_SIZE] = {};
    ~Impl() {
        if (curl) curl_easy_cleanup(curl);
    }

    // The settings every request starts from.
    void reset() {
        curl_easy_reset(curl);
        error[0] = '\0';
        curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
        curl_easy_setopt(curl, CURLOPT_TIMEOUT, timeout);
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
        if (ca_file) curl_easy_setopt(curl, CURLOPT_CAINFO, ca_file->c_str());
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
        curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
        curl_easy_setopt(curl, CURLOPT_USERAGENT, user_agent.c_str());
    }

    Error failure(CURLcode code) const {
        const std::string text = error[0] ? error : curl_easy_strerror(code);
        const Errc kind = code == CURLE_OPERATION_TIMEDOUT ? Errc::timeout : Errc::unavailable;
        return Error{kind, fmt::format("error sending request: {}", text)};
    }
};

HttpClient::HttpClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpClient::~HttpClient() = default;
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;

Result<HttpClient> HttpClient::create(std::chrono::seconds timeout) {
    static const CURLcode global = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (global != CURLE_OK) return fail(Errc::internal, curl_easy_strerror(global));
    auto impl = std::make_unique<Impl>();
    impl->curl = curl_easy_init();
    if (!impl->curl) return fail(Errc::internal, "cannot create the HTTP client");
    impl->timeout = static_cast<long>(timeout.count());
    if (const char* ca = std::getenv("WRENLO_CA_FILE"); ca && *ca) {
        std::error_code ec;
        if (!std::filesystem::is_regular_file(ca, ec))
            return fail(Errc::not_found, fmt::format("CA file {} cannot be read", ca));
        impl->ca_file = ca;
    }
    return HttpClient(std::move(impl));
}

namespace {

size_t append_text(char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

struct Stream {
    CURL* curl;
    const HttpClient::OnStart* on_start;
    const HttpClient::OnData* on_data;
    bool started = false;
    bool skip = false;
    bool refused = false;

    void start() {
        if (started) return;
        started = true;
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        curl_off_t length = -1;
        curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        std::optional<std::uint64_t> announced;
        if (length >= 0) announced = static_cast<std::uint64_t>(length);
        skip = (*on_start)(status, announced) == BodyUse::skip;
    }
};

size_t stream_body(char* data, size_t size, size_t count, void* user) {
    auto* stream = static_cast<Stream*>(user);
    stream->start();
    if (stream->skip) return CURL_WRITEFUNC_ERROR;
    const size_t bytes = size * count;
    if (bytes == 0) return 0;
    if (!(*stream->on_data)(std::string_view(data, bytes))) {
        stream->refused = true;
        return CURL_WRITEFUNC_ERROR;
    }
    return bytes;
}

// Redirect answers carry bodies of their own; the body callback only sees the final answer.
size_t header_line(char* data, size_t size, size_t count, void*) {
    return size * count;
}

} // namespace

Result<HttpClient::Text> HttpClient::get_text(const std::string& url) {
    impl_->reset();
    Text text;
    curl_easy_setopt(impl_->curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(impl_->curl, CURLOPT_WRITEFUNCTION, append_text);
    curl_easy_setopt(impl_->curl, CURLOPT_WRITEDATA, &text.body);
    const CURLcode code = curl_easy_perform(impl_->curl);
    if (code != CURLE_OK) return std::unexpected(impl_->failure(code));
    curl_easy_getinfo(impl_->curl, CURLINFO_RESPONSE_CODE, &text.status);
    return text;
}

void HttpClient::set_user_agent(std::string agent) {
    impl_->user_agent = std::move(agent);
}

Result<HttpClient::Text> HttpClient::post(const std::string& url, std::string_view content_type,
                                          const std::string& body,
                                          const std::vector<Header>& headers) {
    impl_->reset();
    Text text;
    // Built lines are never logged: libcurl's verbose output stays off.
    curl_slist* list = nullptr;
    const auto add = [&list](const std::string& line) {
        curl_slist* next = curl_slist_append(list, line.c_str());
        if (next) list = next;
        return next != nullptr;
    };
    bool built = add(fmt::format("Content-Type: {}", content_type));
    for (const auto& header : headers)
        built = built && add(fmt::format("{}: {}", header.name, header.value));
    const std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> owned(list,
                                                                            curl_slist_free_all);
    if (!built) return fail(Errc::internal, "cannot build the request headers");
    curl_easy_setopt(impl_->curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(impl_->curl, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(impl_->curl, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(impl_->curl, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(body.size()));
    // A redirected POST is not replayed elsewhere.
    curl_easy_setopt(impl_->curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(impl_->curl, CURLOPT_WRITEFUNCTION, append_text);
    curl_easy_setopt(impl_->curl, CURLOPT_WRITEDATA, &text.body);
    const CURLcode code = curl_easy_perform(impl_->curl);
    if (code != CURLE_OK) return std::unexpected(impl_->failure(code));
    curl_easy_getinfo(impl_->curl, CURLINFO_RESPONSE_CODE, &text.status);
    return text;
}

Result<void> HttpClient::get_stream(const std::string& url, std::optional<std::uint64_t> range_from,
                                    const OnStart& on_start, const OnData& on_data) {
    impl_->reset();
    Stream stream{impl_->curl, &on_start, &on_data};
    curl_easy_setopt(impl_->curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(impl_->curl, CURLOPT_WRITEFUNCTION, stream_body);
    curl_easy_setopt(impl_->curl, CURLOPT_WRITEDATA, &stream);
    curl_easy_setopt(impl_->curl, CURLOPT_HEADERFUNCTION, header_line);
    // Error statuses are answers too: the caller decides what they mean.
    curl_easy_setopt(impl_->curl, CURLOPT_FAILONERROR, 0L);
    const std::string range = range_from ? fmt::format("{}-", *range_from) : std::string();
    if (range_from) curl_easy_setopt(impl_->curl, CURLOPT_RANGE, range.c_str());
    const CURLcode code = curl_easy_perform(impl_->curl);
    if (stream.refused) return fail(Errc::io, "write stopped");
    if (code == CURLE_WRITE_ERROR && stream.skip) return {};
    if (code != CURLE_OK) return std::unexpected(impl_->failure(code));
    stream.start(); // an answer without a body
    return {};
}

Result<std::string> resource_service_root() {
    std::string root;
    if (const char* env = std::getenv("WRENLO_RESOURCE_SERVICE"); env && *env) {
        root = env;
    } else {
#ifdef WRENLO_RESOURCE_SERVICE_ROOT
        root = WRENLO_RESOURCE_SERVICE_ROOT;
#else
        return fail(Errc::unavailable, "resource service not configured (WRENLO_RESOURCE_SERVICE)");
#endif
    }
    if (!root.starts_with("https://") || !root.ends_with("/"))
        return fail(
            Errc::invalid_argument,
            fmt::format("resource service root {} is not an https address ending in /", root));
    return root;
}

} // namespace net
