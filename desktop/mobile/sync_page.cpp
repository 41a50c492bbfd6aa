// Sync page assembly: photos, removals, species entries, and on first and caught-up pages the
// trips and the templates' revision.
#include "desktop/mobile/sync_page.hpp"

#include "core/keywords/forms.hpp"
#include "core/rank_level/rank_level.hpp"
#include "core/trips/trip_store.hpp"
#include "desktop/mobile/sync_photos.hpp"
#include "desktop/mobile/sync_templates.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/install_id.hpp"
#include "desktop/server/server_state.hpp"

namespace server {
namespace {

// Compares the whole name, case included. For these three names species_entries asks for the dog's
// own common name first and uses the taxonomy's only when no language has one.
bool names_the_dog(std::string_view name) {
    return name == "Canis lupus familiaris" || name == "Canis familiaris" ||
           name == "Canis lupus";
}

// A missing value becomes an explicit null, so the key stays in the object instead of
// disappearing.
nlohmann::json or_null(const std::optional<std::string>& text) {
    return text ? nlohmann::json(*text) : nlohmann::json();
}

nlohmann::json or_null(const std::optional<double>& value) {
    return value ? nlohmann::json(*value) : nlohmann::json();
}

// Works on best effort: without a database, or when the list cannot be read, the result is an
// empty array and the page still goes out. Unreadable photos, by contrast, make page_json fail.
nlohmann::json trips_json(const ServerState& state) {
    nlohmann::json out = nlohmann::json::array();
    AppState* app = state.app();
    if (app == nullptr) return out;
    auto reader = app->db.read_pool.lock();
    auto listed = ::trips::list(reader.conn());
    if (!listed) return out;
    for (const ::trips::Trip& trip : *listed) {
        nlohmann::json t = nlohmann::json::object();
        t["country"] = or_null(trip.country);
        t["countryCode"] = or_null(trip.country_code);
        t["end"] = trip.end;
        t["id"] = trip.id;
        t["lat"] = or_null(trip.lat);
        t["lon"] = or_null(trip.lon);
        t["name"] = or_null(trip.name);
        t["parentId"] = trip.parent_id ? nlohmann::json(*trip.parent_id) : nlohmann::json();
        t["place"] = or_null(trip.place);
        t["start"] = trip.start;
        out.push_back(std::move(t));
    }
    return out;
}

// A rank-level name is reduced to its base name and any other name passes unchanged. The common
// names are both requested and found again under this form, so the two places in species_entries
// must keep using the same function.
std::string lookup_name(const std::string& name) {
    if (auto base = rank_level::base_name(name)) return *base;
    return name;
}

// Gives null for a lineage that is not an object, a missing key, a value that is not text and an
// empty text. The object check comes first because the caller may pass a null or a discarded parse
// result.
nlohmann::json lineage_member(const nlohmann::json& lineage, const char* key) {
    if (!lineage.is_object()) return nullptr;
    auto it = lineage.find(key);
    if (it == lineage.end() || !it->is_string() || it->get_ref<const std::string&>().empty())
        return nullptr;
    return *it;
}

} // namespace

nlohmann::json species_entries(const ServerState& state, const std::set<std::string>& names,
                               const std::vector<std::string>& languages) {
    nlohmann::json out = nlohmann::json::array();
    AppState* app = state.app();
    // Declared outside the block so that the mutex stays held until the function returns; `tax`
    // points into the taxonomy it guards and must not be used after that.
    std::unique_lock<std::mutex> lock;
    const taxonomy::TaxonomyDb* tax = nullptr;
    if (app != nullptr) {
        lock = std::unique_lock(app->taxonomy_mutex);
        if (app->taxonomy) tax = &*app->taxonomy;
    }
    if (tax == nullptr) {
        for (const std::string& name : names) out.push_back({{"scientificName", name}});
        return out;
    }
    std::vector<std::string> lookups;
    for (const std::string& name : names) lookups.push_back(lookup_name(name));
    // One query covers the names of the whole page. If it fails the map stays empty and commonName
    // falls to null, except for dogs, and the entries are still built.
    std::map<std::string, std::string> commons;
    if (auto found = tax->common_names_cascade(lookups, languages)) commons = std::move(*found);

    for (const std::string& name : names) {
        const std::string lookup = lookup_name(name);
        std::optional<std::string> common;
        // Languages are tried in the given order and the first one with a dog name wins, so for
        // {"fr", "en"} the English name is used only when there is no French one.
        if (names_the_dog(name))
            for (const std::string& language : languages)
                if ((common = keywords::domestic_dog_name(language))) break;
        if (!common)
            if (auto it = commons.find(lookup); it != commons.end()) common = it->second;
        nlohmann::json entry = nlohmann::json::object();
        entry["commonName"] = or_null(common);
        // Set to null beforehand so that both keys exist even when the lookup below fails or finds
        // nothing.
        entry["rank"] = nullptr;
        entry["taxonId"] = nullptr;
        // The species lookup knows only species: a "<Genus> sp." name is found as its genus
        // (else family) node, and its lineage read under the name itself.
        const bool rank_level = rank_level::is_rank_level(name);
        auto taxon = rank_level ? tax->rank_level_node(name) : tax->by_name(lookup);
        // Two checks: the lookup itself has to succeed, and it has to have found a node.
        if (taxon && *taxon) {
            entry["rank"] = (*taxon)->rank;
            entry["taxonId"] = (*taxon)->id;
        }
        nlohmann::json lineage;
        // Parsing does not throw. Absent text leaves `lineage` null and malformed text leaves it
        // discarded; lineage_member turns either into null for all four keys.
        if (auto text = tax->validated_taxonomy_json(rank_level ? name : lookup))
            lineage = nlohmann::json::parse(*text, nullptr, false);
        for (const char* key : {"class", "family", "genus", "order"})
            entry[key] = lineage_member(lineage, key);
        entry["scientificName"] = name;
        out.push_back(std::move(entry));
    }
    return out;
}

Result<nlohmann::json> page_json(const ServerState& state, const Plan& plan,
                                 const std::vector<std::string>& languages) {
    const std::string install_id = install_id_of(state);
    std::set<std::string> species;
    // Fills `species` as a side effect while reading detections, so this has to run before
    // species_entries is called below.
    auto rows = photo_rows(state, plan.upserts, species);
    if (!rows) return std::unexpected(rows.error());

    nlohmann::json removed = nlohmann::json::array();
    for (const std::string& id : plan.removed) removed.push_back(id);
    // Photos the plan wanted to send but that turned out to have no row or no visible detection
    // are reported as removals, after the plan's own.
    for (const std::string& id : rows->not_belonging) removed.push_back(id);

    nlohmann::json trips = nlohmann::json::array();
    nlohmann::json templates_rev;
    // A page in the middle of a run carries an empty trips array and a null templatesRev, so an
    // empty array there does not mean that there are no trips.
    if (plan.done || plan.reset) {
        // trips_json gives its read connection back on return, before the templates query takes
        // one, so two are never held here at once.
        trips = trips_json(state);
        if (AppState* app = state.app()) {
            auto reader = app->db.read_pool.lock();
            templates_rev = templates_revision(reader.conn());
        }
    }

    nlohmann::json photos = nlohmann::json::array();
    for (auto& photo : rows->photos) photos.push_back(std::move(photo));
    nlohmann::json page = nlohmann::json::object();
    page["apiVersion"] = "1";
    page["cursor"] = plan.next.text();
    page["done"] = plan.done;
    page["installId"] = install_id;
    page["photos"] = std::move(photos);
    page["removed"] = std::move(removed);
    page["reset"] = plan.reset;
    page["species"] = species_entries(state, species, languages);
    page["templatesRev"] = std::move(templates_rev);
    // Null when the plan carries no total, which keeps it distinct from a total of 0.
    page["total"] = plan.total ? nlohmann::json(*plan.total) : nlohmann::json();
    page["trips"] = std::move(trips);
    return page;
}

} // namespace server
