// The user's burst-stack settings, read at start and shared through the server state; the
// settings route stores new values into the same instance, readers take them without a lock.
#pragma once

#include "core/db/duckdb_connection.hpp"

#include <atomic>
#include <cstdint>
#include <optional>
#include <string_view>

namespace server {

class StackSettings {
public:
    static constexpr std::int64_t MIN_GAP_MS = 50;
    static constexpr std::int64_t MAX_GAP_MS = 5000;
    static constexpr std::int64_t DEFAULT_GAP_MS = 500;

    StackSettings() = default;
    StackSettings(std::int64_t gap_ms, bool enabled) { set_gap_ms(gap_ms), set_enabled(enabled); }
    StackSettings(const StackSettings& other) : StackSettings(other.gap_ms(), other.enabled()) {}
    StackSettings& operator=(const StackSettings& other) {
        set_gap_ms(other.gap_ms());
        set_enabled(other.enabled());
        return *this;
    }

    /// `stacks_enabled` (on exactly when "1"; default "1") and `stack_gap_ms` (default 500,
    /// unreadable text gives 500, clamped to 50..5000). Never fails: defaults on read errors.
    static StackSettings load(db::Connection& conn);

    std::int64_t gap_ms() const { return gap_ms_.load(); }
    bool enabled() const { return enabled_.load(); }
    /// Stores the gap clamped to 50..5000.
    void set_gap_ms(std::int64_t gap);
    void set_enabled(bool on) { enabled_.store(on); }

private:
    std::atomic<std::int64_t> gap_ms_{DEFAULT_GAP_MS};
    std::atomic<bool> enabled_{true};
};

/// An optional sign then decimal digits as a signed 64-bit number, unclamped; nothing for any
/// other text or an overflow.
std::optional<std::int64_t> parse_gap_text(std::string_view text);

/// A stored gap: optional sign then decimal digits; 500 for anything else; clamped to 50..5000.
std::int64_t parse_stack_gap(std::string_view text);

} // namespace server
