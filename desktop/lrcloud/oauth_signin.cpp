// The cloud sign-in: the authorization address, the table of pending sign-ins, and the
// redirect that comes back as a deep link.
#include "desktop/lrcloud/oauth.hpp"

#include "desktop/google/google_config.hpp"
#include "desktop/google/google_oauth.hpp"

#include <boost/url/parse.hpp>

#include <map>

namespace server {

// The one-shot channel between the redirect and the waiting sign-in.
struct AuthSlot {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<std::string> code;
    std::optional<std::string> failure;
    bool closed = false; ///< the sending side went away without a message
};

namespace {

// Pending sign-ins by state. An entry is the sending side of its sign-in's channel.
struct PendingTable {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<AuthSlot>, std::less<>> entries;
};

PendingTable& pending() {
    static PendingTable table;
    return table;
}

void close_slot(const std::shared_ptr<AuthSlot>& slot) {
    {
        std::lock_guard lock(slot->mutex);
        slot->closed = true;
    }
    slot->changed.notify_all();
}

} // namespace

std::string AuthError::display() const {
    switch (kind) {
    case Kind::TimedOut: return "adobe sign-in: timed out waiting for the browser";
    case Kind::Failed: return "adobe sign-in failed: " + message;
    case Kind::Abandoned: return "adobe sign-in: abandoned";
    }
    return "adobe sign-in: abandoned";
}

AuthWait::AuthWait(std::shared_ptr<AuthSlot> slot, std::string state)
    : slot_(std::move(slot)), state_(std::move(state)) {}

AuthWait::~AuthWait() {
    withdraw();
}

AuthWait::AuthWait(AuthWait&& other) noexcept
    : slot_(std::move(other.slot_)), state_(std::move(other.state_)) {
    other.slot_.reset();
}

AuthWait& AuthWait::operator=(AuthWait&& other) noexcept {
    if (this != &other) {
        withdraw();
        slot_ = std::move(other.slot_);
        state_ = std::move(other.state_);
        other.slot_.reset();
    }
    return *this;
}

void AuthWait::withdraw() {
    if (state_.empty()) return;
    auto& table = pending();
    std::lock_guard lock(table.mutex);
    auto it = table.entries.find(state_);
    // Only our own entry: a later sign-in may have taken the same state.
    if (it != table.entries.end() && (!slot_ || it->second == slot_)) table.entries.erase(it);
}

std::expected<std::string, AuthError> AuthWait::wait(std::chrono::milliseconds timeout) {
    auto slot = std::move(slot_);
    slot_.reset();
    if (!slot) return std::unexpected(AuthError{AuthError::Kind::Abandoned, {}});
    std::unique_lock lock(slot->mutex);
    const auto arrived = [&] { return slot->code || slot->failure || slot->closed; };
    // A time-out beyond any clock's reach means no limit.
    constexpr auto UNLIMITED = std::chrono::hours(24 * 365 * 100);
    bool done = true;
    if (timeout >= UNLIMITED)
        slot->changed.wait(lock, arrived);
    else
        done = slot->changed.wait_for(lock, timeout, arrived);
    if (!done) return std::unexpected(AuthError{AuthError::Kind::TimedOut, {}});
    if (slot->failure) return std::unexpected(AuthError{AuthError::Kind::Failed, *slot->failure});
    if (slot->code) return *slot->code;
    return std::unexpected(AuthError{AuthError::Kind::Abandoned, {}});
}

std::string authorize_url(std::string_view ims, std::string_view lrcloud_client_id,
                          std::string_view redirect_uri, std::string_view state,
                          std::string_view challenge) {
    return std::string(ims) + "/ims/authorize/v2?" +
           form_encoded({{"client_id", std::string(lrcloud_client_id)},
                                       {"redirect_uri", std::string(redirect_uri)},
                                       {"scope", std::string(SCOPE)},
                                       {"response_type", "code"},
                                       {"state", std::string(state)},
                                       {"code_challenge", std::string(challenge)},
                                       {"code_challenge_method", "S256"},
                                       {"prompt", "login"}});
}

AuthStart begin_auth_with(std::string_view ims, std::string_view lrcloud_client_id,
                          std::string_view redirect_uri) {
    auto pkce = new_pkce();
    auto state = random_state();
    auto slot = std::make_shared<AuthSlot>();
    {
        auto& table = pending();
        std::lock_guard lock(table.mutex);
        auto& entry = table.entries[state];
        if (entry) close_slot(entry);
        entry = slot;
    }
    auto url = authorize_url(ims, lrcloud_client_id, redirect_uri, state, pkce.challenge);
    return AuthStart{std::move(url), AuthWait(std::move(slot), std::move(state)),
                     std::move(pkce.verifier), std::string(redirect_uri)};
}

std::string start_loopback(std::string_view) {
    return "a loopback Adobe redirect URI is for development builds only";
}

std::expected<AuthStart, std::string> begin_auth(const SettingLookup& settings) {
    const auto id = lrcloud_client_id(settings);
    if (!id) return std::unexpected("Adobe client id not configured (WRENLO_ADOBE_CLIENT_ID)");
    const auto redirect = redirect_uri(settings);
    if (!redirect)
        return std::unexpected("Adobe redirect URI not configured (WRENLO_ADOBE_REDIRECT_URI)");
    // Checked before anything is registered: a loopback redirect is never served.
    if (redirect->starts_with("http://127.0.0.1") || redirect->starts_with("http://localhost") ||
        redirect->starts_with("https://localhost"))
        return std::unexpected(start_loopback(*redirect));
    const auto ims = ims_root(settings);
    if (!ims) return std::unexpected("Adobe identity service not configured (WRENLO_ADOBE_IMS)");
    return begin_auth_with(*ims, *id, *redirect);
}

bool deliver_redirect(std::string_view url) {
    auto parsed = boost::urls::parse_uri(url);
    if (!parsed) return false;
    std::optional<std::string> code, state, error, description;
    boost::urls::encoding_opts form;
    form.space_as_plus = true;
    for (const auto& param : parsed->params(form)) {
        if (param.key == "code") code = param.value;
        else if (param.key == "state") state = param.value;
        else if (param.key == "error") error = param.value;
        else if (param.key == "error_description") description = param.value;
    }
    if (!state) return false;
    std::shared_ptr<AuthSlot> slot;
    {
        auto& table = pending();
        std::lock_guard lock(table.mutex);
        auto it = table.entries.find(*state);
        if (it == table.entries.end()) return false;
        slot = std::move(it->second);
        table.entries.erase(it);
    }
    {
        std::lock_guard lock(slot->mutex);
        if (error)
            slot->failure = description ? *error + ": " + *description : *error;
        else if (code && !code->empty())
            slot->code = *code;
        else
            slot->failure = "no authorization code in the redirect";
    }
    slot->changed.notify_all();
    return true;
}

} // namespace server
