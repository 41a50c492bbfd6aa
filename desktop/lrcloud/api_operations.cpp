// The cloud API's resources: catalog, account, paged listings, albums, assets, renditions.
#include "desktop/lrcloud/api.hpp"

#include "core/applog/applog.hpp"
#include "core/common/text.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <nlohmann/json.hpp>

#include <random>
#include <set>
#include <unordered_map>

namespace server {
namespace {

using nlohmann::json;

constexpr auto JSON_TIMEOUT = std::chrono::seconds(60);
constexpr auto RENDITION_TIMEOUT = std::chrono::seconds(120);

// (scheme, host, port) of an absolute address, lower-cased, the port defaulted by scheme.
std::optional<std::tuple<std::string, std::string, std::uint16_t>> origin_of(
    boost::urls::url_view url) {
    if (!url.has_scheme()) return std::nullopt;
    std::string scheme(url.scheme());
    for (auto& c : scheme)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string host(url.encoded_host());
    for (auto& c : host)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::uint16_t port = url.has_port() ? url.port_number()
                         : scheme == "https" ? 443
                         : scheme == "http"  ? 80
                                             : 0;
    return std::tuple{scheme, host, port};
}

std::string quoted(const std::string& text) {
    return json(text).dump();
}

std::string text_at(const json& item, const char* pointer) {
    const auto ptr = json::json_pointer(pointer);
    if (!item.contains(ptr)) return {};
    const auto& v = item.at(ptr);
    return v.is_string() ? v.get<std::string>() : std::string();
}

std::optional<std::string> optional_text_at(const json& item, const char* pointer) {
    const auto ptr = json::json_pointer(pointer);
    if (!item.is_object() || !item.contains(ptr)) return std::nullopt;
    const auto& v = item.at(ptr);
    if (!v.is_string()) return std::nullopt;
    return v.get<std::string>();
}

} // namespace

ApiResult<void> Client::paginate(std::string first, const CancelCheck& cancel,
                                 const std::function<void(std::vector<json>)>& visit) const {
    const auto base = boost::urls::parse_uri(base_);
    const auto api_origin = base ? origin_of(*base) : std::nullopt;
    std::set<std::string> visited;
    std::string url = std::move(first);
    for (;;) {
        visited.insert(url);
        auto page = get_json(url, cancel);
        if (!page) return api_fail(page.error());
        if (!page->is_object()) return {};
        const auto resources = page->find("resources");
        if (resources == page->end() || resources->is_null()) return {};
        if (!resources->is_array())
            return api_fail(ApiError::unexpected("`resources` is not an array"));
        if (resources->empty()) return {};
        visit(std::vector<json>(resources->begin(), resources->end()));
        const auto next = optional_text_at(*page, "/links/next/href");
        if (!next) return {};
        std::string link_base = url;
        if (auto it = page->find("base"); it != page->end() && it->is_string())
            link_base = it->get<std::string>();
        const auto parsed_base = boost::urls::parse_uri(link_base);
        if (!parsed_base)
            return api_fail(ApiError::unexpected("bad next link " + quoted(*next) + ": " +
                                                 parsed_base.error().message()));
        const auto reference = boost::urls::parse_uri_reference(*next);
        if (!reference)
            return api_fail(ApiError::unexpected("bad next link " + quoted(*next) + ": " +
                                                 reference.error().message()));
        boost::urls::url resolved;
        if (auto done = boost::urls::resolve(*parsed_base, *reference, resolved); !done)
            return api_fail(ApiError::unexpected("bad next link " + quoted(*next) + ": " +
                                                 done.error().message()));
        // The bearer token goes only to the API's own host, never to one an answer chose.
        if (!api_origin || origin_of(resolved) != api_origin)
            return api_fail(ApiError::unexpected("bad next link " + quoted(*next) +
                                                 ": not the API's host"));
        std::string next_url(resolved.buffer());
        if (visited.contains(next_url))
            return api_fail(ApiError::unexpected("pagination loops on " + next_url));
        url = std::move(next_url);
    }
}

ApiResult<Account> Client::account(const CancelCheck& cancel) const {
    auto doc = get_json(base_ + "/account", cancel);
    if (!doc) return api_fail(doc.error());
    auto account = server::parse_account(*doc);
    if (!account) return api_fail(ApiError::unexpected("account without id"));
    return std::move(*account);
}

ApiResult<std::string> Client::catalog_id(const CancelCheck& cancel) const {
    auto doc = get_json(base_ + "/catalog", cancel);
    if (!doc) return api_fail(doc.error());
    if (auto id = optional_text_at(*doc, "/id"); id && !id->empty()) return std::move(*id);
    return api_fail(ApiError::unexpected("catalog without id"));
}

ApiResult<std::vector<Album>> Client::albums(const std::string& catalog,
                                                    const CancelCheck& cancel) const {
    std::vector<server::Album> out;
    std::unordered_map<std::string, std::size_t> position;
    auto walked = paginate(base_ + "/catalogs/" + enc(catalog) +
                               "/albums?subtype=collection%3Bcollection_set&limit=" +
                               std::to_string(PAGE_SIZE),
                           cancel, [&](std::vector<json> items) {
                               for (const auto& item : items) {
                                   auto album = server::parse_album(item);
                                   if (!album) continue;
                                   if (auto at = position.find(album->id); at != position.end()) {
                                       out[at->second] = std::move(*album);
                                   } else {
                                       position.emplace(album->id, out.size());
                                       out.push_back(std::move(*album));
                                   }
                               }
                           });
    if (!walked) return api_fail(walked.error());
    return out;
}

ApiResult<std::vector<ProjectAlbum>> Client::project_albums(const std::string& catalog,
                                                            const CancelCheck& cancel) const {
    for (const char* separator : {"%3B", "%2C"}) {
        std::vector<ProjectAlbum> out;
        auto walked = paginate(base_ + "/catalogs/" + enc(catalog) + "/albums?subtype=project_set" +
                                   separator + "project&limit=" + std::to_string(PAGE_SIZE),
                               cancel, [&](std::vector<json> items) {
                                   for (const auto& item : items)
                                       out.push_back({text_at(item, "/id"),
                                                      text_at(item, "/payload/name"),
                                                      text_at(item, "/subtype"),
                                                      optional_text_at(item, "/payload/parent/id")});
                               });
        if (walked) return out;
        const bool retry_with_comma = std::string_view(separator) == "%3B" &&
                                      walked.error().kind == ApiError::Kind::Http &&
                                      walked.error().status == 400;
        if (!retry_with_comma) return api_fail(walked.error());
    }
    return api_fail(ApiError::unexpected("project album listing refused"));
}

ApiResult<void> Client::assets(const std::string& catalog,
                               const std::optional<std::string>& updated_since,
                               const CancelCheck& cancel,
                               const std::function<void(std::vector<CloudAsset>)>& on_page) const {
    std::string url = base_ + "/catalogs/" + enc(catalog) + "/assets?limit=" +
                      std::to_string(PAGE_SIZE) + "&exclude=incomplete";
    url += updated_since ? "&updated_since=" + enc(xml_datetime(*updated_since))
                         : std::string("&subtype=image");
    return paginate(std::move(url), cancel, [&](std::vector<json> items) {
        std::vector<server::CloudAsset> page;
        std::unordered_map<std::string, std::size_t> position;
        for (const auto& item : items) {
            auto asset = server::parse_asset(item);
            if (!asset) continue;
            if (auto at = position.find(asset->id); at != position.end()) {
                page[at->second] = std::move(*asset);
            } else {
                position.emplace(asset->id, page.size());
                page.push_back(std::move(*asset));
            }
        }
        on_page(std::move(page));
    });
}

ApiResult<std::vector<std::string>> Client::album_asset_ids(const std::string& catalog,
                                                            const std::string& album,
                                                            const CancelCheck& cancel) const {
    std::vector<std::string> out;
    std::set<std::string> seen;
    auto walked = paginate(base_ + "/catalogs/" + enc(catalog) + "/albums/" + enc(album) +
                               "/assets?limit=" + std::to_string(PAGE_SIZE),
                           cancel, [&](std::vector<json> items) {
                               for (const auto& item : items)
                                   if (auto id = optional_text_at(item, "/asset/id"))
                                       if (seen.insert(*id).second) out.push_back(std::move(*id));
                           });
    if (!walked) return api_fail(walked.error());
    return out;
}

ApiResult<void> Client::create_album(const std::string& catalog, const std::string& album_id,
                                     const std::string& name,
                                     const std::optional<std::string>& parent, bool is_set,
                                     const CancelCheck& cancel) const {
    const json body = album_body(client_id_, is_set, name, parent);
    auto sent = send_req("PUT", base_ + "/catalogs/" + enc(catalog) + "/albums/" + enc(album_id),
                         &body, JSON_TIMEOUT, cancel);
    if (!sent) return api_fail(sent.error());
    return {};
}

ApiResult<void> Client::add_to_album(const std::string& catalog, const std::string& album,
                                     const std::vector<std::string>& asset_ids,
                                     const CancelCheck& cancel) const {
    const std::string url =
        base_ + "/catalogs/" + enc(catalog) + "/albums/" + enc(album) + "/assets";
    for (std::size_t from = 0; from < asset_ids.size(); from += ADD_PIECE) {
        json resources = json::array();
        for (std::size_t i = from; i < std::min(asset_ids.size(), from + ADD_PIECE); ++i)
            resources.push_back({{"id", asset_ids[i]}});
        const json body = {{"resources", std::move(resources)}};
        auto sent = send_req("PUT", url, &body, JSON_TIMEOUT, cancel);
        if (!sent && sent.error().kind != ApiError::Kind::AlreadyExists)
            return api_fail(sent.error());
    }
    return {};
}

ApiResult<std::string> Client::rendition(const std::string& catalog, const std::string& asset,
                                         RenditionKind kind,
                                         const CancelCheck& cancel) const {
    auto bytes = send(base_ + "/catalogs/" + enc(catalog) + "/assets/" + enc(asset) +
                          "/renditions/" + std::string(server::path_name(kind)),
                      RENDITION_TIMEOUT, cancel);
    if (!bytes) return api_fail(bytes.error());
    if (bytes->empty()) return api_fail(ApiError::of(ApiError::Kind::NotFound));
    return std::move(*bytes);
}

ApiResult<Client::Rendition> Client::best_rendition(const std::string& catalog,
                                                    const CloudAsset& asset,
                                                    std::uint32_t min_edge,
                                                    const CancelCheck& cancel) const {
    const auto ladder = server::ladder(min_edge);
    std::vector<server::RenditionKind> kinds;
    for (auto kind : ladder)
        if (std::find(asset.renditions.begin(), asset.renditions.end(), kind) !=
            asset.renditions.end())
            kinds.push_back(kind);
    if (kinds.empty()) kinds = ladder;
    for (auto kind : kinds) {
        auto bytes = rendition(catalog, asset.id, kind, cancel);
        if (bytes) return Rendition{std::move(*bytes), kind};
        if (bytes.error().kind != ApiError::Kind::NotFound) return api_fail(bytes.error());
    }
    return api_fail(ApiError::of(ApiError::Kind::NotFound));
}

json album_body(std::string_view client_id, bool is_set, std::string_view name,
                const std::optional<std::string>& parent) {
    const std::string now = applog::utc_timestamp();
    json payload = {{"userCreated", now}, {"userUpdated", now}, {"name", name}};
    if (parent) payload["parent"] = {{"id", *parent}};
    return {{"subtype", is_set ? "project_set" : "project"},
            {"serviceId", client_id},
            {"payload", std::move(payload)}};
}

std::string new_album_id() {
    thread_local std::mt19937_64 generator{std::random_device{}()};
    std::uint8_t bytes[16];
    for (int i = 0; i < 16; i += 8) {
        const auto word = generator();
        for (int j = 0; j < 8; ++j)
            bytes[i + j] = static_cast<std::uint8_t>(word >> (8 * j));
    }
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out;
    for (auto b : bytes) {
        out += HEX[b >> 4];
        out += HEX[b & 15];
    }
    return out;
}

std::string xml_datetime(std::string_view text) {
    std::string out(common::trim_ascii(text));
    if (!out.empty() && out.back() == 'Z') return out;
    if (out.size() > 19 && out.find_first_of("+-", 19) != std::string::npos) return out;
    return out + "Z";
}

} // namespace server
