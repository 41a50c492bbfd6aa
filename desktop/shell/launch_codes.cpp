// Launch codes: minted per opened page, single-use, short-lived, few.
#include "desktop/shell/launch_codes.hpp"

#include <algorithm>

namespace shell {

namespace {

bool same_text(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

} // namespace

LaunchCodes::LaunchCodes(std::function<std::string()> generate, Clock clock)
    : generate_(std::move(generate)), clock_(std::move(clock)) {
    if (!clock_) clock_ = [] { return std::chrono::steady_clock::now(); };
}

std::string LaunchCodes::mint() {
    std::string code = generate_();
    std::lock_guard lock(mutex_);
    if (codes_.size() >= max_codes) codes_.erase(codes_.begin());
    codes_.push_back({code, clock_()});
    return code;
}

bool LaunchCodes::redeem(std::string_view code) {
    if (code.empty()) return false;
    std::lock_guard lock(mutex_);
    const auto now = clock_();
    std::erase_if(codes_, [&](const Minted& minted) { return now - minted.at >= lifetime; });
    auto found = std::find_if(codes_.begin(), codes_.end(),
                              [&](const Minted& minted) { return same_text(minted.code, code); });
    if (found == codes_.end()) return false;
    codes_.erase(found);
    return true;
}

} // namespace shell
