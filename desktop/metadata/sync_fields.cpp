// Sync field settings routes.
#include "desktop/metadata/sync_fields.hpp"

#include "core/common/text.hpp"
#include "core/database/database_migrations.hpp"
#include "core/metadata_sync/templates.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/metadata/meta_settings.hpp"
#include "desktop/server/request_readers.hpp"
#include "desktop/server/server_state.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <mutex>

namespace server {

namespace {

using json = nlohmann::json;

// Longer templates are cut to this many characters before they are stored; they are not refused.
constexpr std::size_t kTemplateMaxChars = 600;
constexpr std::size_t kFallbackMaxChars = 200;
// Unlike the two text limits, going over this one refuses the request.
constexpr std::size_t kMaxAltLanguages = 3;

Response sync_fields_answer(const json& body) { return Response::json(200, body.dump()); }

// A refusal is still an HTTP 200: the page reads "ok" and "error", and `member` becomes the key
// that carries the offending value or the limit.
Response sync_fields_refusal(std::string_view error, std::string_view member, json value) {
    return sync_fields_answer(json{{"ok", false}, {"error", error}, {std::string(member), std::move(value)}});
}

// "base" and "lang" are present only when the id splits as an alternative-language token.
json sync_token_json(const metadata_sync::SyncToken& token) {
    json out{{"id", token.id}, {"group", token.group}};
    if (auto alt = metadata_sync::split_alt_token(token.id)) {
        out["base"] = alt->first;
        out["lang"] = alt->second;
    }
    return out;
}

// Builds the comma-separated form that parse_alt_languages reads and that "sync.alt_languages" is
// stored in.
std::string sync_join(const std::vector<std::string>& codes) {
    std::string out;
    for (const std::string& code : codes) {
        if (!out.empty()) out += ',';
        out += code;
    }
    return out;
}

// Copies the list out so that the taxonomy mutex is held only for this call. No taxonomy and a
// failed read both give an empty list, which alt_languages() takes as "nothing to check against".
std::vector<std::string> sync_base_languages(AppState& app) {
    std::lock_guard lock(app.taxonomy_mutex);
    if (!app.taxonomy) return {};
    auto languages = app.taxonomy->base_languages();
    return languages ? std::move(*languages) : std::vector<std::string>{};
}

bool sync_contains(const std::vector<std::string>& list, const std::string& code) {
    return std::find(list.begin(), list.end(), code) != list.end();
}

// A member of another type counts as absent, so the POST steps ignore a mistyped member instead of
// refusing it. The pointer leads into `body` and is valid only as long as that object is.
const json* sync_member(const json& body, const char* key, json::value_t type) {
    auto it = body.find(key);
    if (it == body.end() || it->type() != type) return nullptr;
    return &*it;
}

/// The POST steps over the writer's connection; each setting is stored as it goes.
class SyncFieldsPost {
public:
    // Keeps references only, so the app, the connection with its writer guard, and the body must
    // outlive run().
    SyncFieldsPost(AppState& app, db::Connection& conn, const json& body)
        : app_(app), conn_(conn), body_(body) {}

    // Languages come before the field: the pruning in alt_languages() works on the templates
    // stored so far, and a template sent in the same request is written after it.
    Response run() {
        if (auto refused = fallbacks()) return *refused;
        if (auto refused = alt_languages()) return *refused;
        if (auto refused = field()) return *refused;
        return sync_fields_answer(json{{"ok", true}});
    }

private:
    using Step = std::optional<Response>;

    bool store(const std::string& key, std::string_view value) {
        return database_migrations::set_setting(conn_, key, value).has_value();
    }
    static Response write_failed() {
        return sync_fields_answer(json{{"ok", false}, {"error", "settings_write_failed"}});
    }

