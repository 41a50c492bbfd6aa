// The Google refresh token in the credential store, with the move of an entry kept under the
// service name of an older release.
#include "desktop/google/google_oauth.hpp"

#include "core/applog/applog.hpp"
#include "desktop/platform/credentials.hpp"

#include <cstdio>

namespace server {

std::optional<std::string> load_google_refresh_token(std::string_view account) {
    namespace credentials = platform::credentials;
    if (auto current = credentials::load(GOOGLE_KEYCHAIN_SERVICE, account); current && *current)
        return *current;
    auto old = credentials::load(OLD_KEYCHAIN_SERVICE, account);
    if (!old || !*old) return std::nullopt;
    if (store_google_refresh_token(account, **old)) {
        (void)credentials::remove(OLD_KEYCHAIN_SERVICE, account);
        std::fprintf(stderr, "[wrenlo] migrated the Google refresh token to %.*s\n",
                     static_cast<int>(GOOGLE_KEYCHAIN_SERVICE.size()),
                     GOOGLE_KEYCHAIN_SERVICE.data());
    }
    return *old;
}

Result<void> store_google_refresh_token(std::string_view account, std::string_view token) {
    if (auto stored = platform::credentials::store(GOOGLE_KEYCHAIN_SERVICE, account, token);
        !stored) {
        // The answer shows the outer message only; the stores' own texts go to the log.
        applog::durable("store refresh token in keychain: " + stored.error().message);
        return fail(stored.error().code, "store refresh token in keychain");
    }
    return {};
}

void clear_google_refresh_token(std::string_view account) {
    (void)platform::credentials::remove(GOOGLE_KEYCHAIN_SERVICE, account);
    (void)platform::credentials::remove(OLD_KEYCHAIN_SERVICE, account);
}

bool is_connected(std::string_view account) {
    return load_google_refresh_token(account).has_value();
}

} // namespace server
