// A fresh migrated store in memory for the statistics tests, and candidate lists to fill it.
#pragma once

#include "core/db/duckdb_connection.hpp"
#include "core/tests/support/migrated_template.hpp"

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
