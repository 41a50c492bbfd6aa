// Photo facts for metadata templates.
#include "desktop/metadata/sync_facts.hpp"

#include "core/common/text.hpp"
#include "core/database/database_migrations.hpp"
#include "core/db/duckdb_connection.hpp"
#include "core/image_source/exposure_format.hpp"
#include "core/keywords/forms.hpp"
#include "core/keywords/keyword_lang.hpp"
#include "core/keywords/subject.hpp"
#include "core/metadata_sync/templates.hpp"
#include "core/taxonomy/names.hpp"
#include "desktop/keywords/name_choice.hpp"
#include "desktop/metadata/alt_common_names.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/server_state.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <mutex>

namespace server {

namespace {

// A bare coordinate pair or an unnamed road is no place name: the city stands in for it.
constexpr const char* kFactsSql = R"sql(
SELECT i.camera_make, i.camera_model, i.lens, i.focal_mm, CAST(i.captured_at AS VARCHAR),
       coalesce(CASE
           WHEN nullif(i.location, '') IS NULL
             OR regexp_full_match(trim(i.location),
                    '-?[0-9]{1,3}([.][0-9]+)?[ ]*,[ ]*-?[0-9]{1,3}([.][0-9]+)?')
             OR lower(trim(i.location)) IN ('unnamed road', 'unnamed rd', 'unnamed',
                    'route sans nom', 'rue sans nom', 'chemin sans nom', 'calle sin nombre',
                    'camino sin nombre', 'strada senza nome', 'via senza nome', 'rua sem nome',
                    'unbenannte straße', 'unbenannte strasse')
           THEN nullif(i.geo_city, '')
           ELSE i.location END, NULL)
FROM images i WHERE i.lr_id = ?
)sql";

// Turns an empty string into nullopt, so that later code has one form of "absent" to test for.
std::optional<std::string> facts_non_empty(std::optional<std::string> text) {
    if (text && text->empty()) return std::nullopt;
    return text;
}

/// Make and model merged: the model alone when it already names the make.
std::optional<std::string> facts_camera(const std::optional<std::string>& make,
                                        const std::optional<std::string>& model) {
    if (!make && !model) return std::nullopt;
    if (!make) return model;
    if (!model) return make;
    // Both sides are lower-cased for the search: "NIKON" is found in "Nikon Z 9", which is
    // returned alone, while "Canon" and "EOS R5" give "Canon EOS R5". An empty make would be found
    // in every model, which is why the caller passes both values through facts_non_empty first.
    if (common::lower_unicode(*model).find(common::lower_unicode(*make)) != std::string::npos)
        return model;
    return *make + " " + *model;
}

// Fills only the capture members of `facts`. The column indexes below follow the select list of
// kFactsSql, so the two must change together.
void facts_read_capture(db::Connection& conn, std::string_view lr_id,
                        metadata_sync::PhotoFacts& facts) {
    auto row = conn.execute(kFactsSql, {std::string(lr_id)});
    // Zero rows become an error here, so an unknown photo and a failed query share the one log
    // line and early return below.
    if (row && row->row_count() == 0)
        row = std::unexpected(Error{Errc::not_found, "no such photo"});
    if (!row) {
        // A string_view need not end in a null byte, so the id is printed with an explicit length.
        std::fprintf(stderr, "[wrenlo] sync facts %.*s: matériel/lieu illisibles (%s)\n",
                     static_cast<int>(lr_id.size()), lr_id.data(), row.error().message.c_str());
        return;
    }
    facts.camera = facts_non_empty(
        facts_camera(facts_non_empty(row->get_text(0, 0)), facts_non_empty(row->get_text(0, 1))));
    facts.lens = facts_non_empty(row->get_text(0, 2));
    if (auto mm = row->get_double(0, 3))
        facts.focal_length = facts_non_empty(image_source::format_focal_mm(*mm));
    // Keeps the day only: in "2024-05-01 08:30:00" the first space is at index 10, which leaves
    // "2024-05-01". Text with neither a "T" nor a space is kept whole, because substr accepts npos
    // as its length.
    if (auto captured = facts_non_empty(row->get_text(0, 4)))
        facts.date = captured->substr(0, captured->find_first_of("T "));
    // The query has already put the city in place of a value such as "48.85, 2.35" or "Unnamed
    // Road". If there is no city either, the column is null and the location stays absent.
    facts.location = facts_non_empty(row->get_text(0, 5));
}

// Rows come in detection id order, which becomes the order of the photo's subjects. The nested
// COALESCE ends in '[]', so a detection with no candidate list at all is still returned.
std::vector<ValidatedDetection> facts_read_validated(db::Connection& conn, std::string_view lr_id) {
    std::vector<ValidatedDetection> out;
    auto rows = conn.execute(
        "SELECT d.validated_species, COALESCE(NULLIF(d.candidates_geo, '[]'), d.candidates, '[]'), "
        "NULLIF(d.validated_form, '') FROM detections d JOIN images i ON i.id = d.image_id "
        "WHERE i.lr_id = ? AND d.state = 'validated' AND d.validated_species IS NOT NULL "
        "AND d.validated_species <> '' ORDER BY d.id",
        {std::string(lr_id)});
    // A failed query looks the same to the caller as a photo without validated detections.
    if (!rows) return out;
    for (std::size_t r = 0; r < rows->row_count(); ++r) {
        auto species = rows->get_text(r, 0);
        auto candidates = rows->get_text(r, 1);
        if (!species || !candidates) continue;
        out.push_back({std::move(*species), std::move(*candidates), rows->get_text(r, 2)});
    }
    return out;
}

// Builds the language list from the cascade in `lang_spec`, then appends the codes of the
// "name_languages" setting. Any other kind of specification gives an empty list, and the setting
// is then not read.
std::vector<std::string> facts_languages(db::Connection& conn, std::string_view lang_spec) {
    const auto lang = keywords::KeywordLang::parse(lang_spec);
    if (lang.kind != keywords::KeywordLang::Kind::Cascade) return {};
    std::vector<std::string> languages = lang.cascade();
    const std::string extra = database_migrations::get_setting(conn, "name_languages", "");
    for (std::string_view code : common::split_trimmed(extra, ",")) {
        // The test runs against the growing list, so a code repeated within the setting is dropped
        // too. With a cascade of "fr", "en" and a setting of "EN, de", the result is "fr", "en",
        // "de": the first spelling wins.
        const bool known =
            std::any_of(languages.begin(), languages.end(), [&](const std::string& have) {
                return common::equals_ascii_nocase(have, code);
            });
        if (!known) languages.emplace_back(code);
    }
    return languages;
}

// A missing key, a value that is not a string and an empty string all give nullopt, so callers
// need no type checks of their own.
std::optional<std::string> facts_json_text(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string() || it->get_ref<const std::string&>().empty())
        return std::nullopt;
    return it->get<std::string>();
}

