// POST "/admin/reset" (empties the analysis tables and the in-memory state pointing at them) and
// POST "/debug/factory-reset" (back to a first start, then the process ends).
#pragma once

#include "core/common/result.hpp"
#include "desktop/server/request.hpp"

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <functional>

namespace db {
class Connection;
}

namespace server {

class ServerState;

/// POST "/admin/reset": clears the hi-res store, the plug-in's reported keywords, fields and
/// selection and the identify session's key, then, under the writer, empties the nine analysis
/// tables (the unreferenced ones with the pending-reset marker in one transaction, then photos,
/// then sessions with the marker's removal) and journals "reset". 500 {"error": "the reset is
/// incomplete…"} when a delete fails: a failure among the unreferenced tables empties none of
/// them; a later one leaves the marker for the next reset or start; the in-memory clears stay.
Result<Response> handle_admin_reset(ServerState& state, const Request& request);

/// At start, before anything reads photos: when an admin reset stopped half-way (its marker
/// stands), empties the nine tables again, removes the marker and journals "reset". True when
/// it finished one; the failing statement's error otherwise, the marker left for the next try.
Result<bool> finish_pending_admin_reset(db::Connection& conn);

/// POST "/debug/factory-reset": 400 "confirm_required" unless "confirm" is exactly "RESET";
/// else `factory_reset` over the real folders, the re-gating tracking reset, and the process
/// ended 0.4 s after the answer through `factory_reset_exit`.
Result<Response> handle_factory_reset(ServerState& state, const Request& request);

/// The places a factory reset clears.
struct FactoryResetPlaces {
    std::filesystem::path data_dir;
    std::filesystem::path models_dir;
    std::filesystem::path config_file;
    std::filesystem::path last_known_file;
    std::filesystem::path first_run_marker;
};

/// Deletes the program's entries of the data folder, the models folder (unless `keep_models`),
/// the configuration file and the last-folder record, and writes the first-run marker (unless
/// `keep_models`). Never fails: the answer's "removed" and "failed" say what happened, "ok" is
/// true when nothing failed; missing paths are not reported.
nlohmann::json factory_reset(const FactoryResetPlaces& places, bool keep_models);

/// What ends the process after a factory reset; `std::_Exit(0)` unless replaced (tests).
std::function<void()>& factory_reset_exit();

} // namespace server
