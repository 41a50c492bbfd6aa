// Opening the species list with the start-up checks, from the setup hook or from the page.
#include "desktop/taxonomy/species_list_open.hpp"

#include "core/applog/applog.hpp"
#include "core/config/config.hpp"
#include "core/platform/folders.hpp"
#include "core/taxonomy/taxonomy_db.hpp"
#include "desktop/models/models_download.hpp"
#include "desktop/models/models_status.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/server_state.hpp"

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <mutex>

namespace server {
namespace {

// Fills the taxonomy slot from the first candidate file that opens as a database, and reports how
// the look ended. The slot is tested under its mutex first, and a state that already holds a list
// ends the look before any file is touched. Otherwise the paths are tried in order, with failures
// logged, and the opened database is moved into the state. The reopen handler builds the paths,
// runs this look, wakes the model loaders after a fresh opening and turns the outcome into JSON. A
// state without an app counts as already holding a list, so the handler reports it as ready.
bool holds_species_list(const ServerState& state) {
    AppState* app = state.app();
    if (app == nullptr) return true; // a frame-only state has no slot to fill
    std::lock_guard lock(app->taxonomy_mutex);
    return app->taxonomy.has_value();
}

// Puts the separator before a name once there is text, so two names give "a, b" and an empty list
// gives an empty string.
std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const auto& name : names) {
        if (!text.empty()) text += ", ";
        text += name;
    }
    return text;
}

// The error_code overload reports a failed check without throwing; such a path counts as not
// present and is skipped.
bool file_present(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec) && !ec;
}

// These strings are the "outcome" values of the reopen answer, so changing one changes what the
// page receives. The final return covers a value outside the enumerators.
const char* outcome_name(SpeciesListOutcome outcome) {
    switch (outcome) {
    case SpeciesListOutcome::AlreadyOpen: return "alreadyOpen";
    case SpeciesListOutcome::Opened: return "opened";
    case SpeciesListOutcome::Absent: return "absent";
    case SpeciesListOutcome::Unreadable: return "unreadable";
    }
    return "absent";
}

} // namespace

std::vector<std::filesystem::path>
species_list_paths(const std::optional<std::filesystem::path>& shell_resources) {
    std::vector<std::filesystem::path> paths;
    if (shell_resources) paths.push_back(*shell_resources / "taxonomy.duckdb");
    auto root = config::resources_root() / "taxonomy.duckdb";
    // When the shell's folder is the resources root, the file is listed once; otherwise an
    // unreadable file would be opened and logged twice. Paths are compared as written, without
    // resolving links.
    if (std::ranges::find(paths, root) == paths.end()) paths.push_back(std::move(root));
    return paths;
}

// Starts from the same root that species_list_paths searches, so the folder shown to the user is
// one where a file placed by hand will be found.
std::string species_list_folder_as_typed() {
    return folder_as_typed(config::resources_root(), platform::home_dir());
}

SpeciesListLook open_species_list(const ServerState& state,
                                  const std::vector<std::filesystem::path>& paths) {
    if (holds_species_list(state)) return {SpeciesListOutcome::AlreadyOpen, std::nullopt};
    // Starts as Absent, which stands if none of the paths has a file.
    SpeciesListLook look;
    for (const auto& path : paths) {
        if (!file_present(path)) continue;
        auto opened = taxonomy::TaxonomyDb::open(path);
        if (!opened) {
            applog::durable(fmt::format("[taxonomy] la base livrée ({}) est illisible ({}) — "
                                        "aucune taxonomie ; noms communs et sélecteur de langues "
                                        "indisponibles.",
                                        path.string(), opened.error().message));
            // The engine's text stays in the log line above; the page gets a sentence.
            look = {SpeciesListOutcome::Unreadable,
                    "the species list file could not be opened as a database"};
            // A later path can still succeed. If the first file is unreadable and the second is
            // absent, the look stays Unreadable, because skipping an absent file does not reset
            // it.
            continue;
        }
        // Missing tables change the log line, not the outcome: both branches go on to hand over
        // the database and report Opened.
        const auto missing = opened->missing_required_tables();
        if (!missing.empty()) {
            // A packaging defect, not a user state: an incomplete list is still better than none.
            applog::durable(fmt::format("[taxonomy] la base LIVRÉE ({}) ne porte pas {} — le "
                                        "sélecteur de langues sera réduit à l'anglais. C'est un "
                                        "défaut d'empaquetage, pas un état utilisateur.",
                                        path.string(), joined(missing)));
        } else {
            applog::durable(fmt::format(
                "[taxonomy] chargée depuis la ressource livrée {} (géo={}, lieux habités={})",
                path.string(), opened->has_geo(), opened->has_geo_places()));
        }
        // The database is moved from here, so everything the log lines ask of it must come before.
        state.set_taxonomy(std::move(*opened));
        return {SpeciesListOutcome::Opened, std::nullopt};
    }
    return look;
}

Result<Response> handle_taxonomy_reopen(ServerState& state, const Request&) {
    std::optional<std::filesystem::path> shell_resources;
    // Without an app the shell folder stays unknown, and the resources root is the one path left.
    if (AppState* app = state.app()) shell_resources = app->shell_resource_dir.get();
    const SpeciesListLook look = open_species_list(state, species_list_paths(shell_resources));
    // The species model is built on the same file: it may load now.
    if (look.outcome == SpeciesListOutcome::Opened) wake_model_loaders(state);
    // Absent and Unreadable are the outcomes that leave the page without a species list. They show
    // in the fields of a 200 answer, not in its status.
    const bool ready = look.outcome == SpeciesListOutcome::Opened ||
                       look.outcome == SpeciesListOutcome::AlreadyOpen;
    const nlohmann::json answer{
        {"taxonomyReady", ready},
        {"outcome", outcome_name(look.outcome)},
        {"folder", species_list_folder_as_typed()},
        {"reason", look.reason ? nlohmann::json(*look.reason) : nlohmann::json()}};
    return Response::json(200, answer.dump());
}

} // namespace server
