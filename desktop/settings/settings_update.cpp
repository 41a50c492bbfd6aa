// The settings update of POST "/settings".
#include "desktop/settings/settings_update.hpp"

#include "core/applog/applog.hpp"
#include "core/common/json_numbers.hpp"
#include "core/common/text.hpp"
#include "core/database/database_migrations.hpp"
#include "core/journal/journal.hpp"
#include "core/source/source_kind.hpp"
#include "desktop/geography/geo_context.hpp"
#include "desktop/ingest/diag_dump_dir.hpp"
#include "desktop/ingest/photo_vote_apply.hpp"
#include "desktop/keywords/keyword_rewrite.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/request_readers.hpp"
#include "desktop/server/server_settings.hpp"
#include "desktop/server/usage_stats.hpp"
#include "desktop/shell/interest.hpp"
#include "desktop/sources/source_kinds.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <charconv>

namespace server {

namespace {

using nlohmann::json;

// The shortest decimal text that reads back as the same 32-bit float ("0.05").
std::string float_text(float value) {
    // 32 characters hold the shortest form of any 32-bit float, so the "0" below is only a
    // fallback. Writing the value as a double would store 0.05 as 0.05000000074505806.
    std::array<char, 32> buffer{};
    auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    return ec == std::errc() ? std::string(buffer.data(), end) : std::string("0");
}

// A confidence floor: any JSON number, as a 32-bit float within 0..1.
std::optional<float> unit_float(const json& value) {
    if (!value.is_number()) return std::nullopt;
    // Out-of-range numbers are pulled in and not refused: 1.5 becomes 1 and -0.2 becomes 0. Only a
    // value that is not a number gives nothing.
    return std::clamp(static_cast<float>(value.get<double>()), 0.0f, 1.0f);
}

// A JSON integer of 0 or more (floats, negatives and numbers past 64 bits are not).
std::optional<std::uint64_t> non_negative(const json& value) {
    // The parser stores a non-negative integer as unsigned and a larger one than 64 bits as a
    // float, so the type test alone refuses 5.0, "5" and oversized numbers. The signed branch
    // serves JSON values built in code from signed integers.
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(value.get<std::int64_t>());
    return std::nullopt;
}

std::string joined(const std::vector<std::string>& items, std::string_view separator) {
    std::string out;
    for (const std::string& item : items) {
        // The test is on the text so far, not on the position: an empty item at the front adds no
        // separator, so "" and "a" join to "a".
        if (!out.empty()) out += separator;
        out += item;
    }
    return out;
}

// The usage event of a family choice: the posted items mapped exactly, in their posted order.
json interest_event(const json& items) {
    // Left is the posted identifier, right the name reported in the event. The comparison is
    // exact, so "Bird" or an unlisted family is left out.
    static const std::pair<const char*, const char*> names[] = {{"bird", "birds"},
                                                                {"mammal", "mammals"},
                                                                {"reptile", "reptiles"},
                                                                {"insect", "insects"},
                                                                {"aquatic", "aquatic"}};
    std::vector<std::string> mapped;
    for (const json& item : items) {
        if (!item.is_string()) continue;
        for (const auto& [id, name] : names)
            if (item.get_ref<const std::string&>() == id) mapped.emplace_back(name);
    }
    const bool insects = std::ranges::find(mapped, "insects") != mapped.end();
    // For ["insect", "bird", "x"] the event is families "insects-birds", insects true, n 2. With
    // no known family it is "none", false and 0. A family posted twice is counted twice.
    return json{{"families", mapped.empty() ? std::string("none") : joined(mapped, "-")},
                {"insects", insects},
                {"n", mapped.size()}};
}

// The walk over the posted keys, on the held writer connection.
class Update {
public:
    // Holds references only, so an instance must not outlive the body, the application state or
    // the lock on the writer connection. `apply_settings_update` uses it as a temporary while its
    // lock is held.
    Update(const ServerState& state, AppState& app, db::Connection& conn, const json& body)
        : state_(state), app_(app), conn_(conn), body_(body) {}

