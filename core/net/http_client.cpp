// libcurl behind the HTTPS client: every transfer runs on a multi handle so that a cancel
// check is polled while it waits.
#include "core/net/http_client.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <cctype>
#include <charconv>
#include <cstdlib>
#include <filesystem>

namespace net {
namespace {

// Upper bound in milliseconds on one wait in perform, and so on the gap between two looks at the
// cancel check while the network is quiet. It has to stay under the 200 ms promised for
// Request::cancelled.
constexpr long POLL_MS = 100;

using SList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;
using Mime = std::unique_ptr<curl_mime, decltype(&curl_mime_free)>;

std::string lower(std::string_view text) {
    std::string out(text);
    // tolower is undefined for negative values, so each char goes through unsigned char first;
    // header bytes above 127 would otherwise be a problem where char is signed.
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Returns a view into the caller's buffer, so the result lives only as long as that text. Text
// that is all white space comes back empty.
std::string_view trim(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    return text;
}

// A plain unsigned decimal number, or nothing.
std::optional<std::uint64_t> decimal(std::string_view text) {
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first non-digit, so the end check is what rejects trailing text:
    // "1024" gives 1024, while "10, 10" and "12 bytes" give nothing. A sign, or a number too large
    // for 64 bits, gives nothing too.
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

// libcurl treats a return value other than the number of bytes it offered as a write error, so the
// full size is reported once the piece is appended. `out` is the Answer's body.
size_t append_text(char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// Keeps the headers of the last answer: a new status line (after a redirect or a 100) starts
// the list again.
size_t collect_header(char* data, size_t size, size_t count, void* out) {
    auto* headers = static_cast<std::vector<std::pair<std::string, std::string>>*>(out);
    const std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        headers->clear();
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
        // The split is at the first colon, so a value may hold colons itself. "Content-Type:
        // text/html\r\n" is stored as ("content-type", "text/html"): the name is lowered for
        // lookups by exact match, and the trim takes off the line ending. The blank line that
        // closes a head has no colon and is ignored.
        headers->emplace_back(lower(trim(line.substr(0, colon))),
                              std::string(trim(line.substr(colon + 1))));
    }
    return size * count;
}

} // namespace

std::optional<std::string_view> Answer::header(std::string_view name) const {
    // The comparison is exact, so `name` must already be lower case. The view returned points into
    // this Answer and ends with it.
    for (const auto& [key, value] : headers)
        if (key == name) return value;
    return std::nullopt;
}

// Holds one easy handle that every call of the client reuses, so calls on one client must not
// overlap, and a streaming callback must not send through the client that is calling it: reset
// would wipe the running transfer's options.
struct HttpClient::Impl {
    CURL* curl = nullptr;
    std::chrono::seconds timeout{0};
    std::optional<std::string> ca_file;
    std::string user_agent = "Wrenlo/" WRENLO_VERSION;
    std::vector<Header> headers;
    // libcurl keeps a pointer to this buffer. Impl sits behind a unique_ptr, so the address stays
    // the same when the HttpClient is moved.
    char error[CURL_ERROR_SIZE] = {};
    ~Impl() {
        // The handle is null when curl_easy_init failed in create and the half-built Impl is
        // dropped.
        if (curl) curl_easy_cleanup(curl);
    }

    // The settings every request starts from.
    void reset() {
        // The previous call left pointers to its own locals in the handle (body, header list,
        // callback targets). Resetting first drops them, along with options such as a custom
        // method, so nothing carries over. Whatever a request sets must therefore come after this
        // call.
        curl_easy_reset(curl);
        // Cleared by hand because failure() takes any non-empty text here as the reason for the
        // current error; an old message would otherwise be reported again.
        error[0] = '\0';
        curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
        // The client-wide limit covers the whole transfer, and apply may replace it for one
        // request. A value of 0 means no limit to libcurl.
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count() * 1000));
        // Keeps libcurl from using signals for its time-outs, which matters in a program with
        // several threads.
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_VERBOSE, 0L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
        if (ca_file) curl_easy_setopt(curl, CURLOPT_CAINFO, ca_file->c_str());
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
        // Redirect targets are held to https as well, so a redirect to plain http ends in an error
        // instead of being followed.
        curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
        curl_easy_setopt(curl, CURLOPT_USERAGENT, user_agent.c_str());
    }

