// One table of detections through the SQL species keys (over an alias and over the top list)
// and the in-memory key: they agree except on a validated regional form, which only SQL sees.
#include "desktop/store_views/species_key_sql.hpp"

#include "core/species_current/species_current.hpp"
#include "core/tests/support/detection_store.hpp"
#include "core/tests/support/migrated_template.hpp"
#include "desktop/store_views/species_key.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace {

// Stores a table of detections and works out each species key three ways: by SQL over a table
// alias, by SQL over the extracted top candidate, and by the in-memory function fed with values
// read back from the same row. The renaming of old species names is shared state, set through
// install, so the first test loads it before asking for keys and empties it when done. The second
// test checks the class and family expressions, which read the top candidate and the validated
// taxonomy as columns of a subquery.
std::string top(const char* genus, const char* epithet, const char* label) {
    return fmt::format(R"([{{"label":"{}","taxonomy":{{"genus":"{}","species":"{}"}}}}])", label,
                       genus, epithet);
}

TEST(SpeciesKeySql, SqlFormsAndMemoryFormAgree) {
    using Opt = std::optional<std::string>;
    struct Case {
        const char* state;
        Opt validated;
        Opt form;
        Opt candidates;
        Opt geo;
        // Both SQL forms must give this one value. The in-memory form has its own expectation
        // because it is never handed the validated form.
        Opt sql_key;
        Opt memory_key;
    };
    const std::string tit = top("Parus", "major", "Parus major (Great Tit)");
    // In the first row SQL takes the form "Parus major major", while memory cuts the validated
    // name at the bracket and gives "Parus major". In the second nothing stands before the
    // bracket, so the validated name counts as blank, its form is ignored too, and the candidate
    // decides. "Validated" with a capital is not the state "validated", so that row also goes by
    // its candidate. A genus without an epithet is not used alone; the label up to its bracket
    // takes over. "Parus caeruleus" is renamed whether it comes from the candidate or from the
    // validated name.
    const Case cases[] = {
        {"validated",
         "Parus major (Great Tit)",
         "Parus major major",
         tit,
         {},
         "Parus major major",
         "Parus major"},
        {"validated",
         "  (Great Tit)",
         "Pica pica x",
         top("Pica", "pica", ""),
         {},
         "Pica pica",
         "Pica pica"},
        {"overridden", "Vulpes vulpes (Red Fox)", "", tit, {}, "Vulpes vulpes", "Vulpes vulpes"},
        {"Validated", "Vulpes vulpes", {}, tit, {}, "Parus major", "Parus major"},
        {"to_review", "Vulpes vulpes", {}, tit, {}, "Parus major", "Parus major"},
        {"to_review",
         {},
         {},
         top("Parus", "", "Canis lupus (domestic)"),
         {},
         "Canis lupus",
         "Canis lupus"},
        {"to_review", {}, {}, tit, "[]", "Parus major", "Parus major"},
        {"to_review", {}, {}, tit, top("Pica", "pica", ""), "Pica pica", "Pica pica"},
        {"to_review", {}, {}, {}, {}, {}, {}},
        {"to_review", {}, {}, "{broken", {}, {}, {}},
        {"to_review", {}, {}, top("", "", "   "), {}, {}, {}},
        {"to_review",
         {},
         {},
         top("Parus", "caeruleus", ""),
         {},
         "Cyanistes caeruleus",
         "Cyanistes caeruleus"},
        {"validated",
         "Parus caeruleus (Blue Tit)",
         {},
         "[]",
         {},
         "Cyanistes caeruleus",
         "Cyanistes caeruleus"},
    };
    auto conn = testing_support::connect_migrated_memory();
    ASSERT_TRUE(conn) << conn.error().message;
    // The rename has to be stored before the map is loaded from this connection, and the map
    // installed before any key is computed.
    ASSERT_TRUE(conn->execute("INSERT INTO species_current (old_name, current_name) VALUES "
                              "('Parus caeruleus', 'Cyanistes caeruleus')"));
    species_current::install(species_current::CurrentMap::load(*conn));
    const auto photo = testing_support::add_photo(*conn, {{"lr_id", "p"}});
    // Filled in the order of the cases, so ids[k] is the detection of cases[k].
    std::vector<std::int64_t> ids;
    for (const Case& c : cases)
        ids.push_back(testing_support::add_detection(*conn, photo,
                                                     {{"state", c.state},
                                                      {"validated_species", c.validated},
                                                      {"validated_form", c.form},
                                                      {"candidates", c.candidates},
                                                      {"candidates_geo", c.geo}}));
    // The inner query adds top_j_ under exactly that name because the second key expression reads
    // it, and the outer query is again called d so that the first one resolves. Columns 2 to 6 are
    // the inputs of the in-memory key: whether the state is a confirmed one, the validated name,
    // then genus, epithet and label. DuckDB lists count from 1.
    const std::string sql = fmt::format(
        "SELECT {}, {}, d.state IN ('validated','overridden'), d.validated_species, "
        "top_j_[1], top_j_[2], top_j_[3] FROM (SELECT d.*, {} AS top_j_ FROM detections d) d "
        "WHERE d.id = ?",
        server::species_key_sql("d"), server::species_key_from_top_sql(), server::top_j_sql());
    for (std::size_t k = 0; k < std::size(cases); ++k) {
        const Case& c = cases[k];
        auto rows = conn->execute(sql, {ids[k]});
        ASSERT_TRUE(rows) << rows.error().message;
        EXPECT_EQ(rows->get_text(0, 0), c.sql_key) << k;
        EXPECT_EQ(rows->get_text(0, 1), c.sql_key) << k;
        // The function takes plain texts, so nulls become empty strings; a detection without
        // candidates then ends with no key, as in SQL.
        EXPECT_EQ(server::species_key(*rows->get_bool(0, 2), rows->get_text(0, 3).value_or(""),
                                      rows->get_text(0, 4).value_or(""),
                                      rows->get_text(0, 5).value_or(""),
                                      rows->get_text(0, 6).value_or("")),
                  c.memory_key)
            << k;
    }
    // Puts an empty map back, so that tests running later in this process do not see the rename.
    species_current::install(species_current::CurrentMap{});
}