// An item that is not an object gives an empty subject instead of being dropped;
// sync_facts_from_json still appends it, so subjects keep the positions they had in the array.
metadata_sync::Subject facts_subject_from_json(const nlohmann::json& item) {
    metadata_sync::Subject subject;
    if (!item.is_object()) return subject;
    subject.taxon_id = facts_json_text(item, "taxonId");
    subject.common_name = facts_json_text(item, "commonName");
    subject.scientific_name = facts_json_text(item, "scientificName");
    subject.genus = facts_json_text(item, "genus");
    subject.family = facts_json_text(item, "family");
    subject.order = facts_json_text(item, "order");
    subject.class_name = facts_json_text(item, "class");
    // Entries that are not strings, or are blank after trimming, are skipped one by one; the rest
    // of the list is kept.
    if (auto synonyms = item.find("synonyms"); synonyms != item.end() && synonyms->is_array()) {
        for (const auto& name : *synonyms) {
            if (!name.is_string()) continue;
            const std::string_view trimmed =
                common::trim_unicode(name.get_ref<const std::string&>());
            if (!trimmed.empty()) subject.synonyms.emplace_back(trimmed);
        }
    }
    if (auto alt = item.find("altCommon"); alt != item.end() && alt->is_object()) {
        // Language codes are lower-cased to serve as keys, so "FR" and "fr" fill the same entry
        // and the one iterated later overwrites the other.
        for (const auto& [code, name] : alt->items()) {
            if (!name.is_string()) continue;
            const std::string_view trimmed =
                common::trim_unicode(name.get_ref<const std::string&>());
            if (!trimmed.empty())
                subject.alt_common[common::lower_unicode(code)] = std::string(trimmed);
        }
    }
    return subject;
}

} // namespace

// The steps are independent: a failed capture read returns early from its helper, but the
// alternative languages set before it and the detections read after it are kept.
FactsFromDb sync_facts_db_part(db::Connection& conn, std::string_view lr_id,
                               std::string_view lang_spec) {
    FactsFromDb out;
    out.facts.alt_languages = metadata_sync::parse_alt_languages(
        database_migrations::get_setting(conn, "sync.alt_languages", ""));
    facts_read_capture(conn, lr_id, out.facts);
    out.validated = facts_read_validated(conn, lr_id);
    out.languages = facts_languages(conn, lang_spec);
    if (!out.validated.empty()) {
        // If this read fails, name_choices stays empty and the subjects are built without chosen
        // names.
        if (auto choices = database_migrations::species_name_choices_all(conn))
            out.name_choices = std::move(*choices);
    }
    return out;
}

