// The shared access-token cache of the cloud client.
#include "desktop/lrcloud/oauth.hpp"

#include <cstdio>

namespace server {
namespace {

std::uint64_t token_now_secs() {
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
    return secs > 0 ? static_cast<std::uint64_t>(secs) : 0;
}

// Renewed this close to expiry, so that a request never goes out with a dying token.
constexpr std::int64_t MARGIN_SECS = 300;

bool fresh(const Tokens& tokens, std::uint64_t now) {
    return static_cast<std::int64_t>(tokens.expires_at) - static_cast<std::int64_t>(now) >
           MARGIN_SECS;
}

} // namespace

std::shared_ptr<TokenCache> TokenCache::create(SettingLookup settings) {
    return with_refresher(
        [settings = std::move(settings)](const std::optional<std::string>& token,
                                         std::uint64_t now) { return refresh(settings, token, now); });
}

std::shared_ptr<TokenCache> TokenCache::with_refresher(Refresher refresher) {
    return std::shared_ptr<TokenCache>(new TokenCache(std::move(refresher)));
}

void TokenCache::set(Tokens tokens) {
    if (tokens.refresh_token)
        if (auto stored = store_lrcloud_refresh_token(*tokens.refresh_token); !stored)
            std::fprintf(stderr, "[wrenlo] lightroom cloud: could not store the refresh token: %s\n",
                         stored.error().message.c_str());
    set_in_memory(std::move(tokens));
}

void TokenCache::set_in_memory(Tokens tokens) {
    std::lock_guard lock(mutex_);
    tokens_ = std::move(tokens);
}

void TokenCache::clear() {
    std::lock_guard lock(mutex_);
    tokens_.reset();
}

std::optional<Tokens> TokenCache::snapshot() const {
    std::lock_guard lock(mutex_);
    return tokens_;
}

std::size_t TokenCache::waiting_for_renewal() const {
    std::lock_guard lock(mutex_);
    return waiting_;
}

ApiResult<std::string> TokenCache::token_at(std::uint64_t now, bool force) {
    const auto first = snapshot();
    if (first && !force && fresh(*first, now)) return first->access_token;
    {
        std::lock_guard lock(mutex_);
        ++waiting_;
    }
    std::unique_lock gate(gate_);
    {
        std::lock_guard lock(mutex_);
        --waiting_;
    }
    const auto second = snapshot();
    std::optional<std::string> refresh_token;
    if (second) {
        const bool nobody_renewed = first && first->access_token == second->access_token;
        if (!nobody_renewed && fresh(*second, now)) return second->access_token;
        refresh_token = second->refresh_token;
    }
    auto renewed = refresher_(refresh_token, now);
    if (!renewed) return server::api_fail(renewed.error());
    std::string access = renewed->access_token;
    set_in_memory(std::move(*renewed));
    return access;
}

ApiResult<std::string> TokenCache::access_token(bool force) {
    return token_at(token_now_secs(), force);
}

} // namespace server
