// Chosen common names: of one species read from the database, of a species in choices loaded
// beforehand, and of regional forms.
#include "desktop/keywords/name_choice.hpp"

#include "core/common/text.hpp"
#include "core/taxonomy/names.hpp"
#include "core/taxonomy/taxonomy_db.hpp"
#include "desktop/keywords/name_cascade.hpp"
#include "desktop/server/app_state.hpp"

namespace server {

std::optional<std::string>
chosen_name_for_label_on(const ServerState&, const taxonomy::TaxonomyDb* tax,
                         std::string_view label, std::string_view lang_code, db::Connection& conn) {
    return chosen_name_for_label_on(tax, label, lang_code, conn);
}

std::optional<std::string> chosen_name_for_label_on(const taxonomy::TaxonomyDb* tax,
                                                    std::string_view label,
                                                    std::string_view lang_code,
                                                    db::Connection& conn) {
    if (tax == nullptr) return std::nullopt;
    const std::string name(common::trim_unicode(label.substr(0, label.find('('))));
    if (name.empty()) return std::nullopt;
    auto ids = tax->node_ids_for({name});
    if (!ids) return std::nullopt;
    auto id = ids->find(name);
    if (id == ids->end()) return std::nullopt;
    auto choices = database_migrations::species_name_choices(conn, {id->second});
    if (!choices) return std::nullopt;
    return chosen_name_from_choices(tax, label, lang_code, *choices);
}

std::optional<std::string>
chosen_name_from_choices(const taxonomy::TaxonomyDb* tax, std::string_view label,
                         std::string_view lang_code,
                         const database_migrations::SpeciesChoices& choices) {
    // No choices at all is the common case: no taxonomy query for it.
    if (choices.empty() || tax == nullptr) return std::nullopt;
    const std::string name(common::trim_unicode(label.substr(0, label.find('('))));
    if (name.empty()) return std::nullopt;
    auto ids = tax->node_ids_for({name});
    if (!ids) return std::nullopt;
    auto id = ids->find(name);
    if (id == ids->end()) return std::nullopt;
    for (const std::string& code : choice_cascade(*tax, {std::string(lang_code)})) {
        auto chosen = choices.find({id->second, code});
        if (chosen != choices.end()) return chosen->second;
    }
    return std::nullopt;
}

bool is_trinomial_label(std::string_view label) {
    return taxonomy::split_whitespace(label).size() == 3;
}

namespace {

std::vector<std::string> trinomial_labels(const std::vector<std::string>& labels) {
    std::vector<std::string> kept;
    for (const std::string& label : labels)
        if (is_trinomial_label(label)) kept.push_back(label);
    return kept;
}

} // namespace

FormChoiceMap form_choices(const ServerState& state, const std::vector<std::string>& labels,
                           const std::vector<std::string>& cascade) {
    AppState* app = state.app();
    if (app == nullptr || trinomial_labels(labels).empty()) return {};
    auto conn = app->db.read_pool.lock();
    return form_choices_on(*conn, labels, cascade);
}

FormChoiceMap form_choices_on(db::Connection& conn, const std::vector<std::string>& labels,
                              const std::vector<std::string>& cascade) {
    const std::vector<std::string> kept = trinomial_labels(labels);
    if (kept.empty()) return {};
    auto choices = database_migrations::form_name_choices(conn, kept);
    if (!choices) return {};
    FormChoiceMap out;
    for (const std::string& label : kept) {
        const std::string key = common::lower_unicode(label);
        for (const std::string& code : cascade) {
            auto chosen = choices->find({key, code});
            if (chosen == choices->end()) continue;
            out[label] = {code, chosen->second};
            break;
        }
    }
    return out;
}

} // namespace server
