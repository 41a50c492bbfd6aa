// The browse filter of a request's keys: defaults, lists, the keep-threshold rule, the species
// conditions, numbers, switches, orders, groups, month bounds and the scope pieces.
#include "desktop/browse/browse_filter_params.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace browse_filter_params_test {
namespace {

using collections::AnimalsFilter;
using collections::BrowseFilter;
using collections::BrowseOrder;
using Params = std::map<std::string, std::string>;

// Feeds maps of request keys to build_browse_filter and checks the resulting fields, first with no
// keys and then with a table of cases. The function turns text into typed fields, and an
// unreadable number leaves its field unset instead of failing the request. Conditions that a
// single field cannot hold become SQL text with its bound values, in scope_sql and det_sql. The
// floor is a separate argument: it goes to min_confidence and not into the scope binds. It is
// passed on unchanged, so comparing it exactly is sound.
constexpr float FLOOR = 0.5f;

TEST(BuildBrowseFilter, Defaults) {
    const BrowseFilter f = server::build_browse_filter({}, FLOOR);
    EXPECT_TRUE(f.identified);
    EXPECT_EQ(f.order, BrowseOrder::Newest);
    EXPECT_EQ(f.animals.kind, AnimalsFilter::With);
    // The floor is present in min_confidence even here; keep_threshold is the separate switch and
    // stays off unless the keys ask for it.
    EXPECT_FALSE(f.keep_threshold);
    EXPECT_TRUE(f.scope_binds.empty()) << "the floor is not a scope bind";
    EXPECT_EQ(f.scope_sql, "");
    EXPECT_EQ(f.det_sql, "");
    EXPECT_EQ(f.min_confidence, FLOOR);
    // Unset optional fields mean no condition, which differs from a limit of 0 or an empty species
    // name.
    EXPECT_FALSE(f.limit);
    EXPECT_FALSE(f.species);
    EXPECT_FALSE(f.section_map);
    EXPECT_TRUE(f.classes.empty() && f.ids.empty() && f.fams.empty());
}

TEST(BuildBrowseFilter, KeysToFields) {
    struct Case {
        Params params;
        // The predicates compare optional fields directly with values. An unset optional is never
        // equal to a value, so a key that was dropped by mistake fails its case.
        std::function<bool(const BrowseFilter&)> holds;
        // Printed when the case fails, since the predicate itself says nothing about what it
        // checked.
        const char* what;
    };
    using V = std::vector<std::string>;
    // ids alone leaves the floor off, ids with species turns it on. The test is on the raw text:
    // "," counts as given although it yields no id, while spaces do not. species is set only for
    // one name without breeds or text_places; otherwise the scope's SQL carries it. iucn=cr means
    // 0.9 and beats iucn_min=0.2, but "CR" is not recognised, so 0.2 holds. identified is off for
    // "0", "false" and empty text, and stays on for "no". The month 2024-02 ends on the 29th
    // because 2024 is a leap year.
    const Case cases[] = {
        {{{"classes", "bird, ,Mammalia,"}},
         [](auto& f) {
             // The text splits into "bird", a blank, "Mammalia" and an empty end; only the two
             // names are left, with the capital M kept.
             return f.classes == V{"bird", "Mammalia"};
         },
         "classes trimmed, empty parts dropped, case kept"},
        {{{"threshold", "keep"}}, [](auto& f) { return f.keep_threshold; }, "threshold=keep"},
        {{{"ids", "a1"}, {"species", "Vulpes vulpes"}},
         [](auto& f) { return f.keep_threshold; },
         "ids and species keep the floor"},
        {{{"ids", "a1"}}, [](auto& f) { return !f.keep_threshold; }, "ids alone"},
        {{{"ids", ","}, {"species", "X"}},
         [](auto& f) { return f.keep_threshold && f.ids.empty(); },
         "a lone comma is not blank"},
        {{{"ids", "  "}, {"species", "X"}}, [](auto& f) { return !f.keep_threshold; }, "blank ids"},
        {{{"species", " Vulpes vulpes "}},
         [](auto& f) { return f.species == "Vulpes vulpes"; },
         "species trimmed"},
        {{{"species", "Vulpes vulpes|Canis lupus"}},
         [](auto& f) { return !f.species; },
         "a list of species is the scope's"},
        {{{"species", "Canis lupus"}, {"breeds", "Beagle"}},
         [](auto& f) { return !f.species; },
         "species with breeds"},
        {{{"species", "Canis lupus"}, {"text_places", "Camargue"}},
         [](auto& f) { return !f.species; },
         "species with searched places"},
        {{{"iucn", "cr"}, {"iucn_min", "0.2"}},
         [](auto& f) { return f.iucn_min == 0.9f; },
         "iucn shortcut wins"},
        {{{"iucn", "CR"}, {"iucn_min", "0.2"}},
         [](auto& f) { return f.iucn_min == 0.2f; },
         "upper case falls back"},
        {{{"iucn", "threatened"}, {"iucn_max", "0.8"}},
         [](auto& f) { return f.iucn_min == 0.5f && f.iucn_max == 0.8f; },
         "threatened and max"},
        {{{"min_rating", "4"}}, [](auto& f) { return f.min_rating == 4; }, "min_rating"},
        {{{"min_rating", "four"}}, [](auto& f) { return !f.min_rating; }, "min_rating text"},
        {{{"limit", "+20"}}, [](auto& f) { return f.limit == 20u; }, "limit with plus"},
        {{{"limit", "-5"}}, [](auto& f) { return !f.limit; }, "negative limit"},
        {{{"limit", ""}}, [](auto& f) { return !f.limit; }, "empty limit"},
        {{{"session", "-7"}, {"since_days", "30"}},
         [](auto& f) { return f.session == -7 && f.since_days == 30; },
         "signed numbers"},
        {{{"session", "99999999999999999999"}}, [](auto& f) { return !f.session; }, "overflow"},
        {{{"identified", "0"}}, [](auto& f) { return !f.identified; }, "identified=0"},
        {{{"identified", "false"}}, [](auto& f) { return !f.identified; }, "identified=false"},
        {{{"identified", ""}}, [](auto& f) { return !f.identified; }, "identified="},
        {{{"identified", "no"}}, [](auto& f) { return f.identified; }, "identified=no"},
        {{{"order", "best"}}, [](auto& f) { return f.order == BrowseOrder::Best; }, "best"},
        {{{"order", "aesthetic"}},
         [](auto& f) { return f.order == BrowseOrder::Best; },
         "aesthetic"},
        {{{"order", "oldest"}}, [](auto& f) { return f.order == BrowseOrder::Oldest; }, "oldest"},
        {{{"order", "Oldest"}},
         [](auto& f) { return f.order == BrowseOrder::Newest; },
         "orders are lower case"},
        {{{"animals", " All "}},
         [](auto& f) { return f.animals.kind == AnimalsFilter::All; },
         "animals"},
        {{{"breed", "  "}}, [](auto& f) { return !f.breed; }, "blank breed"},
        {{{"breed", " Beagle "}}, [](auto& f) { return f.breed == "Beagle"; }, "breed trimmed"},
        {{{"groups", "not-json"}, {"color", "Red"}, {"limit", "3"}},
         [](auto& f) { return f.groups.cls.empty() && f.color == "Red" && f.limit == 3u; },
         "bad groups keep every other key"},
        {{{"groups", R"({"cls":{"aves":"Birds"}})"}},
         [](auto& f) { return f.groups.group_of("Aves", "", "") == "Birds"; },
         "groups"},
        {{{"from", "2024-02"}, {"to", "2024-02"}},
         [](auto& f) { return f.from == "2024-02-01" && f.to == "2024-02-29"; },
         "month bounds widened"},
        {{{"color", ""}, {"dir", "2024/Kenya"}},
         [](auto& f) { return !f.color && f.dir == "2024/Kenya"; },
         "texts unchanged"},
        {{{"fams", "bird|mammal"}, {"catalog", "Main"}},
         [](auto& f) {
             // fams is split on "|", unlike classes, which uses commas. The catalog adds the one
             // bind; a second would mean that the floor had slipped into the scope.
             return f.fams == V{"bird", "mammal"} && f.scope_binds.size() == 1 &&
                    f.scope_sql == " AND i.catalog = ?";
         },
         "scope pieces without the floor"},
        {{{"species", "Vulpes vulpes|Canis lupus"}},
         [](auto& f) { return !f.det_sql.empty() && f.det_binds.size() >= 2; },
         "detection pieces of the scope"},
    };
    // Each case builds its own filter from its own keys, and a failed expectation does not stop
    // the ones after it.
    for (const Case& c : cases)
        EXPECT_TRUE(c.holds(server::build_browse_filter(c.params, FLOOR))) << c.what;
}

} // namespace
} // namespace browse_filter_params_test
