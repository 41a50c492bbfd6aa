// Stores for the burst-stack tests: photos with capture times, and a generated Lightroom catalog
// with folder stacks, camera models and serials.
#pragma once

#include "core/tests/support/detection_store.hpp"
#include "core/tests/support/lrcat_fixture.hpp"
#include "desktop/home/stacks/stack_cache.hpp"
#include "desktop/tests/detections/detections_fixture.hpp"

#include <nlohmann/json.hpp>

#include <string>

namespace stacks_tests {

using detections_tests::Store;
using testing_support::add_detection;
using testing_support::add_photo;

/// A photo of camera "R5" at "2024-05-01 07:30:<seconds>" (fractions allowed), with `boxes`
/// counted detections.
inline std::int64_t shot(db::Connection& conn, const std::string& lr_id, double seconds,
                         int boxes = 1, const std::string& catalog = "main") {
    char when[64];
    std::snprintf(when, sizeof when, "2024-05-01 07:30:%06.3f", seconds);
    const auto id = add_photo(conn, {{"lr_id", lr_id},
                                     {"catalog", catalog},
                                     {"camera_model", "R5"},
                                     {"captured_at", std::string(when)}});
    for (int b = 0; b < boxes; ++b)
        add_detection(conn, id, {{"candidates", "[]"}});
    return id;
}

/// The catalog's extra tables: folder stacks and serial numbers.
inline std::vector<std::string> stack_tables() {
    return {"CREATE TABLE AgLibraryFolderStack (id_local INTEGER PRIMARY KEY, id_global);"
            "CREATE TABLE AgLibraryFolderStackImage (image INTEGER, stack INTEGER, position);"
            "CREATE TABLE AgInternedExifCameraSN (id_local INTEGER PRIMARY KEY, value);"
            "ALTER TABLE AgHarvestedExifMetadata ADD COLUMN cameraSNRef;"};
}

/// Makes `index` the cached stack index for `gap_ms` (the user's gap when absent) as the data
/// stand now, in place of a computed one.
inline void pin(Store& store, std::shared_ptr<server::stacks::StackIndex> index,
                std::optional<std::int64_t> gap_ms = std::nullopt) {
    auto conn = store.app().db.read_pool.lock();
    const std::string key = server::stacks::cache_key(
        store.state(), *conn, gap_ms.value_or(store.app().stack_settings.gap_ms()));
    store.app().stack_cache.current.set(
        std::pair{key, std::shared_ptr<const server::stacks::StackIndex>(std::move(index))});
}

/// The parsed body of an answer.
inline nlohmann::json body(const server::Response& res) {
    return nlohmann::json::parse(res.body, nullptr, false);
}

} // namespace stacks_tests
