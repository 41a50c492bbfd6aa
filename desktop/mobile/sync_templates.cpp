// Share templates for the phone: data URLs taken out as assets, the revision, the two routes.
#include "desktop/mobile/sync_templates.hpp"

#include "core/common/base64.hpp"
#include "core/common/text.hpp"
#include "core/database/database_migrations.hpp"
#include "desktop/mobile/sync_extract.hpp"
#include "desktop/mobile/sync_images.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/request_readers.hpp"
#include "desktop/server/server_state.hpp"
#include "desktop/share/share_documents.hpp"
#include "desktop/v1/api_error.hpp"

#include <set>

namespace server {
namespace {

// Builds the phone's template set from the stored share presets, anew for each request.
// `share_templates` copies the spec of each usable preset and the profile's logo, and
// `take_assets` swaps the embedded images in those copies for references while collecting their
// bytes by id. `templates` sends the entries with the asset ids, or just the revision when the
// phone's is current. `template_asset` builds the set again to find one image, so an id is served
// only while the presets still hold that image.
constexpr std::string_view ASSET_PREFIX = "asset:";

/// Only the raster types the phone can show become assets.
bool asset_type(std::string_view mime) {
    return mime == "image/png" || mime == "image/jpeg" || mime == "image/webp" ||
           mime == "image/gif";
}

/// The asset of a data URL text, or nothing.
std::optional<SyncAsset> data_url_asset(std::string_view text) {
    if (text.size() < 11 || !text.starts_with("data:image/")) return std::nullopt;
    const std::size_t marker = text.find(";base64,");
    if (marker == std::string_view::npos) return std::nullopt;
    // In "data:image/png;base64,…" the marker stands at 14, so 9 characters after "data:" give
    // "image/png". A further parameter before the marker stays in `mime`, fails the type check and
    // leaves the text as it is.
    const std::string_view mime = text.substr(5, marker - 5);
    if (!asset_type(mime)) return std::nullopt;
    auto bytes = common::base64_decode(common::trim_unicode(text.substr(marker + 8)));
    if (!bytes) return std::nullopt;
    return SyncAsset{std::string(mime), std::string(bytes->begin(), bytes->end())};
}

// A missing member and one that is not a string both give an empty text.
std::string text_member(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The reader is held while the set is built and released on return; the set owns copies of all it
// needs.
Result<TemplateSet> read_set(const ServerState& state) {
    AppState* app = state.app();
    if (app == nullptr) return std::unexpected(Error{Errc::unavailable, "no database"});
    auto reader = app->db.read_pool.lock();
    return share_templates(reader.conn());
}

} // namespace

std::string templates_revision(db::Connection& conn) {
    const std::string stored =
        database_migrations::get_setting(conn, SHARE_PRESETS_KEY, "");
    // The digest covers the raw stored text, so even a change of spacing gives a new revision.
    // Presets that are not an object share the one fixed text.
    if (!share_presets_read(conn).is_object()) return "t.0";
    return "t." + hex16(stored);
}

void take_assets(nlohmann::json& value, std::map<std::string, SyncAsset>& assets) {
    if (value.is_string()) {
        auto asset = data_url_asset(value.get_ref<const std::string&>());
        if (!asset) return;
        // Taken from the decoded bytes, so an image used in several presets gets one id and is
        // stored once; `try_emplace` keeps the first. It must be computed before the asset is
        // moved into the map.
        std::string id = hex16(asset->bytes);
        value = std::string(ASSET_PREFIX) + id;
        assets.try_emplace(std::move(id), std::move(*asset));
    } else if (value.is_array() || value.is_object()) {
        for (auto& member : value) take_assets(member, assets);
    }
}

TemplateSet share_templates(db::Connection& conn) {
    TemplateSet set;
    const nlohmann::json presets = share_presets_read(conn);
    set.rev = templates_revision(conn);
    std::set<std::string> used;
    if (presets.is_object() && presets.contains("presets") && presets["presets"].is_array()) {
        for (const auto& preset : presets["presets"]) {
            if (!preset.is_object()) continue;
            auto id = preset.find("id");
            auto name = preset.find("name");
            if (id == preset.end() || name == preset.end() || !id->is_string() ||
                !name->is_string())
                continue;
            const std::string& id_text = id->get_ref<const std::string&>();
            const std::string& name_text = name->get_ref<const std::string&>();
            const std::string_view trimmed = common::trim_unicode(name_text);
            // A name of blanks only is refused like an empty one, and neither case takes the id
            // from a later preset.
            if (id_text.empty() || trimmed.empty()) continue;
            // The id counts as taken even when this preset turns out unusable.
            if (!used.insert(id_text).second) continue;
            auto spec_at = preset.find("spec");
            if (spec_at == preset.end() || !spec_at->is_object()) continue;
            // A copy, because `take_assets` rewrites in place and `presets` is const.
            nlohmann::json spec = *spec_at;
            take_assets(spec, set.assets);
            // A spec without a "template" text counts as "photo".
            const bool is_set = text_member(spec, "template").starts_with("set-");
            nlohmann::json entry = nlohmann::json::object();
            // Computed after the images are taken out. A changed image still changes the hash,
            // because its reference holds the digest of its bytes. The name goes in untrimmed,
            // with a separator between it and the spec; the order of keys in the stored spec does
            // not matter, as `nlohmann::json` sorts them.
            entry["hash"] = hex16(name_text + "\x1f" + spec.dump());
            entry["id"] = id_text;
            entry["kind"] = is_set ? "set" : "photo";
            entry["name"] = std::string(trimmed);
            entry["spec"] = std::move(spec);
            set.templates.push_back(std::move(entry));
        }
    }
    if (presets.is_object() && presets.contains("profile") && presets["profile"].is_object() &&
        presets["profile"].contains("logo")) {
        nlohmann::json copy = presets["profile"]["logo"];
        take_assets(copy, set.assets);
        // A logo that did not become a reference, such as null or an image of another type, is
        // left out and reaches the phone as null.
        if (copy.is_string() && copy.get_ref<const std::string&>().starts_with(ASSET_PREFIX))
            set.logo = copy.get<std::string>();
    }
    return set;
}

Result<Response> templates(ServerState& state, const Request& request) {
    auto query = QueryFields::parse(request.query);
    const auto rev = query.text("rev");
    if (auto read = query.finish(); !read) return read.error().response();
    auto set = read_set(state);
    if (!set) return std::unexpected(set.error());
    nlohmann::json answer;
    // The set is built in full before this comparison, so a current revision saves the transfer
    // but not the work.
    if (rev && *rev == set->rev) {
        answer = {{"apiVersion", "1"}, {"rev", set->rev}, {"unchanged", true}};
    } else {
        nlohmann::json ids = nlohmann::json::array();
        for (const auto& [id, asset] : set->assets) ids.push_back(id);
        nlohmann::json entries = nlohmann::json::array();
        // Moving is possible as `set` belongs to this request and its templates are not read
        // again.
        for (auto& entry : set->templates) entries.push_back(std::move(entry));
        answer["assets"] = std::move(ids);
        answer["logo"] = set->logo ? nlohmann::json(*set->logo) : nlohmann::json();
        answer["templates"] = std::move(entries);
        answer["apiVersion"] = "1";
        answer["rev"] = set->rev;
        answer["unchanged"] = false;
    }
    return Response::json(200,
                          answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

Result<Response> template_asset(ServerState& state, const Request& request) {
    const std::string id(request.param("id").value_or(""));
    auto set = read_set(state);
    if (!set) return std::unexpected(set.error());
    auto found = set->assets.find(id);
    if (found == set->assets.end())
        return api_error(404, "asset_not_found", "no template asset under this id");
    // The asset's own type goes along, since it may be PNG, WebP or GIF as well as JPEG.
    return jpeg_response(std::move(found->second.bytes), found->second.mime);
}

} // namespace server
