// The client of GBIF's public API for species-list generation: the occurrence facet of a map
// area and the names of species keys. Its address comes only from WRENLO_GBIF_URL or the setting
// "gbif_url" (an "https://" root); this build knows no GBIF address of its own.
#pragma once

#include "core/common/result.hpp"
#include "core/species_lists/proposals.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace net {
struct Answer;
} // namespace net

namespace server {

/// The user agent of every GBIF request.
inline constexpr std::string_view kGbifUserAgent = "Wrenlo/1.1.0 (species list generator)";
/// The total time of each GBIF request.
inline constexpr std::chrono::milliseconds kGbifTimeout{25'000};
/// The setting holding GBIF's API root when WRENLO_GBIF_URL is not set.
inline constexpr std::string_view kGbifUrlSetting = "gbif_url";
/// The failure of `gbif_client` when neither the variable nor the setting names an address.
inline constexpr std::string_view kNoGbifAddress =
    "no GBIF address in this build (WRENLO_GBIF_URL)";

/// GBIF's API root with the request settings; one verified HTTPS connection per request, so
/// that one client serves any number of threads at once.
class GbifClient {
public:
    GbifClient(std::string root, std::chrono::milliseconds timeout)
        : root_(std::move(root)), timeout_(timeout) {}

    /// The root, without a trailing "/".
    const std::string& root() const { return root_; }
    /// GET of `url` with the GBIF user agent and time-out; every status is an answer. The
    /// client's text on a transport failure (time-out, refused certificate, connection).
    Result<net::Answer> get(const std::string& url) const;

private:
    std::string root_;
    std::chrono::milliseconds timeout_;
};

/// The GBIF client for the address of WRENLO_GBIF_URL, else of `stored` (the setting
/// "gbif_url"), with `timeout` per request. Errc::unavailable "no GBIF address in this build
/// (WRENLO_GBIF_URL)" without an address; Errc::invalid_argument for one that is not https;
/// the HTTPS client's failure (an unreadable CA file) as its text.
Result<std::shared_ptr<const GbifClient>>
gbif_client(const std::optional<std::string>& stored,
            std::chrono::milliseconds timeout = kGbifTimeout);

/// The species-key facet pairs of the animal occurrences in `area`, most recorded first. Fails
/// with the transport text, "GBIF HTTP <status> <reason>" for a status outside 200-299, a text
/// for a body that is not JSON, or "no facets in GBIF answer".
Result<std::vector<species_lists::GbifPair>> gbif_species_in_area(const GbifClient& client,
                                                                  const species_lists::Area& area);

/// The scientific name of one GBIF species key with its count: "canonicalName" when the record
/// has that member, else "species", when that member is a text. Nothing on a transport failure,
/// a body that is not JSON or any other record (the status is not looked at).
std::optional<std::pair<std::string, std::uint64_t>>
gbif_name_lookup(const GbifClient& client, std::int64_t key, std::uint64_t count);

/// `gbif_name_lookup` of every pair, all at once on the shared client, in the order the look-ups
/// finish; keys without a name are left out (the same key twice is asked twice). No request
/// for no pairs. Never fails.
std::vector<std::pair<std::string, std::uint64_t>>
gbif_names(const std::shared_ptr<const GbifClient>& client,
           std::span<const species_lists::GbifPair> pairs);

} // namespace server
