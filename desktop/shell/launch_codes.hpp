// One-time launch codes: the browser page opened for the main window proves with one that the
// person at this desktop opened it, and gets the local API token in exchange.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

/// The codes handed out and not used yet. Thread-safe.
class LaunchCodes {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    /// How long a code is good for.
    static constexpr std::chrono::minutes lifetime{10};
    /// Codes kept at once; a new one pushes out the oldest.
    static constexpr std::size_t max_codes = 8;

    /// `generate` makes an unguessable code; `clock` is the steady clock unless given.
    explicit LaunchCodes(std::function<std::string()> generate, Clock clock = {});

    /// A new code, valid for `lifetime` and for one use. Never fails.
    std::string mint();

    /// Uses `code`: true, and the code is gone, when it was handed out less than `lifetime` ago
    /// and not used yet; false otherwise. Codes compare in constant time.
    bool redeem(std::string_view code);

private:
    struct Minted {
        std::string code;
        std::chrono::steady_clock::time_point at;
    };
    std::function<std::string()> generate_;
    Clock clock_;
    std::mutex mutex_;
    std::vector<Minted> codes_;
};

} // namespace shell