    Step fallbacks() {
        const json* given = sync_member(body_, "fallbacks", json::value_t::object);
        if (given == nullptr) return std::nullopt;
        const auto& tokens = metadata_sync::base_tokens();
        // A json object iterates its keys in byte order.
        for (const auto& [token, value] : given->items()) {
            // Tokens are checked one at a time as they are stored, so an unknown token stops the
            // loop after the keys sorted before it have been written.
            if (std::find(tokens.begin(), tokens.end(), token) == tokens.end())
                return sync_fields_refusal("unknown_token", "token", token);
            // A value that is not a string, such as null, stores an empty fallback for its token.
            const std::string_view text =
                value.is_string() ? common::first_chars(value.get_ref<const std::string&>(), kFallbackMaxChars)
                                  : std::string_view();
            if (!store("sync.fallback." + token, text)) return write_failed();
        }
        return std::nullopt;
    }

    Step alt_languages() {
        const json* given = sync_member(body_, "altLanguages", json::value_t::array);
        // An absent list leaves the languages and templates alone. An empty array is different: it
        // skips the checks but still goes through the pruning and the store below.
        if (given == nullptr) return std::nullopt;
        std::vector<std::string> request;
        // Codes are trimmed and lower-cased, so " FR " is compared as "fr"; items that are not
        // strings are left out.
        for (const auto& item : *given)
            if (item.is_string())
                request.push_back(common::lower_unicode(common::trim_unicode(item.get_ref<const std::string&>())));
        // This takes the taxonomy mutex while the caller holds the writer. handle_sync_preview
        // takes them in the same order; code that needs both must keep to it, or two requests
        // could deadlock.
        const std::vector<std::string> base = sync_base_languages(app_);
        const std::vector<std::string> parsed = metadata_sync::parse_alt_languages(sync_join(request));
        if (!request.empty()) {
            // Counts the entries as sent, repeats included: "fr", "fr", "de", "en" is four and is
            // refused with "max" 3.
            if (request.size() > kMaxAltLanguages)
                return sync_fields_refusal("too_many_languages", "max", kMaxAltLanguages);
            for (const std::string& code : request) {
                // A code must survive parse_alt_languages and, when the taxonomy lists its
                // languages, be one of those. Without such a list only the first test applies.
                if (!sync_contains(parsed, code) || (!base.empty() && !sync_contains(base, code)))
                    return sync_fields_refusal("unknown_language", "language", code);
            }
        }
        // Removes tokens of languages no longer chosen from every field's template. The language
        // list is stored only after this loop, so a failed template write leaves the old list in
        // place.
        for (std::string_view field : metadata_sync::sync_field_names()) {
            const std::string key = metadata_sync::setting_key(field, "template");
            const std::string stored = database_migrations::get_setting(conn_, key, "");
            std::vector<std::string> dropped;
            // If only "fr" remains and a template uses tokens in "fr" and "de", `dropped` holds
            // "de". A template with nothing to drop is not rewritten.
            for (std::string& code : metadata_sync::alt_token_languages(stored))
                if (!sync_contains(parsed, code)) dropped.push_back(std::move(code));
            if (dropped.empty()) continue;
            const std::string kept = metadata_sync::without_language_tokens(stored, field == "keywords", dropped);
            if (!store(key, kept)) return write_failed();
        }
        // Stores the parsed list, not the request, so the setting holds what parse_alt_languages
        // accepted.
        if (!store("sync.alt_languages", sync_join(parsed))) return write_failed();
        return std::nullopt;
    }

    /// A string member that must be one of `allowed`; stored as given.
    Step choice(std::string_view field, const char* member, std::initializer_list<std::string_view> allowed,
                const char* error) {
        const json* given = sync_member(body_, member, json::value_t::string);
        if (given == nullptr) return std::nullopt;
        const std::string& text = given->get_ref<const std::string&>();
        // The comparison is case-sensitive: "append" passes and "Append" is refused. `member`
        // serves both as the JSON key and as the attribute in the setting key.
        if (std::find(allowed.begin(), allowed.end(), text) == allowed.end())
            return sync_fields_refusal(error, member, text);
        if (!store(metadata_sync::setting_key(field, member), text)) return write_failed();
        return std::nullopt;
    }

