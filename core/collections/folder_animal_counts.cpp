// Folder counts: one streamed pass over the catalog's counted detections, a set of photos and
// a set of species per folder.
#include "core/collections/folder_animal_counts.hpp"

#include "core/collections/species_label.hpp"
#include "core/collections/sql_fragments.hpp"
#include "core/db/chunk_stream.hpp"
#include "core/rank_level/rank_level.hpp"

#include <unordered_map>
#include <unordered_set>

namespace collections {
namespace {

// Streams a catalog's counted detections and gathers, per folder, the distinct photos and species.
// The SQL does the filtering by catalog, confidence and state; the loop then names each row's
// species and fills the folder's two sets. The sets become a plain list only after the last chunk,
// so an error midway returns no partial counts.
std::string folder_counts_sql() {
    // The column order is fixed by the indexes 0 to 4 read below. Geo candidates win unless they
    // are NULL or '[]', then the plain candidates, then an empty list.
    std::string out =
        "SELECT COALESCE(i.rel_dir, ''), i.lr_id, d.state, d.validated_species, "
        "COALESCE(NULLIF(d.candidates_geo, '[]'), d.candidates, '[]') FROM detections d JOIN "
        "images i ON d.image_id = i.id WHERE i.catalog = ? AND (d.rtdetr_confidence IS NULL OR "
        "d.rtdetr_confidence >= ?) AND COALESCE(d.state, '') <> 'rejected' AND ";
    // Completes the trailing AND. The fragment must bring no placeholder of its own, since exactly
    // two values are bound.
    out += ANIMAL_DETECTION_SQL;
    return out;
}

struct Folder {
    // Sets absorb repeats: three detections of one species in one photo add one photo and one
    // species.
    std::unordered_set<std::string> photos;
    std::unordered_set<std::string> species;
};

} // namespace

Result<std::vector<FolderAnimalCount>> folder_animal_counts(db::Connection& conn,
                                                            const std::string& catalog,
                                                            float min_conf) {
    auto statement = conn.prepare(folder_counts_sql());
    if (!statement) return std::unexpected(std::move(statement.error()));
    // The values follow the order of the question marks: catalog first, then the confidence limit.
    if (auto bound = statement->bind_all({catalog, static_cast<double>(min_conf)}); !bound)
        return std::unexpected(std::move(bound.error()));
    auto stream = db::execute_streaming(*statement);
    if (!stream) return std::unexpected(std::move(stream.error()));
    std::unordered_map<std::string, Folder> folders;
    for (;;) {
        auto chunk = stream->next();
        if (!chunk) return std::unexpected(std::move(chunk.error()));
        // An empty result without an error marks the end of the stream.
        if (!*chunk) break;
        const db::Chunk& c = **chunk;
        // These pointers belong to the current chunk, so they are fetched again for each one.
        std::array<const db::ColumnView*, 5> cols{};
        for (std::size_t k = 0; k < cols.size(); ++k) {
            auto column = c.column(k);
            if (!column) return std::unexpected(std::move(column.error()));
            cols[k] = *column;
        }
        for (std::size_t r = 0; r < c.rows(); ++r) {
            const auto dir = cols[0]->text(r);
            const auto lr_id = cols[1]->text(r);
            const auto state = cols[2]->text(r);
            const auto candidates = cols[4]->text(r);
            if (!dir || !lr_id || !state || !candidates) continue;
            std::optional<std::string> validated;
            // The validated name may be NULL, so it is read apart from the four required columns.
            if (auto text = cols[3]->text(r)) validated.emplace(*text);
            Folder& folder = folders[std::string(*dir)];
            // The photo is counted before the species is known, so a folder can report photos with
            // an empty species list.
            folder.photos.emplace(*lr_id);
            auto binomial = species_label(*state, validated, *candidates).first;
            // A name that `base_name` recognises as rank-level is left out of the species, though
            // its photo stays counted.
            if (binomial && !binomial->empty() && !rank_level::base_name(*binomial))
                folder.species.insert(std::move(*binomial));
        }
    }
    std::vector<FolderAnimalCount> out;
    out.reserve(folders.size());
    for (auto& [dir, folder] : folders)
        out.push_back({dir, {folder.species.begin(), folder.species.end()}, folder.photos.size()});
    return out;
}

} // namespace collections
