// The user's species name choices over the taxonomy's names, and former-to-current names.
#include "desktop/taxonomy/common_names.hpp"

#include "core/database/name_choices.hpp"
#include "core/taxonomy/taxonomy_db.hpp"
#include "desktop/keywords/name_cascade.hpp"

#include <nlohmann/json.hpp>

namespace server {

// Looks names up in the taxonomy to find either their current form or the user's chosen name.
// `apply_name_choices` goes from names to node ids, reads the choices for all the ids together,
// and writes to the caller's map only in its last loop, so each early return leaves that map as it
// was.
nlohmann::json renamed_map(const taxonomy::TaxonomyDb& tax, const std::vector<std::string>& names) {
    nlohmann::json out = nlohmann::json::object();
    auto nodes = tax.current_nodes(names);
    if (!nodes) return out;
    for (const auto& [name, node] : *nodes)
        if (node.via_synonym) out[name] = node.name;
    return out;
}

void apply_name_choices(db::Connection& conn, const taxonomy::TaxonomyDb& tax,
                        const std::vector<std::string>& names,
                        const std::vector<std::string>& cascade,
                        std::map<std::string, std::string>& names_map) {
    auto ids = tax.node_ids_for(names);
    if (!ids || ids->empty()) return;
    std::vector<std::int64_t> node_ids;
    node_ids.reserve(ids->size());
    for (const auto& [name, id] : *ids)
        node_ids.push_back(id);
    auto choices = database_migrations::species_name_choices(conn, node_ids);
    if (!choices || choices->empty()) return;
    const std::vector<std::string> expanded = choice_cascade(tax, cascade);
    for (const auto& [name, id] : *ids) {
        // The order of the codes decides: with de before en and a choice in both, the de one is
        // written and the search stops. Without a hit the name keeps whatever entry it had.
        for (const std::string& code : expanded) {
            auto chosen = choices->find({id, code});
            if (chosen == choices->end()) continue;
            names_map[name] = chosen->second;
            break;
        }
    }
}

} // namespace server