    // Null when the key was not posted; the pointer is into the body. A posted JSON null gives a
    // valid pointer, and the type checks of the callers then refuse it.
    const json* member(const char* key) const {
        auto it = body_.find(key);
        return it == body_.end() ? nullptr : &*it;
    }

    // Nothing for both a missing key and a value that is not a JSON boolean: 1 or "true" leaves
    // the setting as it is, with no error to the page.
    std::optional<bool> flag(const char* key) const {
        const json* value = member(key);
        if (value == nullptr || !value->is_boolean()) return std::nullopt;
        return value->get<bool>();
    }

    std::optional<std::string> text(const char* key) const {
        const json* value = member(key);
        if (value == nullptr || !value->is_string()) return std::nullopt;
        return value->get<std::string>();
    }

    // A failed write is only logged: the walk goes on and the page still gets "ok". A setting with
    // an in-memory copy then keeps its new value in this process, although the table still holds
    // the old one.
    void store(const char* key, std::string_view value) {
        if (auto stored = database_migrations::set_setting(conn_, key, value); !stored)
            applog::durable(fmt::format("[settings] {} not stored: {}", key,
                                        applog::escape_control(stored.error().message)));
    }

    // A switch with an in-memory copy: copy, then store "1" or "0".
    void copied_switch(const char* key, bool ServerSettings::*field) {
        auto on = flag(key);
        if (!on) return;
        app_.settings.with([&](ServerSettings& s) { s.*field = *on; });
        store(key, *on ? "1" : "0");
    }

    // A switch kept only in the table; returns the posted value.
    std::optional<bool> stored_switch(const char* key) {
        auto on = flag(key);
        if (on) store(key, *on ? "1" : "0");
        return on;
    }

    // Besides the copy, the live switch has to be set: `settings_object` takes these five values
    // from `import_switches`, so changing only the copy would not show in the answer of GET
    // "/settings".
    void import_switch(const char* key, bool ServerSettings::*field, source::SourceKind kind) {
        auto on = flag(key);
        if (!on) return;
        app_.settings.with([&](ServerSettings& s) { s.*field = *on; });
        set_import_on(state_, kind, *on);
        store(key, *on ? "1" : "0");
    }

    void confidence(const char* key, float ServerSettings::*field) {
        const json* value = member(key);
        if (value == nullptr) return;
        auto floor = unit_float(*value);
        if (!floor) return;
        // Reading the old value and writing the new one happen in one step under the settings
        // guard, so the journal below gets the value that was really replaced.
        const float old =
            app_.settings.with([&](ServerSettings& s) { return std::exchange(s.*field, *floor); });
        store(key, float_text(*floor));
        // Any change, down to the last bit, may show or hide boxes in the feeds.
        if (field == &ServerSettings::rtdetr_min_confidence && old != *floor)
            (void)journal::journal_threshold_change(conn_, old, *floor);
    }

    // Stores the value as given; trimming, lower-casing and replacing empty text are up to the
    // caller.
    void text_setting(const char* key, std::string ServerSettings::*field, std::string value) {
        app_.settings.with([&](ServerSettings& s) { s.*field = value; });
        store(key, value);
    }

