// Launch codes: minted per opened page, single-use, short-lived, few.
#include "desktop/shell/launch_codes.hpp"

#include "core/common/constant_time.hpp"

#include <algorithm>

namespace shell {

LaunchCodes::LaunchCodes(std::function<std::string()> generate, Clock clock)
    : generate_(std::move(generate)), clock_(std::move(clock)) {
    if (!clock_) clock_ = [] { return std::chrono::steady_clock::now(); };
}

std::string LaunchCodes::mint() {
    // Generated before the lock is taken, so a slow generator does not hold up other calls.
    std::string code = generate_();
    std::lock_guard lock(mutex_);
    // New codes are appended, so the first one is the oldest.
    if (codes_.size() >= max_codes) codes_.erase(codes_.begin());
    codes_.push_back({code, clock_()});
    return code;
}

bool LaunchCodes::redeem(std::string_view code) {
    if (code.empty()) return false;
    std::lock_guard lock(mutex_);
    const auto now = clock_();
    // A code aged exactly `lifetime` is already gone; sweeping first means the search sees only
    // live codes.
    std::erase_if(codes_, [&](const Minted& minted) { return now - minted.at >= lifetime; });
    auto found = std::find_if(codes_.begin(), codes_.end(), [&](const Minted& minted) {
        return common::equals_constant_time(minted.code, code);
    });
    if (found == codes_.end()) return false;
    // Found and erased under one lock, so two simultaneous calls cannot both redeem the same code.
    codes_.erase(found);
    return true;
}

} // namespace shell
