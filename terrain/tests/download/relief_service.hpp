// A local stand-in of the resource service serving generated relief packs with their published
// checksums, a terrain folder to download into, and a state over it.
#pragma once

#include "core/hash/sha256.hpp"
#include "core/tests/support/resource_server.hpp"
#include "core/tests/support/scoped_env.hpp"
#include "core/tests/support/test_support.hpp"
#include "core/tests/support/wait.hpp"
#include "terrain/download/download.hpp"
#include "terrain/terrain_state.hpp"
#include "terrain/tests/support/relief_folders.hpp"

#include <nlohmann/json.hpp>

#include <string>

namespace relief_service {

/// The pack bytes of a part whose every tile is one flat Terrarium tile.
inline std::string pack_text(const terrain::PartSpec& part, double height = 40) {
    const relief_fixtures::Buf every = relief_fixtures::flat_tile_png(height);
    relief_fixtures::PackLayout layout{2, part.min_zoom, part.max_zoom, 0, {}, &every};
    const relief_fixtures::Buf bytes = relief_fixtures::pack_bytes(layout);
    return std::string(bytes.begin(), bytes.end());
}

inline const terrain::PartSpec& base_part() { return terrain::PARTS[0]; }
inline const terrain::PartSpec& detail_part() { return terrain::PARTS[1]; }

class ReliefService {
public:
    ReliefService() {
        env_.set("WRENLO_CA_FILE", server.ca().string());
        for (const terrain::PartSpec& part : terrain::PARTS) {
            const std::string file(part.file);
            packs_[part.name == "base" ? 0 : 1] = pack_text(part);
            testing_support::write_file(server.file(file), pack(part));
            testing_support::write_file(server.file(file + ".sha256"),
                                        hash::sha256_hex(pack(part)) + "  " + file + "\n");
        }
        serve(nullptr, nullptr);
    }

    /// The served bytes of a part.
    const std::string& pack(const terrain::PartSpec& part) const {
        return packs_[part.name == "base" ? 0 : 1];
    }

    /// Every part served normally, except the routes given for the base pack and its checksum
    /// (merged into the plain file routes).
    void serve(const nlohmann::json& base_pack, const nlohmann::json& base_sum) {
        nlohmann::json routes = nlohmann::json::object();
        for (const terrain::PartSpec& part : terrain::PARTS) {
            const std::string file(part.file);
            routes["/terrain/" + file] = {{"file", file}};
            routes["/terrain/" + file + ".sha256"] = {{"file", file + ".sha256"}};
        }
        // A route of its own replaces the file route's keys; a body replaces the file.
        const auto merge = [](nlohmann::json& route, const nlohmann::json& own) {
            if (!own.is_object()) return;
            if (own.contains("body")) route.erase("file");
            route.update(own);
        };
        merge(routes["/terrain/terrain-base.pack"], base_pack);
        merge(routes["/terrain/terrain-base.pack.sha256"], base_sum);
        server.set_routes(routes);
    }

    std::string base() const { return server.root() + "terrain/"; }
    std::string address(const std::string& path) const { return base() + path; }

    /// The Range headers of the requests for `path` so far ("" for none).
    std::vector<std::string> ranges(const std::string& path) const {
        std::vector<std::string> out;
        for (const auto& r : server.requests())
            if (r["path"] == path) out.push_back(r["range"].is_string() ? r["range"] : "");
        return out;
    }

    testing_support::ResourceServer server;
    testing_support::TempDir folder; ///< the terrain folder

    std::filesystem::path partial(const terrain::PartSpec& part) const {
        return terrain::download::staging_dir(folder.path()) /
               (std::string(part.file) + ".partial");
    }
    void write_partial(const terrain::PartSpec& part, const std::string& bytes) const {
        std::filesystem::create_directories(terrain::download::staging_dir(folder.path()));
        testing_support::write_file(partial(part), bytes);
    }

private:
    testing_support::ScopedEnv env_;
    std::string packs_[2];
};

/// Shortens the wait for the next piece of a pack for the life of the object.
class ShortIdleLimit {
public:
    ShortIdleLimit() { terrain::download::set_idle_limit_for_tests(std::chrono::seconds(1)); }
    ~ShortIdleLimit() { terrain::download::set_idle_limit_for_tests(std::nullopt); }
};

} // namespace relief_service
