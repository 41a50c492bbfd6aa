// The taxonomy overview: build facts, table counts, how many species the classifier reaches at
// each level, and the data sources with model names taken out.
#include "core/taxonomy/overview.hpp"

#include "core/taxonomy/taxonomy_db.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <map>

namespace taxonomy {
namespace {

// Catalogue species that are a split legacy node or whose own name is listed as a synonym.
constexpr std::string_view kNeedsResolving =
    "n.id IN (SELECT legacy_node_id FROM taxon_splits) OR lower(n.scientific_name) IN (SELECT "
    "lower(synonym_name) FROM taxon_synonyms)";

// Whether the text, lower-cased without blanks, hyphens and underscores, names the model.
bool mentions_model(std::string_view text) {
    // "Tree-of Life" becomes "treeoflife", so one spelling per word is enough for the search
    // below. Only ASCII letters are lower-cased; other bytes pass through unchanged.
    std::string squeezed;
    for (char c : text) {
        if (c == ' ' || c == '-' || c == '_') continue;
        squeezed += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    // A substring match is enough, so a name with a version number or other text attached is found
    // too.
    for (std::string_view word : {"bioclip", "openclip", "treeoflife"})
        if (squeezed.find(word) != std::string::npos) return true;
    return false;
}

// A missing text mentions nothing.
bool mentions_model_opt(const std::optional<std::string>& text) {
    return text && mentions_model(std::string_view(*text));
}

bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}

// Characters outside this set end the DOI, so a closing bracket, comma or blank after it in a
// citation is not taken along.
bool is_doi_suffix_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_ascii_digit(c) || c == '-' ||
           c == '.' || c == '/' || c == '_';
}

// One count statement of the overview; its failure ends the overview.
Result<std::int64_t> single_count(CountedConnection& conn, std::string_view sql) {
    // A failed query passes on its own error; an empty result or an unreadable value becomes an
    // error that carries the statement.
    auto rows = conn.query(sql);
    if (!rows) return std::unexpected(rows.error());
    auto value = rows->row_count() > 0 ? rows->get_int64(0, 0) : std::nullopt;
    if (!value) return std::unexpected(row_error(sql));
    return *value;
}

// An absent value is written as null, so its key still appears in the output.
nlohmann::ordered_json overview_opt_json(const std::optional<std::string>& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

// Reads members of a stored overview; the first problem is kept and names the record.
class StoredFields {
public:
    // Only a reference to the value and a view of the record name are kept, so both must outlive
    // the reader. A value that is not an object counts as failed at once, which keeps find from
    // searching in it.
    StoredFields(const nlohmann::json& value, std::string_view record)
        : value_(value), record_(record) {
        if (!value.is_object()) failed_ = true;
    }
    // Returns null for a missing member and also for every member once a failure is recorded.
    // Later reads then give defaults, so callers can read all members first and check failed()
    // once at the end.
    const nlohmann::json* find(std::string_view key) const {
        if (failed_) return nullptr;
        auto it = value_.find(key);
        return it == value_.end() ? nullptr : &*it;
    }
    // A missing member and an explicit null both mean no value; only a value of another type is a
    // failure.
    std::optional<std::string> opt_text(std::string_view key) {
        const auto* v = find(key);
        if (!v || v->is_null()) return std::nullopt;
        // The comma expression records the failure and then returns the empty value in one
        // statement; the readers below do the same.
        if (!v->is_string()) return failed_ = true, std::nullopt;
        return v->get<std::string>();
    }
    // Unlike opt_text, this one requires the member: missing or null is a failure.
    std::string text(std::string_view key) {
        const auto* v = find(key);
        if (!v || !v->is_string()) return failed_ = true, std::string();
        return v->get<std::string>();
    }
    std::int64_t int64(std::string_view key) {
        const auto* v = find(key);
        // Accepts signed and unsigned integers, but not a number stored as floating point such as
        // 3.0.
        if (!v || !v->is_number_integer()) return failed_ = true, 0;
        return v->get<std::int64_t>();
    }
    std::uint64_t uint64(std::string_view key) {
        const auto* v = find(key);
        // The parser stores non-negative integers as unsigned, so 12 passes and -1 fails. A value
        // put into the JSON object by code from a signed integer counts as signed and fails as
        // well.
        if (!v || !v->is_number_unsigned()) return failed_ = true, 0;
        return v->get<std::uint64_t>();
    }
    // Lets a caller that checks a nested value itself report a problem through the same flag.
    void fail() { failed_ = true; }
    bool failed() const { return failed_; }
    Error error() const {
        return Error{Errc::parse, "invalid type: expected " + std::string(record_)};
    }

private:
    const nlohmann::json& value_;
    std::string_view record_;
    bool failed_ = false;
};

} // namespace

// A source that mentions the model is replaced by a neutral entry that keeps only its version, its
// file date and, if it does not mention the model itself, its purpose. Licence, citation and DOI
// are left empty. Other sources are returned unchanged.
TaxonomySource without_model_name(TaxonomySource source) {
    // All texts are checked before anything is moved out of the source.
    const bool mentioned =
        mentions_model(std::string_view(source.source)) || mentions_model_opt(source.licence) ||
        mentions_model_opt(source.used_for) || mentions_model_opt(source.citation);
    if (!mentioned) return source;
    TaxonomySource neutral;
    neutral.source = "Species catalogue";
    neutral.version = std::move(source.version);
    neutral.file_date = std::move(source.file_date);
    if (!mentions_model_opt(source.used_for)) neutral.used_for = std::move(source.used_for);
    return neutral;
}

// Finds the first text of the form "10.", four to nine digits, a slash and a non-empty suffix. In
// "see 10.1234/abc.5." the digits are 1234, the suffix is first read as "abc.5." and loses its
// last dot, and the result is "10.1234/abc.5".
std::optional<std::string> doi_in(std::string_view text) {
    std::size_t from = 0;
    while (true) {
        const auto at = text.find("10.", from);
        if (at == std::string_view::npos) return std::nullopt;
        // Moving past this "10." before any check makes every continue below resume further on, so
        // the loop always ends.
        from = at + 3;
        std::size_t end = from;
        while (end < text.size() && is_ascii_digit(text[end]))
            ++end;
        const std::size_t digits = end - from;
        // Sorts out ordinary numbers: "10.5 km" has one digit after the dot and no slash, so the
        // search goes on behind it.
        if (digits < 4 || digits > 9 || end >= text.size() || text[end] != '/') continue;
        std::size_t stop = end + 1;
        while (stop < text.size() && is_doi_suffix_char(text[stop]))
            ++stop;
        auto suffix = text.substr(end + 1, stop - end - 1);
        // Dots are allowed inside a suffix, but at its end they are taken as the end of a
        // sentence. If only dots followed the slash, nothing is left and the search continues.
        while (!suffix.empty() && suffix.back() == '.')
            suffix.remove_suffix(1);
        if (suffix.empty()) continue;
        return "10." + std::string(text.substr(from, digits)) + "/" + std::string(suffix);
    }
}

// The ordered JSON type keeps the members in the order they are assigned here. Keys without a
// value are written as null, which opt_text reads back as empty.
void to_json(nlohmann::ordered_json& out, const TaxonomySource& s) {
    out = nlohmann::ordered_json::object();
    out["source"] = s.source;
    out["version"] = overview_opt_json(s.version);
    out["file_date"] = overview_opt_json(s.file_date);
    out["licence"] = overview_opt_json(s.licence);
    out["used_for"] = overview_opt_json(s.used_for);
    out["citation"] = overview_opt_json(s.citation);
    out["doi"] = overview_opt_json(s.doi);
}

// The keys and value types must match taxonomy_overview_from_json, which rejects the whole record
// if a required member is missing or has another type.
void to_json(nlohmann::ordered_json& out, const TaxonomyOverview& o) {
    out = nlohmann::ordered_json::object();
    out["version"] = overview_opt_json(o.version);
    out["built_at"] = overview_opt_json(o.built_at);
    out["git_commit"] = overview_opt_json(o.git_commit);
    out["fingerprint"] = o.fingerprint;
    out["data_as_of"] = overview_opt_json(o.data_as_of);
    out["nodes"] = o.nodes;
    out["species"] = o.species;
    out["vernacular_names"] = o.vernacular_names;
    out["vernacular_languages"] = o.vernacular_languages;
    out["catalog_entries"] = o.catalog_entries;
    out["synonyms"] = o.synonyms;
    out["split_links"] = o.split_links;
    out["subspecies"] = o.subspecies;
    out["subspecies_named"] = o.subspecies_named;
    out["subspecies_species"] = o.subspecies_species;
    auto levels = nlohmann::ordered_json::array();
    // Each level becomes a two-element array of its text and its count. An array of pairs, unlike
    // an object, leaves the order of the levels explicit.
    for (const auto& [level, count] : o.levels)
        levels.push_back({level_text(level), count});
    out["levels"] = std::move(levels);
    out["identifiable"] = o.identifiable;
    auto sources = nlohmann::ordered_json::array();
    // Each element is converted by the to_json overload for TaxonomySource above.
    for (const auto& s : o.sources)
        sources.push_back(s);
    out["sources"] = std::move(sources);
    out["computed_ms"] = o.computed_ms;
}

// Only "source" is required; the other members may be missing or null, but not of another type.
Result<TaxonomySource> taxonomy_source_from_json(const nlohmann::json& value) {
    StoredFields f(value, "struct TaxonomySource");
    // The values are assigned by position, so their order has to follow the members of
    // TaxonomySource.
    TaxonomySource s{f.text("source"),      f.opt_text("version"),  f.opt_text("file_date"),
                     f.opt_text("licence"), f.opt_text("used_for"), f.opt_text("citation"),
                     f.opt_text("doi")};
    // After a failure the struct holds defaults in place of the values not read, so it must not be
    // returned without this check.
    if (f.failed()) return std::unexpected(f.error());
    return s;
}

// The counts, the fingerprint and both arrays are required, while the texts read with opt_text may
// be absent. Nothing partial is returned: one bad member fails the whole overview.
Result<TaxonomyOverview> taxonomy_overview_from_json(const nlohmann::json& value) {
    StoredFields f(value, "struct TaxonomyOverview");
    TaxonomyOverview o;
    o.version = f.opt_text("version");
    o.built_at = f.opt_text("built_at");
    o.git_commit = f.opt_text("git_commit");
    o.fingerprint = f.text("fingerprint");
    o.data_as_of = f.opt_text("data_as_of");
    o.nodes = f.int64("nodes");
    o.species = f.int64("species");
    o.vernacular_names = f.int64("vernacular_names");
    o.vernacular_languages = f.int64("vernacular_languages");
    o.catalog_entries = f.int64("catalog_entries");
    o.synonyms = f.int64("synonyms");
    o.split_links = f.int64("split_links");
    o.subspecies = f.int64("subspecies");
    o.subspecies_named = f.int64("subspecies_named");
    o.subspecies_species = f.int64("subspecies_species");
    o.identifiable = f.int64("identifiable");
    o.computed_ms = f.uint64("computed_ms");
    // After an earlier failure find returns null, so the else branch runs and merely sets the flag
    // again.
    if (const auto* levels = f.find("levels"); levels && levels->is_array()) {
        for (const auto& pair : *levels) {
            // The size is tested before the elements are accessed, since indexing a constant JSON
            // array out of range is undefined behaviour.
            if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() ||
                !pair[1].is_number_integer()) {
                f.fail();
                break;
            }
            auto level = level_from_text(pair[0].get<std::string>());
            // A level text that is not recognised fails the record instead of being dropped,
            // because the remaining counts would no longer be complete.
            if (!level) {
                f.fail();
                break;
            }
            o.levels.emplace_back(*level, pair[1].get<std::int64_t>());
        }
    } else {
        f.fail();
    }
    if (const auto* sources = f.find("sources"); sources && sources->is_array()) {
        for (const auto& item : *sources) {
            auto source = taxonomy_source_from_json(item);
            // The error of a source is returned at once and names TaxonomySource, not the
            // overview, as the record that did not fit.
            if (!source) return std::unexpected(source.error());
            o.sources.push_back(std::move(*source));
        }
    } else {
        f.fail();
    }
    if (f.failed()) return std::unexpected(f.error());
    return o;
}

