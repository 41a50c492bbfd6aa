// The local API token: a per-installation secret kept in "local-api-token" (mode 0600, folder
// 0700) for the Lightroom plug-in, handed to the page, and checked by the bearer-token layer.
#pragma once

#include "core/common/result.hpp"
#include "desktop/server/router.hpp"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace server {

/// The token's file name in the application-support folder.
inline constexpr std::string_view TOKEN_FILE = "local-api-token";

/// The one POST that needs no token: the browser page trades its launch code for the token
/// there (exact path).
inline constexpr std::string_view SESSION_PATH = "/shell/session";

/// How often, at most, one method and path writes its "[security] refused" line.
inline constexpr std::chrono::seconds REFUSAL_LINE_INTERVAL{60};

enum class Presented { valid, missing, wrong };

/// The token of this run. The first call reads or creates the file in `folder`; when that fails
/// it logs the failure and keeps a fresh token in memory for this run only. Later calls return
/// the same token whatever folder they name. Never fails.
const std::string& token(const std::filesystem::path& folder);

/// The error text of the first call of `token` when the file could not be written, else nothing.
std::optional<std::string> token_write_error();

/// Reads the token from `folder`, or writes a new one there (mode 0600 through a temporary file
/// and a rename, the folder created or narrowed to 0700). A stored token readable by group or
/// others is replaced. Fails with Errc::io (or no_space) naming the step that failed.
Result<std::string> load_or_create(const std::filesystem::path& folder);

/// A new token: 32 random bytes from the system, unpadded URL-safe base64 (43 characters).
std::string generate();

/// Whether a stored text is an accepted token: at least 32 URL-safe base64 characters.
bool accepted_form(std::string_view text);

/// Equality in time that depends only on the length when the lengths are equal.
bool same_bytes(std::string_view a, std::string_view b);

/// Whether `path` is one of the always-protected paths (trailing slashes ignored).
bool requires_token(std::string_view path);

/// How the Authorization value compares with `token`.
Presented presented(std::optional<std::string_view> value, std::string_view token);

/// Whether `method` on `path` is on the one list of requests that pass without the token (the
/// page's bootstrap files, the health probe, the launch-code trade, every OPTIONS).
bool exempt(std::string_view method, std::string_view path);

/// Whether a request needs the token: everything but the exempt list, and always the protected
/// paths and the routes marked `RouteOptions::requires_token`.
bool needs_token(std::string_view method, std::string_view path, bool route_requires_token);

/// The throttle of the "[security] refused" lines: one line per method and path each
/// `REFUSAL_LINE_INTERVAL`, the next one counting the refusals left unwritten in between. At
/// most `MAX_KEYS` methods and paths are followed; further ones share one line. Thread-safe.
class RefusalLog {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    static constexpr std::size_t MAX_KEYS = 256;

    /// `clock` defaults to the steady clock; tests pass their own.
    explicit RefusalLog(Clock clock = {});

    /// The line to write for this refusal, or nothing while its method and path stay quiet.
    std::optional<std::string> note(std::string_view method, std::string_view path,
                                    Presented outcome);

    /// A refusal due a line: the key it is counted under and the refusals left unwritten under
    /// it since its last line.
    struct Due {
        std::string key;
        std::size_t unwritten = 0;
    };
    /// Counts a refusal under `key` (under `further_key` once `MAX_KEYS` keys are followed and
    /// none is quiet): nothing while the key's interval runs, else the line is due.
    std::optional<Due> due(std::string key, std::string_view further_key);

private:
    struct Entry {
        std::chrono::steady_clock::time_point written;
        std::size_t unwritten = 0;
    };
    Clock clock_;
    std::mutex mutex_;
    std::map<std::string, Entry, std::less<>> entries_;
};

/// The 401 answer of a request without a valid token.
Response unauthorized();

/// Decides one request from its head: nothing when it may go on, else the 401 answer (the
/// throttled line written to the application log through `log`).
std::optional<Response> check_local_auth(const Request& request, std::string_view token,
                                         RefusalLog& log);

/// The bearer-token layer: `check` on every request, over its own refusal log unless given one.
Layer guard(std::string token, std::shared_ptr<RefusalLog> log = {});

} // namespace server
