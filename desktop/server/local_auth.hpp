// The local API token: a per-installation secret kept in "local-api-token" (mode 0600, folder
// 0700) for the Lightroom plug-in, handed to the page, and checked by the bearer-token layer.
#pragma once

#include "core/common/result.hpp"
#include "desktop/server/router.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace server::local_auth {

/// The token's file name in the application-support folder.
inline constexpr std::string_view TOKEN_FILE = "local-api-token";

/// The one POST that needs no token: the browser page trades its launch code for the token
/// there (exact path).
inline constexpr std::string_view SESSION_PATH = "/shell/session";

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

/// The bearer-token layer: protected paths, every POST, PUT, PATCH and DELETE outside "/v1"
/// (but POST `SESSION_PATH`), and routes marked as needing it answer 401 without a valid token;
/// OPTIONS passes unchecked.
Layer guard(std::string token);

} // namespace server::local_auth