// Version "3" and fingerprint "ab" give "3-ab-f2"; without a version the key is "ab-f2". A missing
// fingerprint is replaced by "unknown", so a key can always be built.
std::string TaxonomyDb::overview_key() const {
    const std::string fingerprint = this->fingerprint().value_or("unknown");
    if (auto version = build_info("version")) return *version + "-" + fingerprint + "-f2";
    return fingerprint + "-f2";
}

// A rank that does not occur gives 0; an error means that the query failed or its value was
// unreadable.
Result<std::int64_t> TaxonomyDb::count_by_rank(const std::string& rank) const {
    auto rows = conn_->execute("SELECT COUNT(*) FROM nodes WHERE rank = ?", {rank});
    if (!rows) return std::unexpected(rows.error());
    auto value = rows->row_count() > 0 ? rows->get_int64(0, 0) : std::nullopt;
    if (!value) return std::unexpected(row_error("count by rank"));
    return *value;
}

// Computes everything afresh on each call. Species with a plain catalogue entry are taken as core
// directly, and only the entries touched by a split or a synonym go through the costlier
// resolving. The best level found for each species then feeds the level counts, followed by
// sources, build facts and table counts.
Result<TaxonomyOverview> TaxonomyDb::overview() const {
    const auto started = std::chrono::steady_clock::now();
    TaxonomyOverview o;
    std::map<std::int64_t, IdentifiableLevel> levels;
    // Several entries can lead to one species, which keeps its lowest level. A species recorded
    // first as candidate and then as core ends as core, in whichever order the two arrive, and
    // counts once.
    auto record = [&](std::int64_t id, IdentifiableLevel level) {
        auto [it, inserted] = levels.emplace(id, level);
        if (!inserted) it->second = std::min(it->second, level);
    };

    // This query and the next divide the catalogue species by the same condition, one negated. The
    // condition contains an OR, so the brackets around it are needed in both; without them the
    // rank and catalogue tests would apply to only part of it.
    auto core = conn_->query(
        "SELECT n.id FROM nodes n WHERE n.rank = 'species' AND n.bioclip_catalog_id IS NOT NULL "
        "AND NOT (" +
        std::string(kNeedsResolving) + ")");
    if (!core) return std::unexpected(core.error());
    for (std::size_t row = 0; row < core->row_count(); ++row) {
        auto id = core->get_int64(row, 0);
        if (!id) return std::unexpected(row_error("overview core species"));
        record(*id, IdentifiableLevel::core);
    }

    auto pending =
        conn_->query("SELECT n.bioclip_catalog_id, n.id FROM nodes n WHERE n.rank = 'species' AND "
                     "n.bioclip_catalog_id IS NOT NULL AND (" +
                     std::string(kNeedsResolving) + ")");
    if (!pending) return std::unexpected(pending.error());
    for (std::size_t row = 0; row < pending->row_count(); ++row) {
        auto catalog_id = pending->get_int64(row, 0);
        auto node_id = pending->get_int64(row, 1);
        if (!catalog_id || !node_id)
            return std::unexpected(row_error("overview catalogue species"));
        // Resolved one entry at a time, without a place or label, so the levels describe the
        // taxonomy itself and not a particular photo.
        auto resolved = resolve_candidates_for({{*catalog_id, 1.0f}}, std::nullopt, std::nullopt);
        if (!resolved) return std::unexpected(resolved.error());
        for (const auto& candidate : *resolved) {
            // Any origin other than a rename or a split leaves the result at core.
            IdentifiableLevel level = IdentifiableLevel::core;
            if (std::holds_alternative<OriginRenamed>(candidate.origin)) {
                level = IdentifiableLevel::former_name;
            } else if (const auto* member = std::get_if<OriginSplitMember>(&candidate.origin)) {
                level = IdentifiableLevel::former_name;
                if (member->tied) {
                    // The entry's own node is the legacy species here, and the candidate is the
                    // member to be decided for.
                    auto decides = location_can_decide(*node_id, candidate.node_id);
                    if (!decides) return std::unexpected(decides.error());
                    level =
                        *decides ? IdentifiableLevel::by_location : IdentifiableLevel::candidate;
                }
            }
            // The level is credited to the species the entry leads to, not to the entry's own
            // node, so a former name counts for its current species.
            record(candidate.node_id, level);
        }
    }

    auto species = single_count(*conn_, "SELECT count(*) FROM nodes WHERE rank = 'species'");
    if (!species) return std::unexpected(species.error());
    o.species = *species;
    // The numeric value of a level is the index, so the enumeration must stay within 0 to 4; a
    // further level needs a larger array.
    std::int64_t per_level[5] = {0, 0, 0, 0, 0};
    for (const auto& [id, level] : levels)
        ++per_level[static_cast<int>(level)];
    o.identifiable = static_cast<std::int64_t>(levels.size());
    // Each of these levels is listed even when its count is 0, and in this fixed order.
    for (auto level : {IdentifiableLevel::core, IdentifiableLevel::former_name,
                       IdentifiableLevel::by_location, IdentifiableLevel::candidate})
        o.levels.emplace_back(level, per_level[static_cast<int>(level)]);
    // The rest of the species: 11000 species with 9500 identifiable leave 1500. The lower bound of
    // 0 keeps the count from going negative if the map holds more nodes than there are species.
    o.levels.emplace_back(IdentifiableLevel::not_identifiable,
                          std::max<std::int64_t>(0, o.species - o.identifiable));

    // A taxonomy without the sources table simply has none.
    if (auto statement =
            conn_->prepare("SELECT source, version, file_date, licence, used_for, citation FROM "
                           "taxonomy_sources ORDER BY source")) {
        // Only a failure to prepare the statement is taken as a missing table. Once it is
        // prepared, a failing run or an unreadable row ends the overview.
        auto rows = statement->execute();
        if (!rows) return std::unexpected(rows.error());
        for (std::size_t row = 0; row < rows->row_count(); ++row) {
            TaxonomySource s;
            auto name = rows->get_text(row, 0);
            if (!name) return std::unexpected(row_error("taxonomy source"));
            s.source = std::move(*name);
            // The pointers follow the order of the selected columns after the name, so the query
            // and this list have to be changed together.
            std::optional<std::string>* columns[] = {&s.version, &s.file_date, &s.licence,
                                                     &s.used_for, &s.citation};
            for (std::size_t col = 0; col < 5; ++col) {
                // Column 0 is the name, hence the offset of one. A null leaves the member empty,
                // while a value that is present but unreadable is an error.
                if (rows->is_null(row, col + 1)) continue;
                auto text = rows->get_text(row, col + 1);
                if (!text) return std::unexpected(row_error("taxonomy source"));
                *columns[col] = std::move(*text);
            }
            // The DOI has to be taken from the citation before the next call, which may drop the
            // citation. For a source that mentions the model, the DOI is dropped with it.
            if (s.citation) s.doi = doi_in(*s.citation);
            o.sources.push_back(without_model_name(std::move(s)));
        }
    }

    o.version = build_info("version");
    o.built_at = build_info("built_at");
    o.git_commit = build_info("git_commit");
    // A missing fingerprint is stored as empty text, not left out, because the stored overview
    // requires this member.
    o.fingerprint = fingerprint().value_or("");
    // This date is optional: if the query fails, data_as_of stays unset and the overview
    // continues.
    if (auto rows = conn_->query("SELECT CAST(max(committed_on) AS VARCHAR) FROM taxon_synonyms");
        rows && rows->row_count() > 0)
        o.data_as_of = rows->get_text(0, 0);

    // Pairs a count statement with the member that receives its value. The pointers lead into the
    // local overview, so it has to stay in place until both tables have been worked through.
    struct CountStep {
        std::int64_t* field;
        std::string_view sql;
    };
    const CountStep counts[] = {
        {&o.nodes, "SELECT count(*) FROM nodes"},
        {&o.vernacular_names, "SELECT count(*) FROM vernacular_names"},
        {&o.vernacular_languages, "SELECT count(DISTINCT language) FROM vernacular_names"},
        {&o.catalog_entries, "SELECT count(*) FROM bioclip_catalog"},
        {&o.synonyms, "SELECT count(*) FROM taxon_synonyms"},
        {&o.split_links, "SELECT count(*) FROM taxon_splits"},
    };
    for (const auto& step : counts) {
        auto value = single_count(*conn_, step.sql);
        if (!value) return std::unexpected(value.error());
        *step.field = *value;
    }
    const CountStep form_counts[] = {
        {&o.subspecies, "SELECT count(*) FROM regional_forms"},
        {&o.subspecies_named, "SELECT count(DISTINCT form_id) FROM regional_form_names"},
        {&o.subspecies_species, "SELECT count(DISTINCT species_node_id) FROM regional_forms"},
    };
    for (const auto& step : form_counts) {
        // Without regional forms their tables are not queried, and the three counts keep their
        // initial values.
        if (!has_regional_forms()) break;
        auto value = single_count(*conn_, step.sql);
        if (!value) return std::unexpected(value.error());
        *step.field = *value;
    }

    // The steady clock is unaffected by changes to the system time. The time covers all queries
    // above and is cut to whole milliseconds, so 1.9 ms is reported as 1.
    const auto elapsed = std::chrono::steady_clock::now() - started;
    o.computed_ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
    return o;
}

} // namespace taxonomy
