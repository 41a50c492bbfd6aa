// Relief preferences in the settings table: reading with defaults, checking and writing changes.
#include "terrain/prefs/prefs.hpp"

#include "core/database/database_migrations.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <optional>
#include <span>

namespace terrain::prefs {

namespace {

using nlohmann::json;
using database_migrations::get_setting;
using database_migrations::set_setting;

// Keeps five relief settings as text under these keys and converts them to and from typed values.
// Reading is lenient: read replaces or limits whatever it cannot use, so its callers get a valid
// Prefs. Writing is strict: apply refuses a wrong type or an unknown name, though it limits a
// depth that is out of range. apply ends by calling read, so its answer comes from the table and
// not from the request.
constexpr std::string_view ENGINE = "globe_engine";
constexpr std::string_view DEPTH = "globe_relief_depth";
constexpr std::string_view SHADOWS = "globe_relief_shadows";
constexpr std::string_view DETAIL = "globe_relief_detail";
constexpr std::string_view LUT = "globe_relief_lut";

constexpr std::array<std::string_view, 2> ENGINES = {"relief", "standard"};
constexpr std::array<std::string_view, 2> DETAILS = {"simplified", "full"};
constexpr std::array<std::string_view, 4> LUTS = {"red", "ink", "wrenlo", "relief"};

bool one_of(std::string_view text, std::span<const std::string_view> accepted) {
    return std::find(accepted.begin(), accepted.end(), text) != accepted.end();
}

/// A JSON text among `accepted` (exact, case-sensitive); null and other kinds are not.
bool text_in(const json& value, std::span<const std::string_view> accepted) {
    // The type test must come first, since get_ref throws on a value that is not a string.
    return value.is_string() && one_of(value.get_ref<const std::string&>(), accepted);
}

/// A stored depth: the whole text as a 64-bit float ("+", "inf" and "NaN" included).
std::optional<double> parse_depth(std::string_view text) {
    // std::from_chars takes a minus sign but no plus sign, so one leading plus is dropped here:
    // "+1.5" reads as 1.5.
    if (text.starts_with('+')) text.remove_prefix(1);
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Trailing characters make the text invalid, so "0.5x" gives nothing instead of 0.5. A number
    // too large for a double, such as "1e999", is refused through ec.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

/// The shortest decimal text that reads back as `depth`, without exponent ("0.3", "1", "2.75").
std::string depth_text(double depth) {
    std::array<char, 64> buffer{};
    // No precision is given, so to_chars writes the fewest digits that parse_depth turns back into
    // the same double. A depth already limited to 0.25 to 3.0 fits easily in 64 characters.
    const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), depth,
                                         std::chars_format::fixed);
    return ec == std::errc() ? std::string(buffer.data(), end) : std::string("0.3");
}

} // namespace

json Prefs::to_json() const {
    // These are the keys and value types apply accepts, so a Prefs obtained from read can be sent
    // back as a body.
    return json{{"depth", depth},
                {"detail", detail},
                {"engine", engine},
                {"lut", lut},
                {"shadows", shadows}};
}

double clamp_depth(double x) {
    // This test has to precede the clamp, which would let NaN through and turn infinity into 3.0
    // instead of the default.
    if (!std::isfinite(x)) return DEFAULT_DEPTH;
    return std::clamp(x, MIN_DEPTH, MAX_DEPTH);
}

Prefs read(db::Connection& conn) {
    Prefs prefs;
    prefs.engine = get_setting(conn, ENGINE, "standard") == "relief" ? "relief" : "standard";
    // Unreadable text and out-of-range numbers end differently: "abc" gives 0.3, while "9" gives
    // 3.0 and "-1" gives 0.25.
    prefs.depth = clamp_depth(parse_depth(get_setting(conn, DEPTH, "0.3")).value_or(DEFAULT_DEPTH));
    // Any stored text except "0" counts as on, even an empty one.
    prefs.shadows = get_setting(conn, SHADOWS, "1") != "0";
    prefs.detail = get_setting(conn, DETAIL, "full") == "simplified" ? "simplified" : "full";
    const std::string lut = get_setting(conn, LUT, "wrenlo");
    prefs.lut = one_of(lut, LUTS) ? lut : "wrenlo";
    return prefs;
}

std::expected<Prefs, std::string> apply(db::Connection& conn, const json& body) {
    if (!body.is_object()) return std::unexpected("le corps doit être un objet JSON");
    // Gives a pointer into body, or null for an absent key. A key present with a JSON null is not
    // absent: it yields a non-null pointer and fails the type checks below.
    const auto member = [&body](std::string_view key) -> const json* {
        auto it = body.find(key);
        return it == body.end() ? nullptr : &*it;
    };
    const json* engine = member("engine");
    const json* depth = member("depth");
    const json* shadows = member("shadows");
    const json* detail = member("detail");
    const json* lut = member("lut");

    // The whole body is checked before anything is written.
    if (engine && !text_in(*engine, ENGINES))
        return std::unexpected(R"(engine : "standard" ou "relief")");
    std::optional<double> limited;
    if (depth) {
        if (!depth->is_number() || !std::isfinite(depth->get<double>()))
            return std::unexpected("depth : un nombre");
        // A finite number out of range is limited, not refused: 5 becomes 3.0 and is stored as
        // "3".
        limited = std::clamp(depth->get<double>(), MIN_DEPTH, MAX_DEPTH);
    }
    if (shadows && !shadows->is_boolean()) return std::unexpected("shadows : un booléen");
    if (detail && !text_in(*detail, DETAILS))
        return std::unexpected(R"(detail : "full" ou "simplified")");
    if (lut && !text_in(*lut, LUTS))
        return std::unexpected(R"(lut : un de ["wrenlo", "relief", "red", "ink"])");

    // A failed write leaves that key as it was; the answer read back shows what is stored.
    if (engine) (void)set_setting(conn, ENGINE, engine->get<std::string>());
    if (lut) (void)set_setting(conn, LUT, lut->get<std::string>());
    if (limited) (void)set_setting(conn, DEPTH, depth_text(*limited));
    if (shadows) (void)set_setting(conn, SHADOWS, shadows->get<bool>() ? "1" : "0");
    if (detail) (void)set_setting(conn, DETAIL, detail->get<std::string>());
    return read(conn);
}

} // namespace terrain::prefs
