// The share-card presets as the phone receives them: every embedded image sent apart as an
// asset named by its digest, with a revision text that tells the phone whether its copy is
// current.
//
// GET /v1/mobile/sync/templates?rev= → 200 {apiVersion:"1", rev, unchanged:true} when `rev`
//   is current, else {apiVersion:"1", assets:[id…], logo:"asset:…"|null, rev,
//   templates:[{hash, id, kind:"photo"|"set", name, spec}…], unchanged:false}.
// GET /v1/mobile/sync/templates/assets/{id} → 200 with the image bytes and their type;
//   404 "asset_not_found".
#pragma once

#include "desktop/server/request.hpp"

#include <nlohmann/json_fwd.hpp>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace db {
class Connection;
} // namespace db

namespace server {

/// An image taken out of the presets: its bytes and its MIME type as written.
struct SyncAsset {
    std::string mime;
    std::string bytes;
};

/// The presets as the phone gets them.
struct TemplateSet {
    std::string rev;
    /// The template entries {hash, id, kind, name, spec}, in the order of the presets.
    std::vector<nlohmann::json> templates;
    /// The logo's asset reference.
    std::optional<std::string> logo;
    /// The assets by id (their ids in byte order are the body's `assets`).
    std::map<std::string, SyncAsset> assets;
};

/// "t." and `hex16` of the stored presets text when it holds a JSON object, else "t.0".
std::string templates_revision(db::Connection& conn);

/// The template set of the stored presets; presets that cannot be read count as none.
TemplateSet share_templates(db::Connection& conn);

/// Replaces, in place and at any depth, every text that is a base64 data URL of a PNG, JPEG,
/// WebP or GIF image by "asset:<id>", recording the asset under its id. Other texts (other
/// types, undecodable payloads) and object keys stay unchanged.
void take_assets(nlohmann::json& value, std::map<std::string, SyncAsset>& assets);

/// GET "/v1/mobile/sync/templates".
Result<Response> templates(ServerState& state, const Request& request);

/// GET "/v1/mobile/sync/templates/assets/{id}".
Result<Response> template_asset(ServerState& state, const Request& request);

} // namespace server
