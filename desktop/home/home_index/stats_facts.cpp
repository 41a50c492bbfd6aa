// StatsFacts::build: one streamed query decoded by workers (derivations memoised per worker),
// merged, numbered by photo and grouped, plus the two photo counts.
#include "desktop/home/home_index/stats_facts.hpp"

#include "core/collections/bioclip_gates.hpp"
#include "core/collections/detection_taxonomy.hpp"
#include "core/collections/group_for_taxon.hpp"
#include "core/collections/sql_fragments.hpp"
#include "core/common/text.hpp"
#include "core/db/duckdb_connection.hpp"
#include "core/species_current/species_current.hpp"
#include "desktop/home/home_index/home_index.hpp"
#include "desktop/home/home_index/streaming.hpp"
#include "desktop/store_views/species_key.hpp"
#include "desktop/store_views/species_key_sql.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <array>
#include <limits>

namespace server::home_index {
namespace {

// `consume_facts` reads the columns by position, 0 to 13, so a change here must be matched there.
// The left join keeps detections whose photo row is gone; column 11 tells them apart. Column 6
// carries the candidates only for confirmed detections whose validated taxonomy has no text class,
// and is NULL elsewhere, which spares sending that JSON for the other rows.
std::string facts_query() {
    return fmt::format(
        "SELECT d.image_id, d.rtdetr_confidence, d.state, ({}), d.validated_species, "
        "d.animal_class, CASE WHEN d.state IN ('validated','overridden') AND COALESCE(CASE WHEN "
        "json_valid(d.validated_taxonomy) THEN CASE WHEN json_type(d.validated_taxonomy, "
        "'$.class') = 'VARCHAR' THEN json_extract_string(d.validated_taxonomy, '$.class') END "
        "END, '') = '' THEN COALESCE(d.candidates, '[]') END, "
        "json_extract_string(COALESCE(NULLIF(d.candidates_geo,'[]'), d.candidates), "
        "['$[0].taxonomy.kingdom','$[0].taxonomy.phylum','$[0].taxonomy.class','$[0].taxonomy."
        "order', '$[0].taxonomy.family','$[0].taxonomy.genus','$[0].taxonomy.species','$[0]."
        "label']), d.validated_taxonomy, i.catalog, i.country, (i.id IS NOT NULL), d.id, ({}) "
        "FROM detections d LEFT JOIN images i ON d.image_id = i.id WHERE {}",
        collections::ANIMAL_DETECTION_SQL, collections::waits_for_species("d."),
        candidates_json_ok_sql("d"));
}

/// (validated, validated species, eight top-candidate texts, validated taxonomy) as ids.
using FactKey = std::array<std::uint32_t, 11>;

// Text ids refer to the string table of the worker that derived them. `consume_facts` copies them
// into the columns, and only the columns are translated when the parts are merged.
struct Derived {
    std::uint32_t species = NO_STR;
    std::uint32_t species_key = NO_STR;
    std::uint32_t family = NO_STR;
    std::uint32_t tax_chain = NO_STR;
    std::uint8_t section = 0;
    std::uint32_t chain_species = NO_STR;
};

// What one worker gathers. `photo_ids` and `det_ids` run parallel to the columns in `cols`; they
// serve to number and order the rows and are not part of the finished facts.
struct FactsPart {
    StatsFacts cols;
    std::vector<std::optional<std::int64_t>> photo_ids;
    std::vector<std::int64_t> det_ids;
    std::unordered_map<FactKey, Derived, IdArrayHash> derived;
};

// Reptiles and amphibians share code 3, and a group without a section of its own gives 0.
std::uint8_t section_of_group(std::string_view group) {
    if (group == "bird") return 1;
    if (group == "mammal") return 2;
    if (group == "reptiles" || group == "amphibian") return 3;
    if (group == "insect") return 4;
    if (group == "marine animals") return 5;
    return 0;
}

// Lies outside the real codes 0 to 5. It says that the taxon gave no group and the row's
// `animal_class` must decide, which cannot be memoised because `animal_class` is not in `FactKey`.
constexpr std::uint8_t NO_SECTION = 255;

// The result may depend only on the arguments, all of which are in `FactKey`. Reading anything
// else about the row would let the memo hand one row's answer to another.
Derived derive_facts(Strs& s, bool validated, std::string_view vsp,
                     const std::array<std::string_view, 8>& top, std::optional<std::string_view> vt) {
    Derived d;
    // top: kingdom, phylum, class, order, family, genus, species, label
    std::string_view name = validated && !vsp.empty() ? vsp : top[7];
    // Cuts the name at the first bracket and trims it: "Parus major (Great tit)" becomes "Parus
    // major" before the current name is looked up. Without a bracket `find` returns npos and the
    // whole name is kept.
    if (!name.empty()) {
        d.species = s.intern_str(species_current::current_name(
            std::string(common::trim_ascii(name.substr(0, name.find('('))))));
    }
    auto key = species_key(validated, vsp, top[5], top[6], top[7]);
    if (key) d.species_key = s.intern_str(*key);
    // Without a species key the row gets section 0 and no family, but the taxonomy chain below is
    // still worked out.
    if (!key) {
        d.section = 0;
    } else {
        std::string cls(top[2]);
        std::string fam(top[4]);
        if (validated && vt) {
            // Exceptions are switched off, so malformed JSON comes back as a discarded value and
            // the candidate's class and family stay in use.
            auto parsed = nlohmann::json::parse(*vt, nullptr, false);
            if (!parsed.is_discarded() && parsed.is_object() && parsed.contains("class") &&
                parsed["class"].is_string() &&
                !common::trim_ascii(parsed["class"].get<std::string>()).empty()) {
                cls = std::string(common::trim_ascii(parsed["class"].get<std::string>()));
                // The validated class replaces the candidate's class and family together. If the
                // candidate says Aves with a bird family and the validated taxonomy says Mammalia
                // with no family, the family ends up empty rather than a bird family under a
                // mammal class.
                fam.clear();
                if (parsed.contains("family") && parsed["family"].is_string())
                    fam = std::string(common::trim_ascii(parsed["family"].get<std::string>()));
            }
        }
        if (!fam.empty()) d.family = s.intern_str(fam);
        auto group = collections::group_for_taxon(cls, fam);
        d.section = group ? section_of_group(*group) : NO_SECTION;
    }
    // The last rank holds the full name: genus "Parus" and species "major" give "Parus major",
    // while an empty genus leaves the species text alone.
    std::string binomial =
        top[5].empty() ? std::string(top[6]) : std::string(top[5]) + " " + std::string(top[6]);
    species_current::RankChain chain{std::string(top[0]), std::string(top[1]),
                                     std::string(top[2]), std::string(top[3]),
                                     std::string(top[4]), std::string(top[5]), binomial};
    // The chain rule reads the state; only the confirmed states matter to it.
    chain = collections::taxonomy_chain_for_detection(validated ? "validated" : "", vsp,
                                                      std::move(chain), vt);
    // A chain with neither kingdom nor species leaves both ids at `NO_STR`. With a kingdom but no
    // species, `chain_species` is the id of an empty text, which differs from `NO_STR`.
    if (!chain[0].empty() || !chain[6].empty()) {
        std::string joined;
        // Seven ranks always give six separators, so an empty rank keeps its place and chains that
        // differ only in where the gap lies stay distinct.
        for (int k = 0; k < 7; ++k) {
            if (k) joined += '\x1F';
            joined += chain[k];
        }
        d.tax_chain = s.intern_str(joined);
        d.chain_species = s.intern_str(chain[6]);
    }
    return d;
}

// Appends exactly one entry per row to each per-detection column except `det_photo`, which the
// build fills later. A row skipped halfway would shift all later values against each other.
Result<void> consume_facts(FactsPart& part, const db::Chunk& chunk) {
    // Checked first because the columns are fetched by fixed index below.
    if (chunk.column_count() < 14)
        return fail(Errc::internal,
                    fmt::format("facts chunk has {} columns, 14 expected", chunk.column_count()));
    std::array<const db::ColumnView*, 14> c{};
    for (std::size_t k = 0; k < 14; ++k) c[k] = *chunk.column(k);
    Strs& s = part.cols.strs;
    StatsFacts& x = part.cols;
    for (std::size_t r = 0; r < chunk.rows(); ++r) {
        const auto photo = c[0]->int64(r);
        part.photo_ids.push_back(photo);
        part.det_ids.push_back(c[12]->int64(r).value_or(0));
        // NaN stands for an unknown confidence, which `passes_floor` lets through. The column is
        // read as a float first and as a double if that yields nothing.
        float conf = std::numeric_limits<float>::quiet_NaN();
        if (auto v = c[1]->f32(r)) conf = *v;
        else if (auto w = c[1]->f64(r)) conf = static_cast<float>(*w);

        const auto state = c[2]->text(r);
        const auto animal_class = c[5]->text(r);
        std::uint8_t flags = 0;
        // Marks rows lacking a photo id, state or animal class. They are still added, so readers
        // of the facts have to look at the flag.
        if (!photo || !state || !animal_class) flags |= FACT_INCOMPLETE;
        const bool validated = state && (*state == "validated" || *state == "overridden");
        if (validated) flags |= FACT_CONFIRMED;
        if (state && *state == "to_review") flags |= FACT_TO_REVIEW;
        if (state && *state == "rejected") flags |= FACT_REJECTED;
        // The three SQL conditions can be NULL, and NULL counts as false.
        if (c[3]->boolean(r).value_or(false)) flags |= FACT_IDENTIFIED;
        if (c[11]->boolean(r).value_or(false)) flags |= FACT_HAS_PHOTO;
        if (c[13]->boolean(r).value_or(false)) flags |= FACT_WAITS_SPECIES;

        const auto vsp = c[4]->text(r);
        const auto list = C::list_strs(*c[7], r);
        // A missing text becomes an empty view, so derivation sees no difference between an absent
        // rank and an empty one.
        std::array<std::string_view, 8> top{};
        for (int k = 0; k < 8; ++k) top[k] = list[k].value_or(std::string_view{});
        const auto vt = c[8]->text(r);
        // Interning first reduces the lookup to comparing eleven integers. The ids belong to this
        // worker's table, so the memo cannot be shared between workers. A NULL validated species
        // is `NO_STR` and thus has a different key from an empty one.
        FactKey key;
        key[0] = validated ? 1 : 0;
        key[1] = vsp ? s.intern_str(*vsp) : NO_STR;
        for (int k = 0; k < 8; ++k) key[2 + k] = s.intern_str(top[k]);
        key[10] = vt ? s.intern_str(*vt) : NO_STR;
        Derived d;
        if (auto found = part.derived.find(key); found != part.derived.end()) {
            d = found->second;
        } else {
            d = derive_facts(s, validated, vsp.value_or(std::string_view{}), top, vt);
            part.derived.emplace(key, d);
        }

        // Worked out for each row, since it may need the candidates or `animal_class`, which the
        // memo key leaves out. A confirmed row uses the full detection rule; others take the group
        // of the top candidate's class and family, then `animal_class`, then `NO_STR`.
        std::uint32_t group = NO_STR;
        if (validated) {
            const auto cands = c[6]->text(r);
            // `validated` implies a state, which is what permits `*state`. Column 6 is NULL when
            // the validated taxonomy already has a class, hence the empty list.
            group = s.intern_str(collections::group_for_detection(
                *state, vsp, cands.value_or("[]"), animal_class.value_or(std::string_view{}), vt));
        } else if (auto g = collections::group_for_taxon(top[2], top[4])) {
            group = s.intern_str(*g);
        } else if (animal_class) {
            group = s.intern_str(*animal_class);
        }
        if (validated || (vsp && !vsp->empty()) || !top[7].empty()) flags |= FACT_NAMED;
        std::uint8_t section = d.section;
        // Resolves the placeholder for this row: `animal_class` "bird" gives 1 and an unlisted or
        // missing class gives 0, so 255 never reaches the column.
        if (section == NO_SECTION)
            section = section_of_group(animal_class.value_or(std::string_view{}));

        x.det_conf.push_back(conf);
        x.fact_flags.push_back(flags);
        auto cat = c[9]->text(r);
        x.catalog.push_back(cat ? s.intern_str(*cat) : NO_STR);
        auto country = c[10]->text(r);
        x.country.push_back(country ? s.intern_str(*country) : NO_STR);
        x.group.push_back(group);
        x.species.push_back(d.species);
        x.species_key.push_back(d.species_key);
        x.section.push_back(section);
        x.family.push_back(d.family);
        x.tax_chain.push_back(d.tax_chain);
        x.chain_species.push_back(d.chain_species);
    }
    return {};
}

} // namespace

std::string facts_query_sql() {
    return facts_query();
}

StatsFacts StatsFacts::empty(std::uint64_t gen) {
    StatsFacts facts;
    facts.gen = gen;
    return facts;
}

StatsFacts::StatsFacts(StatsFacts&& other) noexcept {
    *this = std::move(other);
}

// Written out by hand because `memo_mutex` stays with its object. A field added to the struct must
// be added here too, or moves will silently drop it, including those that put a finished build
// into the slot.
StatsFacts& StatsFacts::operator=(StatsFacts&& o) noexcept {
    strs = std::move(o.strs);
    det_photo = std::move(o.det_photo);
    det_conf = std::move(o.det_conf);
    fact_flags = std::move(o.fact_flags);
    catalog = std::move(o.catalog);
    country = std::move(o.country);
    group = std::move(o.group);
    species = std::move(o.species);
    species_key = std::move(o.species_key);
    section = std::move(o.section);
    family = std::move(o.family);
    tax_chain = std::move(o.tax_chain);
    chain_species = std::move(o.chain_species);
    catalog_photos = std::move(o.catalog_photos);
    catalog_waiting = std::move(o.catalog_waiting);
    photo_unanalysed = std::move(o.photo_unanalysed);
    gen = o.gen;
    photo_total = o.photo_total;
    waiting_total = o.waiting_total;
    // Only the source's memo is locked. The target must not be in use by another thread during the
    // assignment.
    std::lock_guard lock(o.memo_mutex);
    memo = std::move(o.memo);
    return *this;
}

// Counts reserved capacity, not size, and one bit per entry of `photo_unanalysed`. The per-catalog
// maps and the memo are left out.
std::size_t StatsFacts::approx_bytes() const {
    auto b = [](const auto& v) { return v.capacity() * sizeof(v[0]); };
    return strs.approx_bytes() + b(det_photo) + b(det_conf) + b(fact_flags) + b(catalog) +
           b(country) + b(group) + b(species) + b(species_key) + b(section) + b(family) +
           b(tax_chain) + b(chain_species) + photo_unanalysed.capacity() / 8;
}

Result<StatsFacts> StatsFacts::build(db::Connection& conn, std::uint64_t gen) {
    return build_with(conn, gen, stream_worker_count());
}

Result<StatsFacts> StatsFacts::build_with(db::Connection& conn, std::uint64_t gen,
                                          std::size_t workers) {
    // Gets the same predicate that the main query filters on, so the two must change together.
    log_unreadable_detections(conn, "statistics", candidates_json_ok_sql("d"));
    auto prepared = prepare_streamed(conn, facts_query());
    if (!prepared) return std::unexpected(prepared.error());
    auto stream = db::execute_streaming(prepared->statement);
    if (!stream) return std::unexpected(stream.error());
    auto parts = par_consume<FactsPart>(
        workers, *stream, [gen] { return FactsPart{StatsFacts::empty(gen), {}, {}, {}}; },
        [](FactsPart& part, const db::Chunk& chunk) { return consume_facts(part, chunk); });
    if (!parts) return std::unexpected(parts.error());

    StatsFacts facts = StatsFacts::empty(gen);
    std::vector<std::optional<std::int64_t>> photo_ids;
    std::vector<std::int64_t> det_ids;
    for (FactsPart& part : *parts) {
        // A text id means something only within its own part: 3 in one and 3 in another can be
        // different texts. Text columns therefore go through `to_global`, while confidences, flags
        // and sections are copied as they are.
        const auto to_global = absorb_strs(facts.strs, part.cols.strs);
        const StatsFacts& c = part.cols;
        photo_ids.insert(photo_ids.end(), part.photo_ids.begin(), part.photo_ids.end());
        det_ids.insert(det_ids.end(), part.det_ids.begin(), part.det_ids.end());
        facts.det_conf.insert(facts.det_conf.end(), c.det_conf.begin(), c.det_conf.end());
        facts.fact_flags.insert(facts.fact_flags.end(), c.fact_flags.begin(), c.fact_flags.end());
        facts.section.insert(facts.section.end(), c.section.begin(), c.section.end());
        append_translated(facts.catalog, c.catalog, to_global);
        append_translated(facts.country, c.country, to_global);
        append_translated(facts.group, c.group, to_global);
        append_translated(facts.species, c.species, to_global);
        append_translated(facts.species_key, c.species_key, to_global);
        append_translated(facts.family, c.family, to_global);
        append_translated(facts.tax_chain, c.tax_chain, to_global);
        append_translated(facts.chain_species, c.chain_species, to_global);
        // Frees each part once it has been copied, so the merged columns and all the parts are not
        // in memory together until the end.
        part = FactsPart{};
    }

    // Photo numbers in first-met order; rows without a photo id come last, under number p.
    std::unordered_map<std::int64_t, std::uint32_t> number_of;
    std::vector<std::uint32_t> numbers;
    numbers.reserve(photo_ids.size());
    for (const auto& id : photo_ids) {
        if (!id) {
            // A placeholder, because the number for missing ids is known only after all photos are
            // counted. Ids 40, none, 17, 40 first give 0, `NO_STR`, 1, 0; with p = 2 they become
            // 0, 2, 1, 0.
            numbers.push_back(NO_STR);
            continue;
        }
        // The size is taken before the insertion, so a new id gets the next free number; for a
        // repeated id `emplace` keeps the existing entry.
        auto [it, added] = number_of.emplace(*id, static_cast<std::uint32_t>(number_of.size()));
        numbers.push_back(it->second);
    }
    const auto p = static_cast<std::uint32_t>(number_of.size());
    for (auto& number : numbers)
        if (number == NO_STR) number = p;
    // Needs one group more than there are photos, for the rows numbered p. It must run before
    // `numbers` is moved away below.
    const GroupOrder grouped = group_order(numbers, det_ids, p + 1);
    const auto& order = grouped.order;
    facts.det_photo = std::move(numbers);
    // Every per-detection column takes the same order. A new column must be permuted here as well,
    // or its values would belong to other detections.
    permute(facts.det_photo, order);
    permute(facts.det_conf, order);
    permute(facts.fact_flags, order);
    permute(facts.catalog, order);
    permute(facts.country, order);
    permute(facts.group, order);
    permute(facts.species, order);
    permute(facts.species_key, order);
    permute(facts.section, order);
    permute(facts.family, order);
    permute(facts.tax_chain, order);
    permute(facts.chain_species, order);

    // Counted from `images` directly, since a photo without detections never appears in the
    // streamed query.
    auto total = conn.query(
        "SELECT COUNT(*), COUNT(*) FILTER (WHERE analyzed_at IS NULL) FROM images");
    if (!total) return std::unexpected(total.error());
    facts.photo_total = total->row_count() ? total->get_int64(0, 0).value_or(0) : 0;
    facts.waiting_total = total->row_count() ? total->get_int64(0, 1).value_or(0) : 0;
    // Photos without a catalog are left out here but counted in `photo_total`, so the catalog
    // counts can add up to less than the total.
    auto per_catalog = conn.query("SELECT catalog, COUNT(*), COUNT(*) FILTER (WHERE analyzed_at "
                                  "IS NULL) FROM images WHERE catalog IS NOT NULL GROUP BY 1");
    if (!per_catalog) return std::unexpected(per_catalog.error());
    for (std::size_t r = 0; r < per_catalog->row_count(); ++r) {
        const std::string name = per_catalog->get_text(r, 0).value_or("");
        facts.catalog_photos[name] = per_catalog->get_int64(r, 1).value_or(0);
        facts.catalog_waiting[name] = per_catalog->get_int64(r, 2).value_or(0);
    }
    auto unanalysed = conn.query("SELECT i.id FROM images i WHERE i.analyzed_at IS NULL AND "
                                 "EXISTS (SELECT 1 FROM detections d WHERE d.image_id = i.id)");
    if (!unanalysed) return std::unexpected(unanalysed.error());
    // One entry for each photo number plus one for p, so any value in `det_photo` is a valid
    // index. Entry p stays false, as no photo id maps to it.
    facts.photo_unanalysed.assign(p + 1, false);
    // An id may have no number, for instance when all its detections were filtered out by the main
    // query; it is skipped.
    for (std::size_t r = 0; r < unanalysed->row_count(); ++r)
        if (auto id = unanalysed->get_int64(r, 0))
            if (auto found = number_of.find(*id); found != number_of.end())
                facts.photo_unanalysed[found->second] = true;
    return facts;
}

} // namespace server::home_index
