// A fresh migrated store in memory for the statistics tests, candidate lists to fill it, and the
// body of a route's answer.
#pragma once

#include "core/db/duckdb_connection.hpp"
#include "core/tests/support/migrated_template.hpp"
#include "desktop/server/request.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>

namespace stats_tests {

/// Throws when the store cannot be made (a broken test set-up).
inline db::Connection migrated() {
    auto conn = testing_support::connect_migrated_memory();
    if (!conn) throw std::runtime_error(conn.error().message);
    return std::move(*conn);
}

/// Renames a column every view over detections reads (the detections' indexes go first: the
/// engine alters no table that an index depends on), so that their statements fail. Throws when
/// the store cannot be altered.
inline void break_detections(db::Connection& conn) {
    auto indexes =
        conn.query("SELECT index_name FROM duckdb_indexes() WHERE table_name = 'detections'");
    if (!indexes) throw std::runtime_error(indexes.error().message);
    for (std::size_t r = 0; r < indexes->row_count(); ++r)
        if (auto dropped = conn.exec("DROP INDEX \"" + *indexes->get_text(r, 0) + "\""); !dropped)
            throw std::runtime_error(dropped.error().message);
    auto renamed = conn.exec("ALTER TABLE detections RENAME COLUMN candidates_geo TO geo_gone");
    if (!renamed) throw std::runtime_error(renamed.error().message);
}

/// The JSON body of a 200 answer (a test failure for another status).
inline nlohmann::json body_of(const server::Response& res) {
    EXPECT_EQ(res.status, 200) << res.body;
    return nlohmann::json::parse(res.body, nullptr, false);
}

/// A one-candidate list (JSON text) of a species with its class and family; an unlabelled one
/// leaves "label" out.
inline std::string one_candidate(const std::string& genus, const std::string& epithet,
                                 const std::string& cls, const std::string& family,
                                 bool labelled = true) {
    nlohmann::json c = {{"taxonomy",
                         {{"kingdom", "Animalia"},
                          {"class", cls},
                          {"family", family},
                          {"genus", genus},
                          {"species", epithet}}}};
    if (labelled) c["label"] = genus + " " + epithet;
    return nlohmann::json::array({c}).dump();
}

} // namespace stats_tests
