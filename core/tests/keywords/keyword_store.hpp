// A migrated in-memory store for the keyword plan tests: photos, detections with candidate
// lists, and saved thesaurus leaves.
#pragma once

#include "core/database/database_migrations.hpp"
#include "core/database/thesaurus_store.hpp"
#include "core/tests/database/database_test_support.hpp"
#include "core/tests/support/detection_store.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace keywords_test {

/// A one-candidate list of `label` with its common name and ranks (empty texts are left out).
inline std::string candidates_of(const std::string& label, const std::string& common,
                                 const std::vector<std::pair<std::string, std::string>>& ranks = {}) {
    // The texts are pasted in without JSON escaping, so they must not contain quotes or
    // backslashes. For "Parus major", "Big Tit" and the rank class Aves the result is
    // [{"label":"Parus major","commonName":"Big Tit","taxonomy":{"class":"Aves"}}].
    std::string out = "[{\"label\":\"" + label + "\"";
    if (!common.empty()) out += ",\"commonName\":\"" + common + "\"";
    if (!ranks.empty()) {
        out += ",\"taxonomy\":{";
        for (std::size_t i = 0; i < ranks.size(); ++i)
            out += (i ? ",\"" : "\"") + ranks[i].first + "\":\"" + ranks[i].second + "\"";
        out += "}";
    }
    return out + "}]";
}

// The ranks repeat the taxonomy fixture's chain for this species, so a lineage built from them
// equals the taxonomy's own. The text is built on the first call and the reference stays valid
// until the program ends.
inline const std::string& great_tit_candidates() {
    static const std::string text =
        candidates_of("Parus major", "Great Tit",
                      {{"kingdom", "Animalia"}, {"phylum", "Chordata"}, {"class", "Aves"},
                       {"order", "Passeriformes"}, {"family", "Paridae"}, {"genus", "Parus"}, {"species", "major"}});
    return text;
}

// The defaults describe a validated detection whose keywords are written, and a test names just
// what differs. Some tests fill the row by position, as in {tit, "Parus major", "validated", true,
// form}, so the order of the fields must stay as it is.
struct DetectionRow {
    std::optional<std::string> candidates;
    std::optional<std::string> validated_species = std::nullopt;
    std::optional<std::string> state = "validated";
    std::optional<bool> written = true;
    std::optional<std::string> form = std::nullopt;
    std::optional<std::string> breed = std::nullopt;
    std::optional<double> breed_prob = std::nullopt;
    std::optional<std::string> candidates_geo = std::nullopt;
};

// Each object opens its own migrated database in memory, so rows and thesaurus leaves do not leak
// from one store to the next.
struct KeywordStore {
    database_test::OpenDb db = database_test::open_migrated_memory_db();

    db::Connection& conn() { return db.conn; }

    std::int64_t photo(const std::string& lr_id) { return testing_support::add_photo(db.conn, {{"lr_id", lr_id}}); }

    // Every field is passed on, including the empty ones, so a test can set a column to NULL
    // explicitly, such as the state.
    std::int64_t detection(std::int64_t image, const DetectionRow& row) {
        return testing_support::add_detection(db.conn, image,
                                              {{"candidates", row.candidates},
                                               {"validated_species", row.validated_species},
                                               {"state", row.state},
                                               {"keywords_written", row.written},
                                               {"validated_form", row.form},
                                               {"breed", row.breed},
                                               {"breed_prob", row.breed_prob},
                                               {"candidates_geo", row.candidates_geo}});
    }

    /// Saves resolved leaves (segments, scientific name, optional form), replacing the table.
    void thesaurus(const std::vector<std::tuple<std::vector<std::string>, std::string, std::optional<std::string>>>&
                       leaves) {
        // Tests give just the three values that matter to them. Status and source are the same for
        // each leaf, so that all of them count as resolved imports.
        std::vector<thesaurus::MappedLeaf> mapped;
        for (const auto& [segments, scientific, form] : leaves) {
            thesaurus::MappedLeaf leaf;
            leaf.segments = segments;
            leaf.scientific = scientific;
            leaf.form = form;
            leaf.status = thesaurus::LeafStatus::resolved;
            leaf.source = "import";
            mapped.push_back(std::move(leaf));
        }
        // One call has to carry all the leaves a test needs, since a second call would drop those
        // of the first.
        auto saved = database_migrations::save_thesaurus(db.conn, mapped);
        EXPECT_TRUE(saved) << (saved ? "" : saved.error().message);
    }
};

} // namespace keywords_test