    // The client's headers, then `extra`; nothing on an allocation failure.
    std::optional<SList> header_list(const std::vector<Header>& extra,
                                     const std::vector<std::string>& lines) const {
        SList list(nullptr, curl_slist_free_all);
        const auto add = [&list](const std::string& line) {
            // curl_slist_append returns the head of the list, normally the same pointer that was
            // passed in. The old pointer is released before reset, since reset would otherwise
            // free the list just extended. On failure the old list is untouched and `list` still
            // frees it.
            curl_slist* next = curl_slist_append(list.get(), line.c_str());
            if (!next) return false;
            (void)list.release();
            list.reset(next);
            return true;
        };
        // Order decides only the position on the wire: a name present in both groups is sent
        // twice, as nothing here replaces an earlier entry.
        for (const auto* group : {&headers, &extra})
            for (const Header& header : *group)
                if (!add(fmt::format("{}: {}", header.name, header.value))) return std::nullopt;
        for (const std::string& line : lines)
            if (!add(line)) return std::nullopt;
        return list;
    }

    // The request's address, redirect rule, time-outs and idle limit.
    void apply(const Request& request) {
        curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
        // Must run after reset, whose defaults for redirects and the overall time-out it
        // overrides. Time-outs that the request leaves out keep the value already in the handle.
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
        if (request.timeout)
            curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS,
                             static_cast<long>(request.timeout->count()));
        if (request.connect_timeout)
            curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                             static_cast<long>(request.connect_timeout->count()));
        if (request.idle_limit) {
            // The idle limit is expressed as a minimum speed: below 1 byte per second for the
            // given number of seconds, libcurl ends the transfer with its time-out code, which
            // failure() maps to Errc::timeout.
            curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
            curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME,
                             static_cast<long>(request.idle_limit->count()));
        }
    }

    Error failure(CURLcode code) const {
        // libcurl's detailed message is preferred; the generic text for the code stands in when
        // the buffer stayed empty. Everything except a time-out is reported as Errc::unavailable.
        const std::string text = error[0] ? error : curl_easy_strerror(code);
        const Errc kind = code == CURLE_OPERATION_TIMEDOUT ? Errc::timeout : Errc::unavailable;
        return Error{kind, fmt::format("error sending request: {}", text)};
    }

    struct Outcome {
        CURLcode code = CURLE_OK;
        bool cancelled = false;
    };

    // Runs the prepared transfer, polling `cancelled` every POLL_MS while it waits.
    Outcome perform(const std::function<bool()>& cancelled) {
        // Without a cancel check there is nothing to poll, so the simpler blocking call does the
        // work.
        if (!cancelled) return {curl_easy_perform(curl), false};
        CURLM* multi = curl_multi_init();
        if (!multi) return {CURLE_OUT_OF_MEMORY, false};
        const std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> owned(multi,
                                                                          curl_multi_cleanup);
        curl_multi_add_handle(multi, curl);
        Outcome outcome;
        // `running` starts at 1 only to enter the loop; curl_multi_perform then sets it to the
        // number of unfinished transfers, which is 0 once this one ends. The cancel check comes
        // first, so a request cancelled beforehand never starts.
        for (int running = 1; running > 0;) {
            if (cancelled()) {
                outcome.cancelled = true;
                break;
            }
            if (curl_multi_perform(multi, &running) != CURLM_OK) {
                outcome.code = CURLE_FAILED_INIT;
                break;
            }
            // Returns early when there is socket activity, so POLL_MS delays only the cancel check
            // and not the data. The wait is skipped once the transfer is finished.
            if (running > 0) curl_multi_poll(multi, nullptr, 0, POLL_MS, nullptr);
        }
        int left = 0;
        // curl_multi_perform reports only the state of the multi handle; the transfer's own result
        // arrives as a message and has to be fetched before the easy handle is removed. A
        // cancelled transfer usually has no message, so its code stays CURLE_OK and the flag tells
        // the difference.
        while (CURLMsg* message = curl_multi_info_read(multi, &left))
            if (message->msg == CURLMSG_DONE) outcome.code = message->data.result;
        // The easy handle outlives this multi handle and is used again by the next call, so it is
        // detached before `owned` cleans up on return.
        curl_multi_remove_handle(multi, curl);
        return outcome;
    }

    // The outcome as a result.
    Result<void> finish(const Outcome& outcome) const {
        // Tested before the code, because a cancelled outcome can carry CURLE_OK and would
        // otherwise pass for a success.
        if (outcome.cancelled) return fail(Errc::cancelled, "request cancelled");
        if (outcome.code != CURLE_OK) return std::unexpected(failure(outcome.code));
        return {};
    }
};

HttpClient::HttpClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defaulted here and not in the header because unique_ptr needs the complete Impl to destroy it. A
// moved-from client has no Impl, so it may only be destroyed or assigned to.
HttpClient::~HttpClient() = default;
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;

