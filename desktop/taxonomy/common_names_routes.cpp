// GET and POST "/taxonomy/common-names". The read connection is taken before the taxonomy lock
// (the order of every handler that meets both), and kept for the choices read under it.
#include "desktop/taxonomy/common_names_routes.hpp"

#include "core/species_current/species_current.hpp"
#include "core/taxonomy/taxonomy_db.hpp"
#include "desktop/keywords/name_cascade.hpp"
#include "desktop/keywords/name_choice.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/console.hpp"
#include "desktop/server/request_readers.hpp"
#include "desktop/taxonomy/common_names.hpp"
#include "desktop/taxonomy/taxonomy_answer.hpp"

#include <nlohmann/json.hpp>

#include <mutex>

namespace server {
namespace {

using json = nlohmann::json;
using NameMap = std::map<std::string, std::string>;

// Answers both forms of the common names request: each handler reduces its input to one
// `CommonNamesAsk`, and `common_names_answer` builds the reply under the taxonomy lock. The names
// are laid down in layers, a later one replacing an earlier: the taxonomy's names, the user's
// species choices, then, for POST only, the regional form names and the user's form choices. The
// order of these calls therefore decides which name is shown.
struct CommonNamesAsk {
    std::vector<std::string> names;
    std::vector<std::string> cascade;
    bool strict = false;
    bool forms = false;
};

// Regional forms among the names: their names (English ones into "index" where they differ),
// then the user's form choices over them.
void add_form_names(db::Connection& conn, const taxonomy::TaxonomyDb& tax,
                    const CommonNamesAsk& ask, NameMap& names, json& index,
                    std::vector<std::string>& nameless) {
    if (auto forms = tax.form_names_for(ask.names, ask.cascade)) {
        const NameMap english = tax.form_names_for(ask.names, {"en"}).value_or(NameMap{});
        for (const auto& [trinomial, form_name] : *forms) {
            // `nameless` was worked out before the form names were known, so a form that gets a
            // name here has to leave it.
            std::erase(nameless, trinomial);
            auto en = english.find(trinomial);
            // An English name equal to the one shown, or to the trinomial itself, adds nothing to
            // the index. With a German name shown, a differing English one is stored; with the
            // English one shown, none is.
            if (en != english.end() && en->second != form_name && en->second != trinomial)
                index[trinomial] = en->second;
            names[trinomial] = form_name;
        }
    }
    // Runs even when the form lookup above failed, and comes last so that a choice replaces the
    // form's name.
    for (const auto& [trinomial, choice] :
         form_choices_on(conn, ask.names, choice_cascade(tax, ask.cascade)))
        names[trinomial] = choice.second;
}

Response common_names_answer(ServerState& state, const CommonNamesAsk& ask) {
    AppState* app = state.app();
    if (app == nullptr)
        return taxonomy_json({{"error", kTaxonomyNotLoaded}, {"names", json::object()}});
    auto conn = app->db.read_pool.lock();
    std::lock_guard lock(app->taxonomy_mutex);
    if (!app->taxonomy)
        return taxonomy_json({{"error", kTaxonomyNotLoaded}, {"names", json::object()}});
    // `tax` refers to the object held by the app state, so each read through it stays within the
    // scope of `lock`.
    const taxonomy::TaxonomyDb& tax = *app->taxonomy;

    auto found = ask.strict ? tax.common_names_chain(ask.names, ask.cascade)
                            : tax.common_names_cascade(ask.names, ask.cascade);
    // Only this lookup turns a failure into an error answer. The ones below fall back to an empty
    // or unchanged result, so the names already found are still sent.
    if (!found)
        return taxonomy_error(
            500, logged_failure("the common names could not be read", found.error().message));
    NameMap names = std::move(*found);
    apply_name_choices(*conn, tax, ask.names, ask.cascade, names);

    json index = json::object();
    if (auto catalogue = tax.index_common_names(ask.names))
        for (const auto& [name, common] : *catalogue)
            index[name] = common;
    // Takes the map with the species choices already in it, so it must follow
    // `apply_name_choices`.
    std::vector<std::string> nameless =
        tax.nameless(ask.names, names).value_or(std::vector<std::string>{});
    if (ask.forms) add_form_names(*conn, tax, ask, names, index, nameless);

    // Names without other names get no entry, so a missing key here means there are none.
    json former = json::object();
    for (const std::string& name : ask.names) {
        std::vector<std::string> others = species_current::other_names(name);
        if (!others.empty()) former[name] = std::move(others);
    }
    json answer = {{"former", std::move(former)},
                   {"index", std::move(index)},
                   {"names", names},
                   {"nameless", nameless},
                   {"scientific", renamed_map(tax, ask.names)}};
    return taxonomy_json(answer);
}

} // namespace

Result<Response> handle_taxonomy_common_names(ServerState& state, const Request& request) {
    QueryFields query = QueryFields::parse(request.query);
    std::optional<std::string> names = query.text("names");
    std::optional<std::string> lang = query.text("lang");
    std::optional<std::string> langs = query.text("langs");
    std::optional<std::string> strict = query.text("strict");
    if (auto read = query.finish(); !read) return read.error().response();
    CommonNamesAsk ask;
    ask.names = parse_names_param(names);
    ask.cascade = cascade_from(std::move(langs), std::move(lang));
    // Only the exact text "1" turns this on; a missing field or "true" leaves it off. `forms`
    // keeps its default, so GET adds no regional forms.
    ask.strict = strict == "1";
    return common_names_answer(state, ask);
}

Result<Response> handle_taxonomy_common_names_post(ServerState& state, const Request& request) {
    Read<json> body = read_json_body(request);
    if (!body) return body.error().response();
    JsonFields fields(*body);
    CommonNamesAsk ask;
    ask.names = fields.required_text_list("names");
    std::optional<std::string> lang = fields.text("lang");
    std::optional<std::vector<std::string>> langs = fields.text_list("langs");
    ask.strict = fields.boolean("strict").value_or(false);
    if (auto read = fields.finish(); !read) return read.error().response();
    // A non-empty `langs` wins over `lang`, and "en" stands in when neither is given: an empty
    // `langs` with `lang` "de" gives the single code de. This comes after `finish`, so a body that
    // failed to read never gets this far.
    ask.cascade = langs && !langs->empty()
                      ? std::move(*langs)
                      : std::vector<std::string>{lang ? std::move(*lang) : "en"};
    ask.forms = true;
    return common_names_answer(state, ask);
}

} // namespace server
