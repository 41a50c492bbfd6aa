// GBIF requests over the one HTTPS client: facet pages and species records.
#include "desktop/taxonomy/gbif_client.hpp"

#include "core/net/http_client.hpp"
#include "desktop/server/request.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>

namespace server {

// Sets up a new client for each call, so concurrent callers share nothing but `root_` and
// `timeout_`, which no method changes.
Result<net::Answer> GbifClient::get(const std::string& url) const {
    // The client is set up in whole seconds, so the time-out is rounded up: 1500 ms gives 2 s, and
    // 400 ms gives 1 s where truncation would give 0. The exact milliseconds go on the request
    // below.
    auto client = net::HttpClient::create(std::chrono::ceil<std::chrono::seconds>(timeout_));
    if (!client) return std::unexpected(client.error());
    client->set_user_agent(std::string(kGbifUserAgent));
    net::Request request;
    request.url = url;
    request.timeout = timeout_;
    return client->send(request);
}

Result<std::shared_ptr<const GbifClient>> gbif_client(const std::optional<std::string>& stored,
                                                      std::chrono::milliseconds timeout) {
    std::string root;
    // A variable that is set but empty counts as not set, so the stored setting is used. A
    // non-empty variable wins even when it is not https: the call then fails instead of trying the
    // setting.
    if (const char* env = std::getenv("WRENLO_GBIF_URL"); env && *env)
        root = env;
    else if (stored && !stored->empty())
        root = *stored;
    if (root.empty()) return fail(Errc::unavailable, std::string(kNoGbifAddress));
    if (!root.starts_with("https://") || root.size() <= 8)
        return fail(Errc::invalid_argument, "the GBIF address is not an https address");
    // Paths are appended with their own leading "/", so a root ending in "/api//" is cut to "/api"
    // to keep "//v1/species" out of the URLs.
    while (root.ends_with('/'))
        root.pop_back();
    // Built once here so that an unreadable CA file fails the client, not each request.
    if (auto probe = net::HttpClient::create(std::chrono::ceil<std::chrono::seconds>(timeout));
        !probe)
        return std::unexpected(probe.error());
    return std::make_shared<const GbifClient>(std::move(root), timeout);
}

Result<std::vector<species_lists::GbifPair>> gbif_species_in_area(const GbifClient& client,
                                                                  const species_lists::Area& area) {
    auto answer = client.get(
        species_lists::gbif_facet_url(client.root(), area, species_lists::kGbifFacetLimit));
    if (!answer) return std::unexpected(answer.error());
    // `get` hands back every status as an answer. Testing it before the parse reports an HTML
    // error page by its status, not as "not JSON".
    if (answer->status < 200 || answer->status > 299) {
        const int status = static_cast<int>(answer->status);
        return fail(Errc::unavailable,
                    fmt::format("GBIF HTTP {} {}", status, reason_phrase(status)));
    }
    // With exceptions turned off, a malformed body gives a discarded value, which the next line
    // turns into an error.
    const nlohmann::json body = nlohmann::json::parse(answer->body, nullptr, false);
    if (body.is_discarded()) return fail(Errc::parse, "GBIF answer is not JSON");
    return species_lists::parse_gbif_species_facet(body);
}

std::optional<std::pair<std::string, std::uint64_t>>
gbif_name_lookup(const GbifClient& client, std::int64_t key, std::uint64_t count) {
    auto answer = client.get(fmt::format("{}/v1/species/{}", client.root(), key));
    if (!answer) return std::nullopt;
    const nlohmann::json body = nlohmann::json::parse(answer->body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) return std::nullopt;
    auto member = body.find("canonicalName");
    // The fallback depends on the member being absent, not on its type: a record with
    // "canonicalName": null gives nothing even when it has "species".
    if (member == body.end()) member = body.find("species");
    if (member == body.end() || !member->is_string()) return std::nullopt;
    return std::pair{member->get<std::string>(), count};
}

std::vector<std::pair<std::string, std::uint64_t>>
gbif_names(const std::shared_ptr<const GbifClient>& client,
           std::span<const species_lists::GbifPair> pairs) {
    std::vector<std::pair<std::string, std::uint64_t>> names;
    if (!client || pairs.empty()) return names;
    std::mutex mutex;
    {
        // Declared in an inner block after `names` and `mutex`: the jthreads join when the block
        // ends, so every append is done before `names` is returned.
        std::vector<std::jthread> lookups;
        lookups.reserve(pairs.size());
        for (const auto& [key, count] : pairs) {
            // The key and count are copied into the lambda; the client, mutex and list are
            // captured by reference, which the join at the end of the block keeps valid.
            auto lookup = [&, key, count] {
                auto name = gbif_name_lookup(*client, key, count);
                if (!name) return;
                // Locked after the request has finished, so the look-ups run in parallel and just
                // the appends wait for each other.
                std::lock_guard lock(mutex);
                names.push_back(std::move(*name));
            };
            try {
                // Passes a copy, so `lookup` can still be called below when the thread does not
                // start.
                lookups.emplace_back(lookup);
            } catch (const std::system_error&) {
                lookup(); // no thread left: this key is asked on the caller's thread
            }
        }
    }
    return names;
}

} // namespace server
