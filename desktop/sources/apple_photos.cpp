// Apple Photos helpers of this platform.
#include "desktop/sources/apple_photos.hpp"

#include "core/db/duckdb_connection.hpp"

#include <nlohmann/json.hpp>

#include <charconv>
#include <chrono>

namespace server {
namespace {

/// Whether `text` is a YYYY-MM-DD day of the calendar (exactly 10 bytes).
bool apple_day_valid(std::string_view text) {
    // The length is tested first because the indexing that follows relies on it.
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
    auto number = [&](std::size_t at, std::size_t len, int& out) {
        // `from_chars` alone would accept a minus sign and stop quietly at the first non-digit,
        // reading "1x" as 1.
        for (std::size_t i = at; i < at + len; ++i)
            if (text[i] < '0' || text[i] > '9') return false;
        return std::from_chars(text.data() + at, text.data() + at + len, out).ec == std::errc{};
    };
    int year = 0, month = 0, day = 0;
    if (!number(0, 4, year) || !number(5, 2, month) || !number(8, 2, day)) return false;
    const std::chrono::year_month_day ymd{std::chrono::year(year),
                                          std::chrono::month(unsigned(month)),
                                          std::chrono::day(unsigned(day))};
    // Knows month lengths and leap years: 2024-02-29 passes, 2023-02-29 does not.
    return ymd.ok();
}

} // namespace

nlohmann::json apple_rescan() {
    return nlohmann::json{{"ok", false}, {"error", "apple_only_macos"}};
}

std::optional<std::string> apple_period_token(std::string_view start, std::string_view end) {
    // Once both days are known to be valid, comparing text is comparing dates, since year, month
    // and day stand in that order with fixed widths.
    if (!apple_day_valid(start) || !apple_day_valid(end) || start > end) return std::nullopt;
    return "period:" + std::string(start) + ":" + std::string(end);
}

std::vector<std::string> apple_online_sample(db::Connection& conn, std::string_view catalog) {
    std::vector<std::string> sample;
    // There is no ORDER BY, so which 24 ids come back is not fixed when the catalog holds more.
    auto rows = conn.execute(
        "SELECT lr_id FROM images WHERE catalog = ? AND lr_id LIKE 'ap:%' LIMIT 24", {catalog});
    if (!rows) return sample;
    for (std::size_t r = 0; r < rows->row_count(); ++r)
        if (auto id = rows->get_text(r, 0)) sample.push_back(std::move(*id));
    return sample;
}

bool apple_source_online(const std::vector<std::string>&) {
    return true;
}

} // namespace server
