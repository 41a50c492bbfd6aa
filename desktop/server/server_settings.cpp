// Loading of the in-memory server settings.
#include "desktop/server/server_settings.hpp"

#include "core/common/text.hpp"
#include "core/database/database_migrations.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace server {

std::atomic<std::uint32_t> SCAN_WORKERS_SETTING{0};

namespace {
// std::from_chars takes no leading "+", so one is removed first; "++5" still fails, as does "-5".
// The whole text must be used up: "12x" and " 12" give nothing, and a number too large for 64 bits
// gives nothing instead of wrapping.
std::optional<std::uint64_t> parse_u64(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Unlike parse_u64 it trims white space first. std::from_chars ignores the locale, so "0,5" stops
// at the comma and gives nothing, and it accepts "inf" and "nan", hence the isfinite check. The
// range is not checked: "7" comes back as 7.
std::optional<float> parse_float(std::string_view text) {
    text = common::trim_ascii(text);
    if (text.empty()) return std::nullopt;
    float value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

} // namespace

// "en, fr,,de" gives en, fr, de: the empty piece is skipped and does not count towards the five.
// Duplicates are kept, order is preserved, and an empty text gives an empty list.
std::vector<std::string> split_name_languages(std::string_view text) {
    std::vector<std::string> out;
    for (;;) {
        const auto comma = text.find(',');
        // Without a further comma, find returns npos and substr takes the whole rest, so the last
        // item is handled here before the loop breaks.
        std::string_view piece = common::trim_unicode(text.substr(0, comma));
        if (!piece.empty() && piece.size() < 13 && out.size() < 5) out.emplace_back(piece);
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    return out;
}
// The name is copied into a std::string because getenv needs a terminating null, which a
// string_view does not promise. A variable set to an empty value counts as present.
EnvLookup process_env() {
    return [](std::string_view name) -> std::optional<std::string> {
        const char* value = std::getenv(std::string(name).c_str());
        if (value == nullptr) return std::nullopt;
        return std::string(value);
    };
}

// The range is checked before the cast: 4294967295 passes, while 4294967296 gives nothing instead
// of wrapping to 0.
std::optional<std::uint32_t> parse_u32(std::string_view text) {
    auto value = parse_u64(text);
    if (!value || *value > 0xFFFFFFFFull) return std::nullopt;
    return static_cast<std::uint32_t>(*value);
}

// No upper bound is applied: "500" gives 500 permits.
std::size_t ingest_permits(const EnvLookup& env) {
    auto text = env("WRENLO_INGEST_INFLIGHT");
    if (!text) return 16;
    auto value = parse_u64(*text);
    if (!value || *value == 0) return 16;
    return static_cast<std::size_t>(*value);
}

// ServerState::create calls this while it holds the writer, so the loaders must work on the `conn`
// they are given. Fields not assigned here, such as apple_import_enabled, keep their initial value
// from the struct.
ServerSettings load_server_settings(db::Connection& conn, std::string_view channel,
                                    const EnvLookup& env, const SettingsLoaders& loaders) {
    using database_migrations::get_setting;
    using database_migrations::set_setting;
    auto text = [&](std::string_view key, std::string_view fallback) {
        return get_setting(conn, key, fallback);
    };
    // Only the exact text "1" means on: a stored "true" reads as off, even where the fallback is
    // "1".
    auto flag = [&](std::string_view key, std::string_view fallback) {
        return text(key, fallback) == "1";
    };
    // The variable can only switch a feature on, never off. Its presence counts, not its value, so
    // setting it to "0" also switches the feature on.
    auto flag_env = [&](std::string_view key, std::string_view fallback, std::string_view var) {
        return flag(key, fallback) || env(var).has_value();
    };

    ServerSettings s;
    s.bioclip_min_confidence = parse_float(text("bioclip_min_confidence", "0.05")).value_or(0.05f);
    s.bioclip_enabled = flag("bioclip_enabled", "1");
    if (loaders.mobile_state) loaders.mobile_state(conn);
    s.rtdetr_min_confidence = parse_float(text("rtdetr_min_confidence", "0.5")).value_or(0.5f);
    // Compared with a tolerance because the value went through float: "0.05" and "0.050" both
    // match, 0.06 does not. As this runs at every start, a detector threshold of 0.05 cannot be
    // kept.
    if (std::fabs(s.rtdetr_min_confidence - 0.05f) < 0.0001f) {
        // An old build stored the species threshold here; the detector default takes over.
        s.rtdetr_min_confidence = 0.5f;
        (void)set_setting(conn, "rtdetr_min_confidence", "0.5");
    }
    s.coreml_enabled = flag("coreml_enabled", "1");
    s.thumbnail_size = parse_u32(text("thumbnail_size", "1600")).value_or(1600);
    s.auto_write_keywords = flag("auto_write_keywords", "1");
    s.auto_write_keywords_jpeg = flag("auto_write_keywords_jpeg", "0");
    s.auto_write_keywords_psd = flag("auto_write_keywords_psd", "0");
    s.lr_write_xmp_sidecar = flag("lr_write_xmp_sidecar", "0");
    s.apple_write_albums = flag("apple_write_albums", "0");
    s.apple_write_keywords = flag("apple_write_keywords", "0");
    s.name_language = text("name_language", "en");
    s.name_languages = split_name_languages(text("name_languages", ""));
    s.keyword_detail = text("keyword_detail", "extended");
    s.keyword_language = text("keyword_language", "");
    s.keyword_leaf_format_used = flag("keyword_leaf_format_used", "0");
    // The template is replaced only while it is still the plain common name; one the user changed
    // is kept. Emptying keyword_leaf_format last but one ends the conversion for later starts. If
    // the process stops before that, the next start enters again, finds the new template and
    // leaves it alone.
    if (text("keyword_leaf_format", "") == "common_latin") {
        // The old "common name + Latin name" leaf format becomes the equivalent template.
        const std::string tpl = text("sync.keywords.template", "{common-name}");
        if (common::trim_ascii(tpl) == "{common-name}") {
            (void)set_setting(conn, "sync.keywords.template", "{common-name} {{specie}}");
        }
        (void)set_setting(conn, "keyword_leaf_format", "");
        (void)set_setting(conn, "keyword_leaf_format_used", "1");
        // The field was read from the table before the conversion, so it is set by hand to match
        // the row just written.
        s.keyword_leaf_format_used = true;
    }
    // The reverse of `flag`: anything except "0" means on.
    s.name_strict = text("name_strict", "1") != "0";
    s.auto_write_hierarchical = flag("auto_write_hierarchical", "1");
    s.auto_write_location = flag("auto_write_location", "0");
    s.keyword_root_node = text("keyword_root_node", "Wrenlo Tree Of Life");
    s.skip_rejected = flag("skip_rejected", "1");
    s.skip_small_images = flag("skip_small_images", "1");
    if (loaders.stack_settings) loaders.stack_settings(conn);
    s.keep_awake_during_analysis = flag("keep_awake_during_analysis", "0");
    s.low_power_in_background = flag("low_power_in_background", "0");
    s.folder_import_enabled = flag_env("folder_import_enabled", "1", "WRENLO_ENABLE_FOLDER_IMPORT");
    s.google_import_enabled = flag_env("google_import_enabled", "1", "WRENLO_ENABLE_GOOGLE_IMPORT");
    // The channel changes only the fallback: on "prod" a stored "1" or the variable still switches
    // the import on.
    s.lrcloud_import_enabled = flag_env("lrcloud_import_enabled", channel == "prod" ? "0" : "1",
                                        "WRENLO_ENABLE_LRCLOUD_IMPORT");
    s.lrcloud_connected = flag("lrcloud_connected", "0");
    s.independent_import_enabled =
        flag_env("independent_import_enabled", "1", "WRENLO_ENABLE_INDEPENDENT_IMPORT");
    s.focus_advanced_enabled = flag("focus_advanced_enabled", "0");
    s.focus_advanced_eye_enabled = flag("focus_advanced_eye_enabled", "1");
    s.focus_advanced_gate_enabled = flag("focus_advanced_gate_enabled", "0");
    s.low_quality_gate_enabled = flag("low_quality_gate_enabled", "0");
    if (loaders.install_id) loaders.install_id(conn);
    // On only when stored as exactly "1" or asked for through the variable: never by default.
    s.lr_direct_analysis = flag_env("lr_direct_analysis", "0", "WRENLO_ENABLE_LR_DIRECT");
    s.stress_test_workers = flag("stress_test_workers", "0");
    // A value outside 1 to 32 is ignored, not clamped: "0", "33" or no value leave the atomic as
    // it is. It goes to the global, not into ServerSettings.
    if (auto workers = parse_u32(text("scan_workers", ""));
        workers && *workers >= 1 && *workers <= 32) {
        SCAN_WORKERS_SETTING.store(*workers);
    }
    s.diag_dump = flag("diag_dump", "0");
    return s;
}

} // namespace server
