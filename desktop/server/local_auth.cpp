// The local API token: creation, storage, comparison and the bearer-token request layer.
#include "desktop/server/local_auth.hpp"

#include "core/applog/applog.hpp"
#include "core/common/base64.hpp"
#include "core/common/text.hpp"
#include "core/platform/atomic_file.hpp"

#include <openssl/rand.h>

#include <array>
#include <atomic>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>

namespace server {
namespace {

// Gives each installation one secret and turns away requests that need it but do not present it.
// load_or_create reuses the stored secret or writes a new one, and token runs that once per
// process and keeps the result in a static cell. The layer built by guard classifies the
// Authorization header, decides whether the route needs the secret, then either calls the next
// layer or answers 401. Refusals pass through RefusalLog, whose mutex-protected map limits how
// often a line is written.
constexpr std::string_view ALPHABET =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Compared after trailing slashes are stripped, so an entry written with one would never match.
constexpr std::string_view PROTECTED[] = {
    "/admin/reset",        "/backup/restore",        "/storage/data-dir",
    "/storage/backup-dir", "/storage/resources-dir", "/debug/factory-reset",
};

bool private_mode(std::filesystem::perms mode) {
    using std::filesystem::perms;
    // 0600 and 0700 leave no bits here, while 0640 leaves the group read bit and fails.
    return (mode & (perms::group_all | perms::others_all)) == perms::none;
}

// Filled once inside call_once and not written again, which is why token can hand out a reference
// to the string.
struct TokenCell {
    std::once_flag once;
    std::string token;
    std::optional<std::string> write_error;
};

TokenCell& cell() {
    static TokenCell instance;
    return instance;
}

std::atomic<bool> wrong_token_noted{false};

bool visible_ascii(std::string_view value) {
    for (unsigned char c : value)
        if (c != '\t' && (c < 32 || c > 126)) return false;
    return true;
}

// The requests that pass without the token. Each is safe to leave open because it holds no
// user data and changes nothing, and the page needs it before it holds the token:
struct ExemptRoute {
    std::string_view method;
    std::string_view path;
    bool subtree; ///< "/app/{*path}": every path below it
};
// Methods are compared exactly, hence the separate HEAD rows. The exact /app row and the /app/
// prefix row together cover /app and /app/x but leave out /apple.
constexpr ExemptRoute EXEMPT[] = {
    // the health probe: a fixed status document, asked for by launchers and the second instance
    {"GET", "/health", false},
    {"HEAD", "/health", false},
    // the page's shell and its embedded files (HTML, scripts, styles, fonts, guides)
    {"GET", "/", false},
    {"HEAD", "/", false},
    {"GET", "/app", false},
    {"HEAD", "/app", false},
    {"GET", "/app/", true},
    {"HEAD", "/app/", true},
    // the script that tells the page its own port; it carries no secret
    {"GET", "/shell/port-init.js", false},
    {"HEAD", "/shell/port-init.js", false},
    // the page trades its one-time launch code for the token here: it cannot hold it yet
    {"POST", SESSION_PATH, false},
};
// Every OPTIONS passes too (see `exempt`): a CORS preflight carries no Authorization header by
// the browser's rules and reaches no handler.

constexpr std::string_view FURTHER_PATHS = "(further paths)";

} // namespace

std::string generate() {
    std::array<unsigned char, 32> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
        // OpenSSL fails only when it cannot seed itself; the kernel generator is read directly.
        std::random_device device;
        for (auto& b : bytes)
            b = static_cast<unsigned char>(device());
    }
    // Uses the same alphabet that accepted_form checks, so a token written now is accepted when it
    // is read on the next launch.
    return common::base64url_encode(bytes);
}

// The caller trims first: a trailing newline would fail the alphabet check, as would the "=" of
// padded base64.
bool accepted_form(std::string_view text) {
    if (text.size() < 32) return false;
    for (char c : text)
        if (ALPHABET.find(c) == std::string_view::npos) return false;
    return true;
}

