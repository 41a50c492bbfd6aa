// GET /packs -> {"globalIndexReady":false,"packs":[{"animal_class":"aves","name":"a",
//   "species_count":2,"version":"1.0"}]}; 500 {"error":<sentence>} when the packs folder is unknown
#include "desktop/models/packs.hpp"

#include "core/pack/pack.hpp"
#include "desktop/server/http_error.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>

namespace server {

// Lists the installed species packs and tells whether the global index is on disk. Both answers
// come from one pack manager on its default paths, so without those paths the request ends before
// anything is looked up. A failed listing leaves the array empty and the index is still checked.
Result<Response> handle_packs(ServerState&, const Request&) {
    auto manager = pack::PackManager::default_paths();
    if (!manager)
        return failed_answer("the installed packs could not be listed; the home folder is not set",
                             manager.error().message);
    nlohmann::json packs = nlohmann::json::array();
    if (auto listed = manager->list_installed())
        for (const auto& p : *listed)
            packs.push_back({{"animal_class", p.animal_class},
                             {"name", p.name},
                             {"species_count", p.species_count},
                             {"version", p.version}});
    std::error_code ec;
    // The error code form does not throw: an index path that cannot be queried is reported as not
    // ready.
    const bool ready = std::filesystem::exists(manager->global_index_path(), ec);
    return Response::json(200, nlohmann::json{{"globalIndexReady", ready},
                                              {"packs", std::move(packs)}}
                                   .dump());
}

} // namespace server
