// Feed address and key, release documents and version order.
#include "desktop/updater/release_feed.hpp"

#include "core/common/text.hpp"
#include "core/net/http_client.hpp"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cstdlib>

namespace updater {

namespace {

// Finds out where releases are published, fetches the release document and decides whether it
// describes a newer version. Configuration is looked up in the environment first and then through
// the caller's setting reader, and yields an ordered list of endpoints plus a key text that is
// passed on unparsed. The check walks that list, parses each JSON answer into a release for this
// platform and compares its version with the running one. An endpoint that fails in some way hands
// over to the next, while the first readable release settles the result, even when it is not
// newer.
std::optional<std::string> configured(const char* env, std::string_view key,
                                      const SettingReader& setting) {
    if (const char* value = std::getenv(env))
        if (auto trimmed = common::trim_unicode(value); !trimmed.empty())
            return std::string(trimmed);
    if (setting)
        if (auto stored = setting(key))
            if (auto trimmed = common::trim_unicode(*stored); !trimmed.empty())
                return std::string(trimmed);
    return std::nullopt;
}

// `pre` is the text after the first dash, empty for a full release; build metadata is not kept.
struct SemVer {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::string pre;
};

std::optional<SemVer> parse_semver(std::string_view text) {
    text = common::trim_ascii(text);
    if (text.starts_with('v') || text.starts_with('V')) text.remove_prefix(1);
    // The build part is cut before the dash is looked for, so the dash in "1.2.3+a-b" is not taken
    // for the start of a pre-release.
    if (const auto plus = text.find('+'); plus != std::string_view::npos)
        text = text.substr(0, plus);
    SemVer version;
    if (const auto dash = text.find('-'); dash != std::string_view::npos) {
        version.pre = std::string(text.substr(dash + 1));
        // A dash with nothing after it is refused, because an empty `pre` means a full release.
        if (version.pre.empty()) return std::nullopt;
        text = text.substr(0, dash);
    }
    std::uint64_t* parts[] = {&version.major, &version.minor, &version.patch};
    for (int i = 0; i < 3; ++i) {
        const auto dot = text.find('.');
        const std::string_view piece = i < 2 ? text.substr(0, dot) : text;
        if (piece.empty() || (i < 2 && dot == std::string_view::npos)) return std::nullopt;
        auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), *parts[i]);
        // An overflowing number sets `ec`; trailing characters leave `end` short of the piece's
        // end.
        if (ec != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
        if (i < 2) text = text.substr(dot + 1);
    }
    return version;
}

// The pieces are views into `text`, which must outlive them. The last piece is added before the
// return, so the result has at least one entry.
std::vector<std::string_view> dot_parts(std::string_view text) {
    std::vector<std::string_view> parts;
    for (std::size_t at = 0;;) {
        const auto dot = text.find('.', at);
        parts.push_back(text.substr(at, dot == std::string_view::npos ? dot : dot - at));
        if (dot == std::string_view::npos) return parts;
        at = dot + 1;
    }
}

// Pre-release order: numeric identifiers numerically and before alphanumeric ones.
int compare_pre(const std::string& a, const std::string& b) {
    if (a == b) return 0;
    // An empty string is a full release and sorts after its pre-releases: 1.2.0 comes after
    // 1.2.0-rc.1.
    if (a.empty()) return 1;
    if (b.empty()) return -1;
    const auto pa = dot_parts(a), pb = dot_parts(b);
    for (std::size_t i = 0; i < std::min(pa.size(), pb.size()); ++i) {
        std::uint64_t na = 0, nb = 0;
        // A piece is numeric when the parsed number reaches its end. So "beta.2" sorts before
        // "beta.11", since 2 < 11, where a text comparison would put "11" first.
        const bool da = std::from_chars(pa[i].data(), pa[i].data() + pa[i].size(), na).ptr ==
                        pa[i].data() + pa[i].size();
        const bool db = std::from_chars(pb[i].data(), pb[i].data() + pb[i].size(), nb).ptr ==
                        pb[i].data() + pb[i].size();
        if (da && db && na != nb) return na < nb ? -1 : 1;
        if (da != db) return da ? -1 : 1;
        if (!da && pa[i] != pb[i]) return pa[i] < pb[i] ? -1 : 1;
    }
    // With all shared pieces equal the longer list sorts later: "rc" comes before "rc.1".
    return pa.size() == pb.size() ? 0 : (pa.size() < pb.size() ? -1 : 1);
}

// A missing field and one of another type both give an empty string, which callers treat as
// absent.
std::string string_field(const nlohmann::json& object, std::string_view key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

} // namespace

Result<std::vector<std::string>> feed_endpoints(const SettingReader& setting) {
    auto root = configured("WRENLO_UPDATE_URL", "update_url", setting);
    if (!root) return fail(Errc::not_found, std::string(NO_UPDATE_ADDRESS));
    // Only the comparison is lowercased; the address itself keeps its case for the request.
    if (!common::ascii_lower(*root).starts_with("https://"))
        return fail(Errc::invalid_argument, "the update address is not an https address");
    // The paths below are appended directly, so the root must end in exactly the separator they
    // need.
    if (!root->ends_with('/')) *root += '/';
    return std::vector<std::string>{*root + "maj_software/wrenlo/linux/latest.json",
                                    *root + "maj_software/wrenlo/latest.json"};
}

Result<FeedConfig> feed_config(const SettingReader& setting) {
    auto endpoints = feed_endpoints(setting);
    if (!endpoints) return std::unexpected(std::move(endpoints.error()));
    auto key = configured("WRENLO_UPDATE_PUBLIC_KEY", "update_public_key", setting);
    if (!key) return fail(Errc::not_found, std::string(NO_UPDATE_KEY));
    return FeedConfig{std::move(*endpoints), *key};
}

// The order is strict: equal versions give false. Numbers are compared as numbers, so 1.10.0 is
// newer than 1.9.0, and the pre-release text matters only when all three are equal.
bool version_newer(std::string_view a, std::string_view b) {
    const auto va = parse_semver(a), vb = parse_semver(b);
    if (!va || !vb) return false;
    if (va->major != vb->major) return va->major > vb->major;
    if (va->minor != vb->minor) return va->minor > vb->minor;
    if (va->patch != vb->patch) return va->patch > vb->patch;
    return compare_pre(va->pre, vb->pre) > 0;
}

Result<Release> parse_release(const nlohmann::json& document, std::string_view platform) {
    if (!document.is_object()) return fail(Errc::parse, "the release document is not an object");
    Release release;
    release.version = string_field(document, "version");
    if (release.version.empty()) release.version = string_field(document, "name");
    if (!parse_semver(release.version))
        return fail(Errc::parse, "the release document has no semantic version");
    if (auto notes = document.find("notes"); notes != document.end() && notes->is_string())
        release.notes = notes->get<std::string>();
    release.pub_date = string_field(document, "pub_date");
    const nlohmann::json* source = &document;
    // Once "platforms" is present, the top-level url and signature are no longer considered. A
    // "platforms" value that is not an object takes the same not-found path as a missing platform.
    if (auto platforms = document.find("platforms"); platforms != document.end()) {
        auto entry = platforms->is_object() ? platforms->find(platform) : platforms->end();
        if (entry == platforms->end() || !entry->is_object())
            return fail(Errc::not_found, "the release has no build for " + std::string(platform));
        // `source` points into `document`, so the two reads below work alike for both layouts.
        source = &*entry;
    }
    release.url = string_field(*source, "url");
    release.signature = string_field(*source, "signature");
    if (release.url.empty() || release.signature.empty())
        return fail(Errc::parse, "the release document has no url or signature");
    return release;
}

Result<std::optional<Release>> check_update(const FeedConfig& config,
                                            std::string_view current_version) {
    auto client = net::HttpClient::create(std::chrono::seconds(30));
    if (!client) return std::unexpected(client.error());
    // Returned as it is when the endpoint list is empty; otherwise each failing endpoint
    // overwrites it.
    Error last{Errc::unavailable, "the update feed has no endpoint"};
    for (const std::string& endpoint : config.endpoints) {
        auto answer = client->get_text(endpoint);
        if (!answer) {
            last = answer.error();
            continue;
        }
        if (answer->status != 200) {
            last = Error{Errc::unavailable, net::status_error(answer->status, endpoint)};
            continue;
        }
        // With exceptions switched off, malformed JSON comes back as a discarded value, so it can
        // move on to the next endpoint like other failures.
        const auto document = nlohmann::json::parse(answer->body, nullptr, false);
        if (document.is_discarded()) {
            last = Error{Errc::parse, "the update feed did not answer JSON"};
            continue;
        }
        auto release = parse_release(document, PLATFORM_KEY);
        if (!release) {
            last = release.error();
            continue;
        }
        // An empty optional is a success meaning "nothing to install"; later endpoints are not
        // asked for something newer.
        if (!version_newer(release->version, current_version)) return std::optional<Release>();
        return std::optional<Release>(std::move(*release));
    }
    return std::unexpected(last);
}

} // namespace updater
