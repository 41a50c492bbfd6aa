// Loading and clamping the burst-stack settings.
#include "desktop/home/stack_settings.hpp"

#include "core/database/database_migrations.hpp"

#include <algorithm>
#include <charconv>

namespace server {

// Reads the stack switch and gap from the stored settings and forces any gap into the allowed
// range, both when text is parsed and when a value is stored.
void StackSettings::set_gap_ms(std::int64_t gap) {
    gap_ms_.store(std::clamp(gap, MIN_GAP_MS, MAX_GAP_MS));
}

std::optional<std::int64_t> parse_gap_text(std::string_view text) {
    if (text.starts_with('+')) {
        text.remove_prefix(1);
        // from_chars takes a minus but no plus, so the plus is stripped by hand; without this test
        // "+-5" would read as -5.
        if (text.starts_with('-')) return std::nullopt;
    }
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end check refuses trailing text: "500ms" gives nothing, not 500.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::int64_t parse_stack_gap(std::string_view text) {
    // "20" becomes 50, "abc" becomes 500.
    return std::clamp(parse_gap_text(text).value_or(StackSettings::DEFAULT_GAP_MS),
                      StackSettings::MIN_GAP_MS, StackSettings::MAX_GAP_MS);
}

StackSettings StackSettings::load(db::Connection& conn) {
    const bool on = database_migrations::get_setting(conn, "stacks_enabled", "1") == "1";
    const std::int64_t gap =
        parse_stack_gap(database_migrations::get_setting(conn, "stack_gap_ms", "500"));
    return StackSettings(gap, on);
}

} // namespace server
