// Shared set-up of the cloud client tests: the local HTTPS stand-in as the cloud API and the
// identity service, a token source that counts its calls, and a client whose back-off is
// recorded instead of slept.
#pragma once

#include "core/tests/support/resource_server.hpp"
#include "core/tests/support/scoped_env.hpp"
#include "core/tests/support/wait.hpp"
#include "desktop/lrcloud/api.hpp"
#include "desktop/platform/credentials.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <mutex>

namespace lrcloud_tests {

inline constexpr const char* CLIENT_ID = "test-cloud-client";

/// Hands out "tok-<n>", a new n for every forced call.
class CountingTokens : public server::TokenSource {
public:
    server::ApiResult<std::string> access_token(bool force) override {
        ++calls;
        if (force) ++forced;
        return "tok-" + std::to_string(forced.load());
    }
    std::atomic<int> calls{0};
    std::atomic<int> forced{0};
};

/// An in-memory credential store for the scope.
struct MemoryCredentials {
    MemoryCredentials() : store(platform::credentials::memory_store()) {
        platform::credentials::set_store_for_tests(store);
    }
    ~MemoryCredentials() { platform::credentials::set_store_for_tests(nullptr); }
    std::optional<std::string> stored() const {
        auto found = store->load("io.vuda.Wrenlo.lightroom-cloud", "default");
        return found ? *found : std::nullopt;
    }
    std::shared_ptr<platform::credentials::Store> store;
};

/// The stand-in as the API (under "/v2") and the identity service, and a client for it.
class CloudService {
public:
    CloudService() {
        env_.set("WRENLO_CA_FILE", server.ca().string())
            .set("WRENLO_ADOBE_IMS", server.root())
            .set("WRENLO_LRCLOUD_API", server.root() + "v2")
            .set("WRENLO_ADOBE_CLIENT_ID", CLIENT_ID)
            .unset("WRENLO_ADOBE_REDIRECT_URI");
    }
    std::string base() const { return server.root() + "v2"; }
    /// The client with delays 10, 20, 40, 80 ms whose waits are recorded, not slept.
    server::Client client() {
        return server::Client::create(base(), CLIENT_ID, tokens)
            .with_retry_delays({10, 20, 40, 80})
            .with_waiter([this](const server::CancelCheck&, std::uint64_t ms)
                             -> server::ApiResult<void> {
                std::lock_guard lock(mutex_);
                waits.push_back(ms);
                return {};
            });
    }
    /// The requests whose path begins with `prefix`.
    std::vector<nlohmann::json> requests_to(const std::string& prefix) const {
        std::vector<nlohmann::json> out;
        for (auto& r : server.requests())
            if (r["path"].get<std::string>().starts_with(prefix)) out.push_back(r);
        return out;
    }
    testing_support::ScopedEnv& env() { return env_; }

    testing_support::ResourceServer server;
    std::shared_ptr<CountingTokens> tokens = std::make_shared<CountingTokens>();
    std::vector<std::uint64_t> waits;

private:
    std::mutex mutex_;
    testing_support::ScopedEnv env_;
};

inline server::CancelCheck never() {
    return [] { return false; };
}

} // namespace lrcloud_tests