Result<HttpClient> HttpClient::create(std::chrono::seconds timeout) {
    // A function-local static runs the process-wide set-up once, even when threads create clients
    // at the same time. Its result is kept, so after a failure every later create fails in the
    // same way.
    static const CURLcode global = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (global != CURLE_OK) return fail(Errc::internal, curl_easy_strerror(global));
    auto impl = std::make_unique<Impl>();
    impl->curl = curl_easy_init();
    if (!impl->curl) return fail(Errc::internal, "cannot create the HTTP client");
    impl->timeout = timeout;
    if (const char* ca = std::getenv("WRENLO_CA_FILE"); ca && *ca) {
        std::error_code ec;
        // Checked once at creation, so that a wrong path shows up here and not as a certificate
        // error on each request. The error_code overload makes a missing path answer false instead
        // of throwing.
        if (!std::filesystem::is_regular_file(ca, ec))
            return fail(Errc::not_found, fmt::format("CA file {} cannot be read", ca));
        impl->ca_file = ca;
    }
    return HttpClient(std::move(impl));
}

void HttpClient::set_user_agent(std::string agent) {
    impl_->user_agent = std::move(agent);
}

void HttpClient::add_header(Header header) {
    impl_->headers.push_back(std::move(header));
}

Result<Answer> HttpClient::send(const Request& request) {
    const std::string method = request.method;
    if (method != "GET" && method != "POST" && method != "PUT" && method != "DELETE")
        return fail(Errc::invalid_argument, fmt::format("unknown HTTP method {}", method));
    // `json` and `raw` count as a body as soon as they are set, even to an empty string, while an
    // empty `form` or `multipart` counts as none.
    const int bodies = (request.json ? 1 : 0) + (request.form.empty() ? 0 : 1) +
                       (request.multipart.empty() ? 0 : 1) + (request.raw ? 1 : 0);
    if (bodies > 1) return fail(Errc::invalid_argument, "a request takes one body");
    impl_->reset();
    CURL* curl = impl_->curl;
    Answer answer;

    // CURLOPT_POSTFIELDS does not copy its data, so `body` has to stay alive and unchanged until
    // perform returns. The header list and the mime structure are locals of this function for the
    // same reason.
    std::string body;
    std::vector<std::string> lines;
    if (request.json) {
        body = *request.json;
        lines.push_back("Content-Type: application/json");
    } else if (request.raw) {
        body = request.raw->second;
        lines.push_back("Content-Type: " + request.raw->first);
    } else if (!request.form.empty()) {
        for (const auto& [name, value] : request.form) {
            char* key = curl_easy_escape(curl, name.c_str(), static_cast<int>(name.size()));
            char* val = curl_easy_escape(curl, value.c_str(), static_cast<int>(value.size()));
            // Pairs are joined with "&" from the second on: (a, 1) and (b, x y) become
            // "a=1&b=x%20y". Testing for an empty body is enough to spot the first pair, since
            // even an empty name and value add "=".
            if (key && val) body += fmt::format("{}{}={}", body.empty() ? "" : "&", key, val);
            // Both strings are freed before the failure is tested, so no path leaks one; curl_free
            // accepts null.
            curl_free(key);
            curl_free(val);
            if (!key || !val) return fail(Errc::internal, "cannot encode the form");
        }
        lines.push_back("Content-Type: application/x-www-form-urlencoded");
    }
    // libcurl would name a form type for a POST without a body.
    if (method == "POST" && bodies == 0) lines.push_back("Content-Type:");
    if (request.authorization) lines.push_back("Authorization: " + *request.authorization);
    auto list = impl_->header_list(request.headers, lines);
    if (!list) return fail(Errc::internal, "cannot build the request headers");

    Mime mime(nullptr, curl_mime_free);
    if (!request.multipart.empty()) {
        // No Content-Type line is added for multipart, because libcurl writes that header itself
        // with the boundary it picks.
        mime.reset(curl_mime_init(curl));
        if (!mime) return fail(Errc::internal, "cannot build the multipart body");
        for (const Part& part : request.multipart) {
            curl_mimepart* field = curl_mime_addpart(mime.get());
            if (!field) return fail(Errc::internal, "cannot build the multipart body");
            curl_mime_name(field, part.name.c_str());
            curl_mime_data(field, part.data.data(), part.data.size());
            if (!part.file_name.empty()) curl_mime_filename(field, part.file_name.c_str());
            if (!part.content_type.empty()) curl_mime_type(field, part.content_type.c_str());
        }
        curl_easy_setopt(curl, CURLOPT_MIMEPOST, mime.get());
    } else if (bodies == 1) {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
        // The explicit size lets the body contain zero bytes; libcurl would otherwise measure it
        // with strlen.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    }
    // Needed because setting post fields or a mime body turns the transfer into a POST, whatever
    // method was asked for.
    if (method == "GET" && bodies > 0)
        return fail(Errc::invalid_argument, "a GET request takes no body");
    if (method == "POST" && bodies == 0) {
        // Empty post fields switch the handle from its default GET to a POST with length 0.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "");
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, 0L);
    }
    if (method == "PUT" || method == "DELETE")
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());

    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list->get());
    impl_->apply(request);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append_text);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.body);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, collect_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &answer.headers);
    // On an error or a cancel the partly filled answer is dropped. An HTTP error status is not a
    // failure here: a 404 comes back as an Answer with its body.
    if (auto done = impl_->finish(impl_->perform(request.cancelled)); !done)
        return std::unexpected(done.error());
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
    return answer;
}

