// Chosen common names: read for one species, or looked up in choices loaded beforehand.
#include "desktop/keywords/name_choice.hpp"

#include "core/common/text.hpp"
#include "core/taxonomy/taxonomy_db.hpp"
#include "desktop/keywords/name_cascade.hpp"

namespace server {

std::optional<std::string> chosen_name_for_label_on(const ServerState&,
                                                    const taxonomy::TaxonomyDb* tax,
                                                    std::string_view label,
                                                    std::string_view lang_code,
                                                    db::Connection& conn) {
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

std::optional<std::string> chosen_name_from_choices(const taxonomy::TaxonomyDb* tax,
                                                    std::string_view label,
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

} // namespace server
