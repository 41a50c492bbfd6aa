// The entries that the program itself creates in a data folder: the one list that tells them
// apart from the user's own files there.
#pragma once

#include <string_view>

namespace config {

/// Whether a data-folder entry of this name is one the program makes: the database and its
/// companion files, the taxonomy, the thumbnails, backups and dump folders, the repair and
/// accelerator markers, the accelerator verdict and the write probes. Anything else belongs to
/// the user.
bool program_data_entry(std::string_view name);

} // namespace config