// A stored file that fails one of the checks falls through to the replacement steps below, so a
// damaged or too short token is replaced, not reported.
Result<std::string> load_or_create(const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    const fs::path file = folder / TOKEN_FILE;
    std::error_code ec;
    if (fs::is_regular_file(file, ec)) {
        std::ifstream in(file, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        const std::string whole = text.str();
        std::string_view stored = common::trim_ascii(whole);
        auto status = fs::status(file, ec);
        if (in && !ec && accepted_form(stored) && private_mode(status.permissions()))
            return Result<std::string>(std::in_place, stored);
    }
    fs::create_directories(folder, ec);
    if (ec) return fail(Errc::io, "cannot create " + folder.string() + ": " + ec.message());
    // The folder holds a secret: only its owner may list or enter it.
    auto folder_status = fs::status(folder, ec);
    if (!ec && !private_mode(folder_status.permissions()))
        fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ec);
    if (ec) return fail(Errc::io, "cannot restrict " + folder.string() + ": " + ec.message());
    // A previous file readable by others is removed, so the new one is created with mode 0600.
    if (fs::exists(file, ec)) fs::remove(file, ec);
    // exists clears ec when the file is simply absent, so an error here means the lookup or the
    // removal failed.
    if (ec) return fail(Errc::io, "cannot replace " + file.string() + ": " + ec.message());
    std::string fresh = generate();
    auto written = platform::write_file_atomic(file, fresh, 0600);
    if (!written) return std::unexpected(written.error());
    return fresh;
}

const std::string& token(const std::filesystem::path& folder) {
    TokenCell& c = cell();
    // Concurrent first callers block here until one of them has filled the cell, so none sees an
    // empty token.
    std::call_once(c.once, [&] {
        auto loaded = load_or_create(folder);
        if (loaded) {
            c.token = std::move(*loaded);
            return;
        }
        c.write_error = loaded.error().message;
        applog::durable("[security] local API token file could not be written (" +
                        loaded.error().message +
                        ") — token kept in memory only; the Lightroom plugin will run without it");
        c.token = generate();
    });
    return c.token;
}

std::optional<std::string> token_write_error() {
    return cell().write_error;
}

bool same_bytes(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    // Differences are gathered with OR instead of returning at the first one, so the time taken
    // does not show how many leading bytes matched. For 'A' against 'B', 65 ^ 66 gives 3 and diff
    // stays non-zero.
    for (std::size_t i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]);
    return diff == 0;
}

bool requires_token(std::string_view path) {
    if (path.size() < 2) return false;
    // "/admin/reset//" becomes "/admin/reset" and matches the list.
    while (!path.empty() && path.back() == '/')
        path.remove_suffix(1);
    for (std::string_view exact : PROTECTED)
        if (path == exact) return true;
    return path.starts_with("/mobile/");
}

Presented presented(std::optional<std::string_view> value, std::string_view token) {
    if (!value) return Presented::missing;
    std::string_view text = common::trim_ascii(*value);
    // Seven characters are the scheme and its space. A bare "Bearer " is trimmed to 6 characters
    // and counts as wrong, not missing.
    if (text.size() < 7) return Presented::wrong;
    constexpr std::string_view scheme = "bearer ";
    for (std::size_t i = 0; i < scheme.size(); ++i) {
        char c = text[i];
        // Lower-cases ASCII letters only, so BEARER and Bearer match alike whatever the locale.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != scheme[i]) return Presented::wrong;
    }
    std::string_view rest = common::trim_ascii(text.substr(7));
    if (rest.size() != token.size()) return Presented::wrong;
    return same_bytes(rest, token) ? Presented::valid : Presented::wrong;
}

bool exempt(std::string_view method, std::string_view path) {
    if (method == "OPTIONS") return true;
    for (const ExemptRoute& route : EXEMPT) {
        if (route.method != method) continue;
        if (route.subtree ? path.starts_with(route.path) : path == route.path) return true;
    }
    return false;
}

bool needs_token(std::string_view method, std::string_view path, bool route_requires_token) {
    // Protection is tested before the exempt list, so a protected route cannot be opened by an
    // exempt row.
    return route_requires_token || requires_token(path) || !exempt(method, path);
}