Result<HttpClient::Text> HttpClient::get_text(const std::string& url) {
    Request request;
    request.url = url;
    auto answer = send(request);
    if (!answer) return std::unexpected(answer.error());
    return Text{answer->status, std::move(answer->body)};
}

Result<HttpClient::Text> HttpClient::post(const std::string& url, std::string_view content_type,
                                          const std::string& body,
                                          const std::vector<Header>& headers) {
    Request request;
    request.method = "POST";
    request.url = url;
    request.headers = headers;
    request.raw = std::make_pair(std::string(content_type), body);
    // A redirected POST is not replayed elsewhere.
    request.follow_redirects = false;
    auto answer = send(request);
    if (!answer) return std::unexpected(answer.error());
    return Text{answer->status, std::move(answer->body)};
}

namespace {

// State shared by the two libcurl callbacks during one streamed transfer. It points to the
// caller's callbacks without owning them, which works because stream() blocks until the transfer
// is over.
struct Stream {
    CURL* curl;
    const HttpClient::OnHead* on_head;
    const HttpClient::OnData* on_data;
    std::vector<std::pair<std::string, std::string>> headers;
    bool started = false;
    // `skip` and `refused` record why a callback stopped the transfer. libcurl reports the same
    // write error for both, yet the first is a success and the second an Errc::io failure.
    bool skip = false;
    bool refused = false;

    void start() {
        // Reached from the end of the head, from the first body piece and once more after the
        // transfer; this guard makes sure the caller's on_head runs a single time.
        if (started) return;
        started = true;
        Answer head;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &head.status);
        head.headers = std::move(headers);
        curl_off_t length = -1;
        // libcurl gives -1 when it knows no length; the raw content-length header is then tried,
        // and ignored unless it is a plain number.
        curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        std::optional<std::uint64_t> announced;
        if (length >= 0) announced = static_cast<std::uint64_t>(length);
        else if (auto text = head.header("content-length")) announced = decimal(*text);
        skip = (*on_head)(head, announced) == BodyUse::skip;
    }

    // Whether the head just ended is the final answer's: not an interim 1xx, nor a redirect
    // that libcurl goes on to follow.
    bool final_head() const {
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        if (status >= 100 && status < 200) return false;
        // With following on, a 302 with a Location is passed over and the next head awaited, while
        // a 304 without one is final. With following off, every 3xx is handed to the caller.
        if (status < 300 || status > 399 || !follow) return true;
        for (const auto& [name, value] : headers)
            if (name == "location") return false;
        return true;
    }
    // Copied from the request before the transfer starts, so that final_head judges redirects by
    // the same rule as libcurl.
    bool follow = true;
};

size_t stream_body(char* data, size_t size, size_t count, void* user) {
    auto* stream = static_cast<Stream*>(user);
    stream->start();
    if (stream->skip) return CURL_WRITEFUNC_ERROR;
    const size_t bytes = size * count;
    // An empty piece is not passed on; 0 equals the number of bytes offered, so it does not count
    // as an error.
    if (bytes == 0) return 0;
    if (!(*stream->on_data)(std::string_view(data, bytes))) {
        stream->refused = true;
        return CURL_WRITEFUNC_ERROR;
    }
    return bytes;
}