namespace {

/// The parts of a detection's validated form. Without a taxonomy the form still names the
/// subject by its normalised trinomial, only without a common name.
std::optional<keywords::FormParts> validated_form_parts(const ValidatedDetection& detection,
                                                        const taxonomy::TaxonomyDb* tax,
                                                        const std::string& spec) {
    // The query has already turned an empty stored form into null, so nullopt here means that the
    // detection names the species itself.
    if (!detection.form) return std::nullopt;
    if (tax != nullptr)
        return keywords::form_parts_for(nullptr, *detection.form, detection.species, tax, spec);
    const std::string_view trinomial = common::trim_unicode(*detection.form);
    // A form made of whitespace passes the query's empty-string test, so it is caught here after
    // trimming.
    if (trinomial.empty()) return std::nullopt;
    return keywords::FormParts{taxonomy::normalize_scientific(trinomial), std::nullopt};
}

} // namespace

// Takes `part` by value so that its facts can be moved out; the detections, languages and name
// choices are separate members and stay usable after that move.
metadata_sync::PhotoFacts sync_facts_taxonomy_part(const ServerState& state, FactsFromDb part,
                                                   std::string_view lang_spec) {
    metadata_sync::PhotoFacts facts = std::move(part.facts);
    AppState* app = state.app();
    // Without detections or app state the taxonomy mutex is never taken, and the capture facts go
    // back unchanged.
    if (part.validated.empty() || app == nullptr) return facts;
    const std::string spec(lang_spec);
    // Parsed before the lock because it needs no taxonomy. Without a name code no chosen name is
    // looked up, and `chosen` stays empty for every detection.
    const auto name_code = keywords::KeywordLang::parse(spec).name_code();
    // Held until the function returns, because `tax` points into app->taxonomy and is used by
    // every step below.
    std::lock_guard lock(app->taxonomy_mutex);
    // A null `tax` is a supported case: subjects are still built from the detections, and only the
    // alternative names are left out.
    const taxonomy::TaxonomyDb* tax = app->taxonomy ? &*app->taxonomy : nullptr;
    std::vector<std::optional<keywords::FormParts>> forms;
    for (const ValidatedDetection& detection : part.validated) {
        std::optional<std::string> chosen;
        if (name_code)
            chosen =
                chosen_name_from_choices(tax, detection.species, *name_code, part.name_choices);
        facts.subjects.push_back(keywords::subject_for_species(
            detection.candidates, detection.species, tax, spec, chosen, part.languages));
        // One entry is pushed per detection, nullopt included, so that forms[i] belongs to
        // facts.subjects[i]. This relies on the database part having left `subjects` empty;
        // skipping entries here would put forms on the wrong subjects.
        forms.push_back(validated_form_parts(detection, tax, spec));
    }
    // Runs before the forms are applied, so the subjects still carry the taxon id and scientific
    // name that subject_for_species gave them. Moving it below the loop would hand it trinomials
    // instead.
    if (tax != nullptr) alt_common_names(*tax, facts, part.name_choices);
    for (std::size_t i = 0; i < forms.size(); ++i) {
        if (!forms[i]) continue;
        auto& subject = facts.subjects[i];
        // The id and the scientific name both become the trinomial, for example "Corvus corone
        // cornix" for a validated "Corvus corone". Genus, family and the other ranks stay as built
        // for the species.
        subject.taxon_id = forms[i]->trinomial;
        subject.scientific_name = forms[i]->trinomial;
        // A form without a name of its own keeps the species' common name.
        if (forms[i]->leaf) subject.common_name = forms[i]->leaf;
    }
    return facts;
}

// Leaves alt_languages unset, since the page does not supply it here; handle_sync_preview fills it
// from the stored setting afterwards.
metadata_sync::PhotoFacts sync_facts_from_json(const nlohmann::json& value) {
    metadata_sync::PhotoFacts facts;
    if (!value.is_object()) return facts;
    if (auto subjects = value.find("subjects"); subjects != value.end() && subjects->is_array()) {
        for (const auto& item : *subjects)
            facts.subjects.push_back(facts_subject_from_json(item));
    }
    facts.date = facts_json_text(value, "date");
    facts.camera = facts_json_text(value, "camera");
    facts.lens = facts_json_text(value, "lens");
    facts.focal_length = facts_json_text(value, "focalLength");
    facts.location = facts_json_text(value, "location");
    return facts;
}

} // namespace server