RefusalLog::RefusalLog(Clock clock) : clock_(std::move(clock)) {
    if (!clock_) clock_ = [] { return std::chrono::steady_clock::now(); };
}

// One lock covers lookup, eviction and update. With the 60-second interval, refusals of one key at
// 0, 10 and 59 seconds give one line and two counted; the next at 60 seconds is due with unwritten
// 2.
std::optional<RefusalLog::Due> RefusalLog::due(std::string key, std::string_view further_key) {
    const auto now = clock_();
    std::lock_guard lock(mutex_);
    auto found = entries_.find(key);
    if (found == entries_.end() && entries_.size() >= MAX_KEYS) {
        // Full: quiet keys make room; while none is quiet, new keys share one line.
        std::erase_if(entries_, [&](const auto& item) {
            return now - item.second.written >= REFUSAL_LINE_INTERVAL;
        });
        if (entries_.size() >= MAX_KEYS) {
            key.assign(further_key);
            found = entries_.find(key);
        }
    }
    std::size_t unwritten = 0;
    if (found == entries_.end()) {
        entries_.emplace(key, Entry{now, 0});
    } else if (now - found->second.written < REFUSAL_LINE_INTERVAL) {
        ++found->second.unwritten;
        return std::nullopt;
    } else {
        unwritten = found->second.unwritten;
        found->second = Entry{now, 0};
    }
    return Due{std::move(key), unwritten};
}

std::optional<std::string> RefusalLog::note(std::string_view method, std::string_view path,
                                            Presented outcome) {
    std::string key;
    key.reserve(method.size() + 1 + path.size());
    key.append(method).append(" ").append(path);
    std::string further(method);
    further.append(" ").append(FURTHER_PATHS);
    auto line_due = due(std::move(key), further);
    if (!line_due) return std::nullopt;
    // The key holds text sent by the client, so it is escaped before it goes into a log line.
    std::string line = "[security] refused " + applog::escape_control(line_due->key) +
                       " — local API token " +
                       (outcome == Presented::missing ? "missing" : "wrong");
    if (line_due->unwritten > 0)
        line += " (" + std::to_string(line_due->unwritten) + " more refused since the last line)";
    return line;
}

Response unauthorized() {
    Response res = Response::json(
        401, R"({"error":"unauthorized","message":"this route requires the local API token"})");
    res.set_header("www-authenticate", "Bearer");
    return res;
}

std::optional<Response> check_local_auth(const Request& request, std::string_view token,
                                         RefusalLog& log) {
    // Must come before needs_token, which would ask for the token when OPTIONS hits a protected
    // path.
    if (request.method == "OPTIONS") return std::nullopt;
    std::optional<std::string_view> value = request.header("authorization");
    // A value with other bytes is treated as absent, so it is reported as missing and not as
    // wrong.
    if (value && !visible_ascii(*value)) value.reset();
    Presented outcome = presented(value, token);
    if (needs_token(request.method, request.path, request.route_requires_token)) {
        if (outcome == Presented::valid) return std::nullopt;
        if (auto line = log.note(request.method, request.path, outcome)) applog::durable(*line);
        return unauthorized();
    }
    // The order matters: exchange runs only for a wrong token, so a request without one does not
    // use up the single notice.
    if (outcome == Presented::wrong && !wrong_token_noted.exchange(true))
        applog::durable("[security] " + request.method + " " +
                        applog::escape_control(request.path) +
                        " presented a token that is not this installation's (accepted: "
                        "route not protected)");
    return std::nullopt;
}

Layer guard(std::string token, std::shared_ptr<RefusalLog> log) {
    if (!log) log = std::make_shared<RefusalLog>();
    // Copies of the layer share one log through the shared_ptr, so the throttle spans them. A
    // refusal returns without calling next, so no inner layer or handler runs.
    return [token = std::move(token), log = std::move(log)](Request& request,
                                                            const Next& next) -> Response {
        if (auto refused = check_local_auth(request, token, *log)) return std::move(*refused);
        return next(request);
    };
}

} // namespace server
