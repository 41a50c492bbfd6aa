// The name-choice routes. The taxonomy mutex is released before a read connection or the writer
// is taken, so these routes never hold both.
#include "desktop/taxonomy/name_choice_routes.hpp"

#include "core/common/text.hpp"
#include "core/database/name_choices.hpp"
#include "core/taxonomy/taxonomy_db.hpp"
#include "desktop/keywords/name_cascade.hpp"
#include "desktop/keywords/name_choice.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/console.hpp"
#include "desktop/server/request_readers.hpp"
#include "desktop/taxonomy/taxonomy_answer.hpp"

#include <nlohmann/json.hpp>

#include <mutex>

namespace server {
namespace {

using json = nlohmann::json;

// The "count" of the options answer: groups of 3 and 2 names give 5. A name offered in two
// languages counts twice, and the scientific synonyms are not included.
std::size_t option_count(const taxonomy::NameGroups& groups) {
    std::size_t count = 0;
    for (const auto& group : groups.groups)
        count += group.items.size();
    return count;
}

// Whether the group of `language` offers exactly `name`.
bool offers(const taxonomy::NameGroups& groups, std::string_view language, std::string_view name) {
    for (const auto& group : groups.groups) {
        if (group.code != language) continue;
        for (const auto& option : group.items)
            if (option.name == name) return true;
    }
    return false;
}

// The first code of `expanded` with a choice of `node_id`: (code, name).
std::optional<std::pair<std::string, std::string>>
species_choice(const database_migrations::SpeciesChoices& choices, std::int64_t node_id,
               const std::vector<std::string>& expanded) {
    // The order of `expanded` decides, not the order in which choices were stored: with choices
    // for "en" and "fr" and the codes de, fr, en, the French one is returned.
    for (const std::string& code : expanded) {
        auto chosen = choices.find({node_id, code});
        if (chosen != choices.end()) return std::pair{code, chosen->second};
    }
    return std::nullopt;
}

// Reads the stored choices of several nodes at once, keyed by (node id, language code). A failed
// read gives an empty map, so callers answer as if nothing had been chosen. Call it after
// releasing the taxonomy mutex, since it waits for a read connection.
database_migrations::SpeciesChoices
read_species_choices(AppState& app, const std::vector<std::int64_t>& node_ids) {
    // No ids means no query, so no read connection is taken from the pool.
    if (node_ids.empty()) return {};
    auto conn = app.db.read_pool.lock();
    return database_migrations::species_name_choices(*conn, node_ids)
        .value_or(database_migrations::SpeciesChoices{});
}

// Builds the part of the answer that species and regional forms share; the caller adds "nodeId"
// and, for a form, "form". `chosen` is a (language code, name) pair, and without one both members
// are sent as null, not left out.
json options_body(const taxonomy::NameGroups& groups,
                  const std::optional<std::pair<std::string, std::string>>& chosen) {
    json body = {{"groups", groups.groups},
                 {"scientific", groups.synonyms},
                 {"resolved", groups.resolved ? json(*groups.resolved) : json(nullptr)},
                 {"chosen", chosen ? json(chosen->second) : json(nullptr)},
                 {"chosenLanguage", chosen ? json(chosen->first) : json(nullptr)},
                 {"count", option_count(groups)}};
    return body;
}

// A non-empty `langs` wins over `lang`, and "en" stands in when neither is given. An empty list
// counts as absent: "langs": [] with "lang": "fr" gives the cascade fr.
std::vector<std::string> body_cascade(std::optional<std::vector<std::string>> langs,
                                      std::optional<std::string> lang) {
    if (langs && !langs->empty()) return std::move(*langs);
    return {lang ? std::move(*lang) : std::string("en")};
}

} // namespace

// A name that is a regional form known to the taxonomy is answered first, even when an id was sent
// too. Otherwise the species is found by `nodeId`, then `catalogId`, then `name`.
Result<Response> handle_taxonomy_name_options(ServerState& state, const Request& request) {
    QueryFields query = QueryFields::parse(request.query);
    const std::optional<std::int64_t> catalog_id = query.int64("catalogId");
    const std::optional<std::int64_t> node_param = query.int64("nodeId");
    const std::optional<std::string> name = query.text("name");
    std::optional<std::string> langs = query.text("langs");
    std::optional<std::string> lang = query.text("lang");
    if (auto read = query.finish(); !read) return read.error().response();
    const std::vector<std::string> cascade = cascade_from(std::move(langs), std::move(lang));

    AppState* app = state.app();
    if (app == nullptr) return taxonomy_error(200, kTaxonomyNotLoaded);
    // A unique_lock, because it has to be released partway, before the user's choices are read.
    // `tax` refers to the object this mutex guards, so it must not be used after `unlock`.
    std::unique_lock lock(app->taxonomy_mutex);
    if (!app->taxonomy) return taxonomy_error(200, kTaxonomyNotLoaded);
    const taxonomy::TaxonomyDb& tax = *app->taxonomy;

    // A regional form first; a form the taxonomy does not know is asked for as a species.
    if (name) {
        const std::string trimmed(common::trim_unicode(*name));
        if (is_trinomial_label(trimmed)) {
            auto groups = tax.form_name_groups(trimmed, cascade);
            // The outer test is for a failed query, the inner one for a form the taxonomy does not
            // have. Either way the request goes on to the species lookup.
            if (groups && *groups) {
                // Expanding the cascade needs the taxonomy, so it comes before the unlock; reading
                // the choices comes after it.
                const std::vector<std::string> expanded = choice_cascade(tax, cascade);
                lock.unlock();
                const FormChoiceMap chosen = form_choices(state, {trimmed}, expanded);
                auto found = chosen.find(trimmed);
                json body = options_body(
                    **groups, found != chosen.end() ? std::optional(found->second) : std::nullopt);
                // The trimmed label is sent back, the same text under which the choice was looked
                // up.
                body["form"] = trimmed;
                body["nodeId"] = nullptr;
                return taxonomy_json(body);
            }
        }
    }

    std::optional<std::int64_t> node_id = node_param;
    // One identifier is tried, not each in turn: a `catalogId` that finds nothing ends in 404 even
    // when `name` was sent as well.
    if (!node_id && catalog_id) {
        // `value_or` folds a failed query into "no node", so it is answered with 404, not 500.
        node_id = tax.node_id_for_catalog(*catalog_id).value_or(std::nullopt);
    } else if (!node_id && name) {
        if (auto ids = tax.node_ids_for({*name}); ids && ids->contains(*name))
            node_id = ids->at(*name);
    }
    if (!node_id) return taxonomy_error(404, "species not found");
    auto groups = tax.name_groups(*node_id, cascade);
    if (!groups)
        return taxonomy_error(
            500, logged_failure("the names could not be read", groups.error().message));
    const std::vector<std::string> expanded = choice_cascade(tax, cascade);
    // Last use of the taxonomy is above; from here the route needs just the database.
    lock.unlock();

    const auto choices = read_species_choices(*app, {*node_id});
    json body = options_body(*groups, species_choice(choices, *node_id, expanded));
    body["nodeId"] = *node_id;
    return taxonomy_json(body);
}

// Works in two phases. With the taxonomy mutex held it resolves names and catalogue ids to nodes,
// counts their names and expands the cascade; after the unlock it reads the choices and builds the
// answer.
Result<Response> handle_taxonomy_name_counts(ServerState& state, const Request& request) {
    Read<json> raw = read_json_body(request);
    if (!raw) return raw.error().response();
    JsonFields fields(*raw);
    const std::optional<std::vector<std::string>> names = fields.text_list("names");
    const std::optional<std::vector<std::int64_t>> catalog_ids = fields.int64_list("catalogIds");
    std::optional<std::vector<std::string>> langs = fields.text_list("langs");
    std::optional<std::string> lang = fields.text("lang");
    if (auto read = fields.finish(); !read) return read.error().response();
    const std::vector<std::string> cascade = body_cascade(std::move(langs), std::move(lang));

    const json not_loaded = {{"counts", json::object()}, {"error", kTaxonomyNotLoaded}};
    AppState* app = state.app();
    if (app == nullptr) return taxonomy_json(not_loaded);
    std::unique_lock lock(app->taxonomy_mutex);
    if (!app->taxonomy) return taxonomy_json(not_loaded);
    const taxonomy::TaxonomyDb& tax = *app->taxonomy;

    // (answer key, node id): the names the taxonomy knows, then the catalogue ids it finds.
    std::vector<std::pair<std::string, std::int64_t>> entries;
    // Walks the requested names, not the result map, so entries keep the request's order. Unknown
    // names get no entry, and a repeated name gives two entries that write the same answer key.
    if (names)
        if (auto ids = tax.node_ids_for(*names))
            for (const std::string& name : *names)
                if (auto id = ids->find(name); id != ids->end())
                    entries.emplace_back(name, id->second);
    // The answer key is the id as decimal text, 42 becoming "42", because JSON object keys are
    // texts. Ids that fail or find no node are skipped.
    if (catalog_ids)
        for (const std::int64_t catalog_id : *catalog_ids)
            if (auto id = tax.node_id_for_catalog(catalog_id); id && *id)
                entries.emplace_back(std::to_string(catalog_id), **id);
    std::vector<std::int64_t> node_ids;
    for (const auto& entry : entries)
        node_ids.push_back(entry.second);
    // A failed count leaves the map empty, which gives every entry a 0 below.
    const auto counts =
        tax.name_counts(node_ids, cascade).value_or(std::map<std::int64_t, std::uint64_t>{});
    std::map<std::string, std::int64_t> form_counts;
    // All the names are passed, not just those without a node. A failed query leaves `form_counts`
    // empty, so the forms are missing from the answer instead of showing 0.
    if (names) form_counts = tax.form_name_counts(*names, cascade).value_or(form_counts);
    const std::vector<std::string> expanded = choice_cascade(tax, cascade);
    lock.unlock();

    const auto choices = read_species_choices(*app, node_ids);
    json counts_out = json::object();
    json chosen_out = json::object();
    for (const auto& [key, node_id] : entries) {
        auto count = counts.find(node_id);
        // A resolved species gets a count even when the query returned none for it, so 0 means
        // known without names and a missing key means not found.
        counts_out[key] = count != counts.end() ? count->second : 0;
        if (auto chosen = species_choice(choices, node_id, expanded))
            chosen_out[key] = chosen->second;
    }
    std::vector<std::string> trinomials;
    for (const auto& [trinomial, count] : form_counts)
        trinomials.push_back(trinomial);
    const FormChoiceMap form_chosen = form_choices(state, trinomials, expanded);
    // Runs after the species loop, so when a name was found both as a species and as a form, the
    // form's count replaces the species' count.
    for (const auto& [trinomial, count] : form_counts) {
        counts_out[trinomial] = count;
        // The map's value is a (language code, name) pair; the answer carries just the name.
        if (auto chosen = form_chosen.find(trinomial); chosen != form_chosen.end())
            chosen_out[trinomial] = chosen->second.second;
    }
    return taxonomy_json({{"chosen", std::move(chosen_out)}, {"counts", std::move(counts_out)}});
}

// Normalises the input, checks a new name against the taxonomy, then writes. The taxonomy lock of
// the check ends with its own block, before the writer is locked.
Result<Response> handle_taxonomy_name_choice(ServerState& state, const Request& request) {
    Read<json> raw = read_json_body(request);
    if (!raw) return raw.error().response();
    JsonFields fields(*raw);
    const std::optional<std::int64_t> node_id = fields.int64("nodeId");
    const std::optional<std::string> form_field = fields.text("form");
    const std::string language_field = fields.required_text("language");
    const std::optional<std::string> name_field = fields.text("name");
    if (auto read = fields.finish(); !read) return read.error().response();

    // Stored in one spelling, " FR " becoming "fr", because the choices are later looked up by
    // exact code.
    const std::string language = common::lower_unicode(common::trim_unicode(language_field));
    if (language.empty()) return taxonomy_error(400, "language required");
    const std::string name =
        name_field ? std::string(common::trim_unicode(*name_field)) : std::string();
    // A name that is absent, empty or just spaces means "clear the choice".
    const bool setting = !name.empty();
    const std::string form =
        form_field ? std::string(common::trim_unicode(*form_field)) : std::string();
    // A form that is not blank takes precedence over `nodeId` when both are sent.
    const bool form_path = !form.empty();
    // Past this line a request without a form has a `nodeId`, which the later uses of `*node_id`
    // rely on.
    if (!form_path && !node_id) return taxonomy_error(400, "nodeId or form required");

    Result<AppState*> available = require_app(state);
    if (!available) return taxonomy_error(500, available.error().message);
    AppState* app = *available;
    // Clearing skips both checks, so a choice can be removed even when the taxonomy no longer
    // offers its name.
    if (setting && form_path) {
        // Starts as false, unlike the species branch: without a taxonomy, or when the query fails,
        // a form's name is refused with 400.
        bool offered = false;
        {
            std::lock_guard lock(app->taxonomy_mutex);
            if (app->taxonomy)
                if (auto groups = app->taxonomy->form_name_groups(form, {language});
                    groups && *groups)
                    offered = offers(**groups, language, name);
        }
        if (!offered)
            return taxonomy_error(400,
                                  "name is not one of this subspecies' names in that language");
    } else if (setting) {
        bool offered = true; // without a taxonomy the choice is stored unchecked
        {
            std::lock_guard lock(app->taxonomy_mutex);
            if (app->taxonomy) {
                auto groups = app->taxonomy->name_groups(*node_id, {language});
                // With a taxonomy loaded, a failed query counts as "not offered", so the name is
                // refused and not stored unchecked.
                offered = groups && offers(*groups, language, name);
            }
        }
        if (!offered)
            return taxonomy_error(400, "name is not one of this species' names in that language");
    }

    Result<void> written;
    {
        // The writer is held for this one statement and released before the failure is logged or
        // the answer built.
        auto writer = app->db.writer.lock();
        if (form_path)
            written = setting
                          ? database_migrations::set_form_name_choice(*writer, form, language, name)
                          : database_migrations::clear_form_name_choice(*writer, form, language);
        else
            written = setting ? database_migrations::set_species_name_choice(*writer, *node_id,
                                                                             language, name)
                              : database_migrations::clear_species_name_choice(*writer, *node_id,
                                                                               language);
    }
    if (!written)
        return taxonomy_error(
            500, logged_failure("the name choice could not be saved", written.error().message));
    // Sends back the normalised language and name, so the caller sees what was stored; a null name
    // confirms the clearing.
    json body = {
        {"ok", true}, {"language", language}, {"name", setting ? json(name) : json(nullptr)}};
    if (form_path)
        body["form"] = form;
    else
        body["nodeId"] = *node_id;
    return taxonomy_json(body);
}

Result<Response> handle_taxonomy_locales(ServerState& state, const Request&) {
    AppState* app = state.app();
    // Without a taxonomy the answer is an empty list with status 200 and no error member, unlike
    // the other routes here.
    if (app == nullptr) return taxonomy_json({{"locales", json::array()}});
    // Held to the end of the function, so the JSON is built from the locales while the taxonomy is
    // still locked. This route does not use the database, so there is no need to release it
    // earlier.
    std::lock_guard lock(app->taxonomy_mutex);
    if (!app->taxonomy) return taxonomy_json({{"locales", json::array()}});
    auto locales = app->taxonomy->locales();
    if (!locales)
        return taxonomy_error(
            500, logged_failure("the languages could not be read", locales.error().message));
    return taxonomy_json({{"locales", *locales}});
}

} // namespace server