    bool run();

private:
    const ServerState& state_;
    AppState& app_;
    db::Connection& conn_;
    const json& body_;
};

// Handles each known key once, in this fixed order and not the order of the body; unknown keys and
// values of the wrong type are passed over. It opens no transaction around the whole, so a setting
// that fails to store does not undo the earlier ones. Returns true when a setting that needs a
// restart was posted.
bool Update::run() {
    bool restart = false;
    using S = ServerSettings;
    confidence("bioclip_min_confidence", &S::bioclip_min_confidence);
    copied_switch("bioclip_enabled", &S::bioclip_enabled);
    confidence("rtdetr_min_confidence", &S::rtdetr_min_confidence);
    // Tests whether a boolean was posted, not whether it is true, so switching off asks for a
    // restart too. The in-memory copy is left alone, and GET "/settings" goes on answering the
    // value this process runs with.
    if (auto on = stored_switch("coreml_enabled")) restart = true;
    if (auto raw = text("name_languages")) {
        auto items = split_name_languages(*raw);
        app_.settings.with([&](S& s) { s.name_languages = items; });
        // The split list is joined again before storing, so the table holds the same items as the
        // in-memory copy and not the raw posted text.
        store("name_languages", joined(items, ","));
    }
    if (const json* value = member("scan_workers"))
        if (auto workers = non_negative(*value)) {
            // Clamped while still 64 bits wide, so a huge number becomes 32 and is not cut to some
            // other value by the cast. A posted 0 becomes 1: the 0 that `settings_object` reads as
            // "none chosen" cannot be set from here.
            const auto count =
                static_cast<std::uint32_t>(std::clamp<std::uint64_t>(*workers, 1, 32));
            SCAN_WORKERS_SETTING.store(count);
            store("scan_workers", std::to_string(count));
            restart = true;
        }
    if (const json* value = member("thumbnail_size"))
        if (auto size = non_negative(*value)) {
            // Kept within 256 to 1600: 100 is stored as 256 and 5000 as 1600. No restart is asked
            // for.
            const auto edge =
                static_cast<std::uint32_t>(std::clamp<std::uint64_t>(*size, 256, 1600));
            app_.settings.with([&](S& s) { s.thumbnail_size = edge; });
            store("thumbnail_size", std::to_string(edge));
        }
    copied_switch("auto_write_keywords", &S::auto_write_keywords);
    copied_switch("auto_write_location", &S::auto_write_location);
    copied_switch("auto_write_hierarchical", &S::auto_write_hierarchical);
    if (auto raw = text("keyword_root_node")) {
        std::string root = *raw;
        // '|' separates the levels of a hierarchical keyword, so one inside the root would split
        // it in two. It is replaced before the trim, so that "|Birds|" ends as "Birds" without
        // spaces around it. The cut to 120 characters comes last and counts the trimmed text.
        std::ranges::replace(root, '|', ' ');
        root = std::string(common::first_chars(common::trim_unicode(root), 120));
        const std::string old = app_.settings.with([](S& s) { return s.keyword_root_node; });
        // The old root is remembered first, so a later rewrite still finds its keywords.
        if (root != old) server::remember_root(conn_, old);
        text_setting("keyword_root_node", &S::keyword_root_node, root);
    }
    copied_switch("auto_write_keywords_jpeg", &S::auto_write_keywords_jpeg);
    copied_switch("auto_write_keywords_psd", &S::auto_write_keywords_psd);
    copied_switch("lr_write_xmp_sidecar", &S::lr_write_xmp_sidecar);
    copied_switch("apple_write_albums", &S::apple_write_albums);
    copied_switch("apple_write_keywords", &S::apple_write_keywords);
    if (auto raw = text("name_language")) {
        const std::string language = common::ascii_lower(common::trim_unicode(*raw));
        // A blank language is ignored and the current one kept, whereas "keyword_language" below
        // accepts blank text and stores it.
        if (!language.empty()) text_setting("name_language", &S::name_language, language);
    }
    // Two values are possible: "simple" in any ASCII case, and "extended" for every other text.
    if (auto raw = text("keyword_detail"))
        text_setting("keyword_detail", &S::keyword_detail,
                     common::ascii_lower(*raw) == "simple" ? "simple" : "extended");
    if (auto raw = text("keyword_language"))
        text_setting("keyword_language", &S::keyword_language,
                     common::ascii_lower(common::trim_unicode(*raw)));
    copied_switch("name_strict", &S::name_strict);
    stored_switch("folder_pair_raw_jpeg");
    stored_switch("auto_analyze_imports");
    copied_switch("skip_rejected", &S::skip_rejected);
    copied_switch("skip_small_images", &S::skip_small_images);
    // An empty optional does not equal false, so the votes are cleared only when false was posted,
    // not when the key is missing. Testing `!stored_switch(...)` instead would clear them on each
    // update that leaves the key out.
    if (stored_switch("photo_vote_enabled") == false) (void)photo_vote_clear(conn_);
    if (stored_switch("geo_context_enabled") == false) {
        (void)server::context_clear(conn_);
        store("geo_context_algo_version", "");
    }
    if (auto on = flag("stacks_enabled")) {
        app_.stack_settings.set_enabled(*on);
        store("stacks_enabled", *on ? "1" : "0");
    }
    // An empty array is a valid choice and is written; a value that is not an array is ignored.
    // The usage event is sent whether or not the write succeeded.
    if (const json* items = member("interest_families"); items != nullptr && items->is_array()) {
        (void)interest::write(conn_, *items);
        server::track_usage("interest_chosen", interest_event(*items));
    }
    // Works in one direction only: a posted false changes nothing, so the page cannot bring the
    // introduction back through this key.
    if (flag("stacks_intro_seen") == true) store("stacks_intro_seen", "1");
    stored_switch("write_notice_dismissed_jpeg");
    stored_switch("write_notice_dismissed_psd");
    if (const json* value = member("stack_gap_ms"))
        if (auto gap = common::json_int64(*value)) {
            app_.stack_settings.set_gap_ms(*gap);
            // Reads the gap back from `stack_settings` rather than storing the posted number, so
            // the table holds the value that is in force.
            store("stack_gap_ms", std::to_string(app_.stack_settings.gap_ms()));
        }
    copied_switch("diag_dump", &S::diag_dump);
    // Each posted true empties the dump folder, even if the switch was already on, so sending the
    // whole settings object again with it on deletes the dumps collected so far. Posting false
    // keeps them.
    if (flag("diag_dump") == true) {
        std::error_code ignored;
        std::filesystem::remove_all(diag_dump_dir(app_), ignored);
    }
    copied_switch("focus_advanced_enabled", &S::focus_advanced_enabled);
    stored_switch("geo_prior_enabled");
    copied_switch("focus_advanced_eye_enabled", &S::focus_advanced_eye_enabled);
    copied_switch("focus_advanced_gate_enabled", &S::focus_advanced_gate_enabled);
    copied_switch("low_quality_gate_enabled", &S::low_quality_gate_enabled);
    copied_switch("keep_awake_during_analysis", &S::keep_awake_during_analysis);
    copied_switch("low_power_in_background", &S::low_power_in_background);
    using source::SourceKind;
    import_switch("folder_import_enabled", &S::folder_import_enabled, SourceKind::folder);
    import_switch("apple_import_enabled", &S::apple_import_enabled, SourceKind::apple);
    import_switch("lrcloud_import_enabled", &S::lrcloud_import_enabled, SourceKind::lrcloud);
    import_switch("google_import_enabled", &S::google_import_enabled, SourceKind::google);
    import_switch("independent_import_enabled", &S::independent_import_enabled,
                  SourceKind::independent);
    copied_switch("lr_direct_analysis", &S::lr_direct_analysis);
    return restart;
}

} // namespace

bool apply_settings_update(const ServerState& state, const nlohmann::json& body) {
    AppState* app = state.app();
    if (app == nullptr || !body.is_object()) return false;
    // Held for the whole walk, so two updates cannot interleave and the journal and clearing calls
    // run on the same connection as the stores. Code called from the walk must use that connection
    // and not lock the writer again.
    auto writer = app->db.writer.lock();
    return Update(state, *app, writer.conn(), body).run();
}

Result<Response> handle_post_settings(ServerState& state, const Request& request) {
    Read<nlohmann::json> body = read_json_body(request);
    if (!body) return body.error().response();
    // A body that is JSON but not an object, or a state without a database, changes nothing and
    // still answers "ok" true with "restart_required" false.
    const bool restart = apply_settings_update(state, *body);
    nlohmann::ordered_json answer;
    answer["ok"] = true;
    answer["restart_required"] = restart;
    return Response::json(200, answer.dump());
}

} // namespace server