TEST(SpeciesKeySql, ClassAndFamilyFromTheLists) {
    auto conn = testing_support::connect_migrated_memory();
    ASSERT_TRUE(conn) << conn.error().message;
    const auto photo = testing_support::add_photo(*conn, {{"lr_id", "p"}});
    // The blanks around the class are deliberate input: the expected value is the trimmed "Aves".
    const char* aves = R"([{"taxonomy":{"class":" Aves ","family":"Paridae"}}])";
    struct Case {
        std::optional<std::string> taxonomy;
        const char* candidates;
        const char* cls;
        const char* fam;
    };
    // Class and family are settled separately, the validated taxonomy first and the top candidate
    // second. The first row therefore mixes "Aves" from the candidate with the validated
    // "Corvidae". An empty family counts as missing, damaged taxonomy falls back for both, and
    // with no source at all the result is an empty text, not null.
    static const Case cases[] = {
        {R"({"family":"Corvidae"})", aves, "Aves", "Corvidae"},
        {R"({"class":"Mammalia","family":""})", aves, "Mammalia", "Paridae"},
        {"{broken", aves, "Aves", "Paridae"},
        {std::nullopt, "[]", "", ""},
    };
    for (const Case& c : cases) {
        const auto id = testing_support::add_detection(
            *conn, photo, {{"validated_taxonomy", c.taxonomy}, {"candidates", c.candidates}});
        // The subquery must name its columns top_j_ and vt_j_, since the outer expressions refer
        // to them by these names.
        auto rows = conn->execute(
            fmt::format("SELECT {}, {} FROM (SELECT {} AS top_j_, {} AS vt_j_ FROM detections d "
                        "WHERE d.id = ?)",
                        server::tcls_from_lists_sql(), server::tfam_from_lists_sql(),
                        server::top_j_sql(), server::vt_j_sql()),
            {id});
        ASSERT_TRUE(rows) << rows.error().message;
        EXPECT_EQ(rows->get_text(0, 0), c.cls) << c.taxonomy.value_or("-");
        EXPECT_EQ(rows->get_text(0, 1), c.fam) << c.taxonomy.value_or("-");
    }
}

} // namespace