    Step field() {
        const json* given = sync_member(body_, "field", json::value_t::string);
        // Without "field" the step ends here, and members such as "template" or "mode" in the same
        // body have no effect.
        if (given == nullptr) return std::nullopt;
        const std::string& field = given->get_ref<const std::string&>();
        const auto& names = metadata_sync::sync_field_names();
        if (std::find(names.begin(), names.end(), field) == names.end())
            return sync_fields_refusal("unknown_field", "field", field);
        auto key = [&](std::string_view attribute) { return metadata_sync::setting_key(field, attribute); };
        // The two switches are coupled: removing a field also disables it, and enabling it also
        // adds it, so a field is not left enabled but not added. "enabled" is handled second and
        // wins: {"added": false, "enabled": true} writes 0 and 0, then 1 and 1, and the field ends
        // up added and enabled.
        if (auto it = body_.find("added"); it != body_.end() && it->is_boolean()) {
            const bool added = it->get<bool>();
            if (!store(key("added"), added ? "1" : "0")) return write_failed();
            if (!added && !store(key("enabled"), "0")) return write_failed();
        }
        if (auto it = body_.find("enabled"); it != body_.end() && it->is_boolean()) {
            const bool enabled = it->get<bool>();
            if (!store(key("enabled"), enabled ? "1" : "0")) return write_failed();
            if (enabled && !store(key("added"), "1")) return write_failed();
        }
        if (const json* text = sync_member(body_, "template", json::value_t::string)) {
            if (!store(key("template"), common::first_chars(text->get_ref<const std::string&>(), kTemplateMaxChars)))
                return write_failed();
        }
        // Only the keywords field has a global template, stored under one fixed key; for other
        // fields the member is ignored.
        if (const json* text = sync_member(body_, "globalTemplate", json::value_t::string); text && field == "keywords") {
            if (!store("sync.keywords.global_template",
                       common::first_chars(text->get_ref<const std::string&>(), kTemplateMaxChars)))
                return write_failed();
        }
        // The policies come last, so a refused mode leaves the switches and templates above
        // already stored.
        if (auto refused = choice(field, "mode", {"skip", "append", "replace", "fillIfEmpty"}, "unknown_mode"))
            return refused;
        if (auto refused = choice(field, "missing", {"skipField", "blank", "fallback"}, "unknown_missing"))
            return refused;
        return choice(field, "multi", {"mixed", "dominant", "all"}, "unknown_multi");
    }

    AppState& app_;
    db::Connection& conn_;
    const json& body_;
};

// Rejects arrays, strings and null with 422, because the steps look members up by key. Errors from
// read_json_body pass through unchanged.
Read<json> sync_object_body(const Request& request) {
    Read<json> body = read_json_body(request);
    if (body && !body->is_object())
        return std::unexpected(
            Rejection{422, "Failed to deserialize the JSON body into the target type: invalid type: expected a map"});
    return body;
}

} // namespace

Result<Response> handle_get_sync_fields(ServerState& state, const Request&) {
    Result<AppState*> available = require_app(state);
    if (!available) return std::unexpected(available.error());
    AppState* app = *available;
    // A read: the writer stays free for scans and edits.
    auto guard = app->db.read_pool.lock();
    db::Connection& conn = guard.conn();
    // The same list decides which alternative-language tokens are offered and is returned as
    // "altLanguages", so the two agree within one answer.
    const std::vector<std::string> languages =
        metadata_sync::parse_alt_languages(database_migrations::get_setting(conn, "sync.alt_languages", ""));
    json tokens = json::array();
    for (const auto& token : metadata_sync::sync_tokens(languages))
        tokens.push_back(sync_token_json(token));
    json body{{"fields", field_catalogue(conn)},
              {"tokens", std::move(tokens)},
              {"fallbacks", fallback_map(conn)},
              {"altLanguages", languages}};
    return sync_fields_answer(body);
}

Result<Response> handle_post_sync_fields(ServerState& state, const Request& request) {
    // The body is read and checked before the writer is locked, so a malformed request does not
    // hold up other writers.
    Read<json> body = sync_object_body(request);
    if (!body) return body.error().response();
    Result<AppState*> available = require_app(state);
    if (!available) return std::unexpected(available.error());
    AppState* app = *available;
    // The guard lives until run() has returned, so no other holder of the writer can change a
    // template between its read and its pruned rewrite.
    auto guard = app->db.writer.lock();
    return SyncFieldsPost(*app, guard.conn(), *body).run();
}

} // namespace server
