// The asset table built into the program from the front-end folder at build time.
#pragma once

#include "desktop/app_assets/asset_table.hpp"

namespace app_assets {

/// The program's own table. Defined by the source that the build generates for the `wrenlo`
/// executable only, so libraries and tests never carry the front-end. Never fails.
const AssetTable& embedded_table();

} // namespace app_assets