// The head is handed over as soon as it ends, so that a slow body is already accounted for.
// Redirect answers carry heads and bodies of their own; only the final answer's are seen.
size_t stream_header(char* data, size_t size, size_t count, void* user) {
    auto* stream = static_cast<Stream*>(user);
    const size_t bytes = size * count;
    if (stream->started) return bytes; // trailers
    const std::string_view line(data, bytes);
    // Only the blank line ends a head. Until then lines are gathered, and the status line of a
    // following head clears those of the one before.
    if (line != "\r\n" && line != "\n")
        return collect_header(data, size, count, &stream->headers);
    if (!stream->final_head()) return bytes;
    stream->start();
    // Returning 0 for a non-empty line makes libcurl abort with a write error, so a skipped body
    // is not downloaded; stream() turns that error into success.
    return stream->skip ? 0 : bytes;
}

} // namespace

Result<void> HttpClient::get_stream(const std::string& url, std::optional<std::uint64_t> range_from,
                                    const OnStart& on_start, const OnData& on_data,
                                    const std::function<bool()>& cancelled) {
    Request request;
    request.url = url;
    // Asks for everything from that offset to the end: 500 gives "bytes=500-". A server may ignore
    // the header and send the whole body with status 200 instead of 206, so on_start has to look
    // at the status.
    if (range_from) request.headers.push_back({"Range", fmt::format("bytes={}-", *range_from)});
    request.cancelled = cancelled;
    // Narrows the full head to status and length. Capturing by reference is fine because stream()
    // returns before on_start goes out of scope.
    const OnHead on_head = [&on_start](const Answer& head, std::optional<std::uint64_t> length) {
        return on_start(head.status, length);
    };
    return stream(request, on_head, on_data);
}

Result<void> HttpClient::stream(const Request& request, const OnHead& on_head,
                                const OnData& on_data) {
    if (request.method != "GET" || request.json || request.raw || !request.form.empty() ||
        !request.multipart.empty())
        return fail(Errc::invalid_argument, "a streamed request is a GET without a body");
    impl_->reset();
    std::vector<std::string> lines;
    if (request.authorization) lines.push_back("Authorization: " + *request.authorization);
    auto list = impl_->header_list(request.headers, lines);
    if (!list) return fail(Errc::internal, "cannot build the request headers");
    Stream stream{impl_->curl, &on_head, &on_data};
    stream.follow = request.follow_redirects;
    curl_easy_setopt(impl_->curl, CURLOPT_HTTPHEADER, list->get());
    impl_->apply(request);
    curl_easy_setopt(impl_->curl, CURLOPT_WRITEFUNCTION, stream_body);
    curl_easy_setopt(impl_->curl, CURLOPT_WRITEDATA, &stream);
    curl_easy_setopt(impl_->curl, CURLOPT_HEADERFUNCTION, stream_header);
    curl_easy_setopt(impl_->curl, CURLOPT_HEADERDATA, &stream);
    // Error statuses are answers too: the caller decides what they mean.
    curl_easy_setopt(impl_->curl, CURLOPT_FAILONERROR, 0L);
    const Impl::Outcome outcome = impl_->perform(request.cancelled);
    // The caller's own stop is tested first, as finish would report the resulting write error as
    // Errc::unavailable.
    if (stream.refused) return fail(Errc::io, "write stopped");
    // Only the write error provoked by the skip counts as success; a cancel or another transport
    // error still goes through finish.
    if (!outcome.cancelled && outcome.code == CURLE_WRITE_ERROR && stream.skip) return {};
    if (auto done = impl_->finish(outcome); !done) return done;
    stream.start(); // an answer without a body
    return {};
}

std::string status_error(long status, std::string_view url) {
    // The status range is not checked here: 404 reads "client error", 503 "server error", and
    // anything below 500 falls under the first.
    const char* kind = status >= 500 ? "server error" : "client error";
    return fmt::format("HTTP status {} ({}) for url ({})", kind, status, url);
}

Result<std::string> resource_service_root() {
    std::string root;
    // The environment wins over the root built in, and an empty variable counts as unset.
    if (const char* env = std::getenv("WRENLO_RESOURCE_SERVICE"); env && *env) {
        root = env;
    } else {
#ifdef WRENLO_RESOURCE_SERVICE_ROOT
        root = WRENLO_RESOURCE_SERVICE_ROOT;
#else
        return fail(Errc::unavailable, "resource service not configured (WRENLO_RESOURCE_SERVICE)");
#endif
    }
    // Applies to both sources. The comparison is case-sensitive, and a root without the final
    // slash is refused, not completed.
    if (!root.starts_with("https://") || !root.ends_with("/"))
        return fail(
            Errc::invalid_argument,
            fmt::format("resource service root {} is not an https address ending in /", root));
    return root;
}

} // namespace net
