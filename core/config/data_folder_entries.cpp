// The program's own data-folder entries.
#include "core/config/data_folder_entries.hpp"

#include <array>

namespace config {

bool program_data_entry(std::string_view name) {
    static constexpr std::array<std::string_view, 8> exact{
        "thumbnails",
        "backups",
        "analysis_diag",
        ".wrenlo-index-repair",
        "detector-ep.json",
        "bioclip-accel-disabled.lock",
        "bioclip-accel.attempt",
        ".wrenlo-write-probe",
    };
    for (std::string_view known : exact)
        if (name == known) return true;
    // The database and the taxonomy with every companion: log, staged and previous restores,
    // logs set aside, temporary copies.
    for (std::string_view base :
         {std::string_view("wrenlo.duckdb"), std::string_view("taxonomy.duckdb")})
        if (name == base || (name.starts_with(base) && name[base.size()] == '.')) return true;
    return name.starts_with(".wrenlo-write-test-");
}

} // namespace config
