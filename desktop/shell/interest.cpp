// Reading and storing the interest families of the settings.
#include "desktop/shell/interest.hpp"

#include "core/common/text.hpp"
#include "core/database/database_migrations.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace interest {

namespace {

// No stored value can equal it, so getting it back means the key is absent.
constexpr std::string_view absent{"\0never", 6};

} // namespace

// Splits the stored text at commas, then walks the known families rather than the pieces, so "
// Bird,insect,dragon,bird" gives bird and insect, in canonical order and without the repeat.
std::optional<std::vector<std::string>> read(db::Connection& conn) {
    const std::string stored = database_migrations::get_setting(conn, "interest_families", absent);
    // A stored empty list passes this test: its text becomes one empty piece that matches no
    // family, so the caller gets an empty list rather than nothing.
    if (stored == absent) return std::nullopt;
    std::vector<std::string> pieces;
    std::string_view rest = stored;
    for (;;) {
        const auto comma = rest.find(',');
        pieces.push_back(common::ascii_lower(common::trim_ascii(rest.substr(0, comma))));
        // Must come before the next step: npos + 1 wraps to 0, so nothing would be removed and the
        // loop would not end.
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    std::vector<std::string> chosen;
    for (const char* family : families)
        if (std::ranges::find(pieces, family) != pieces.end()) chosen.emplace_back(family);
    return chosen;
}

// Anything but an array, null included, is stored as an empty choice, which is different from no
// choice at all.
std::vector<std::string> write(db::Connection& conn, const nlohmann::json& items) {
    std::vector<std::string> named;
    if (items.is_array())
        for (const auto& item : items)
            if (item.is_string())
                named.push_back(common::ascii_lower(common::trim_ascii(item.get_ref<const std::string&>())));
    std::vector<std::string> chosen;
    for (const char* family : families)
        if (std::ranges::find(named, family) != named.end()) chosen.emplace_back(family);
    std::string joined;
    for (const std::string& family : chosen) joined += (joined.empty() ? "" : ",") + family;
    (void)database_migrations::set_setting(conn, "interest_families", joined);
    return chosen;
}

bool insects_declined(const std::optional<std::vector<std::string>>& chosen) {
    if (!chosen) return false;
    return std::ranges::find(*chosen, "insect") == chosen->end();
}

} // namespace interest
