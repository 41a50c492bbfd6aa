// The two administration actions on the encoder's accelerator state (reset, pin to the CPU), as
// plain functions of the data folder; the HTTP layer maps them to POST "/admin/reset-gpu-accel"
// and POST "/admin/pin-cpu-encoder".
//   reset -> 200 {"cleared": bool, "message": "...", "ok": true, "restartRequired": true}
//   pin   -> 200 {"message": "...", "ok": true, "restartRequired": true}
//   both  -> 500 {"error": "cannot resolve data dir"}; pin -> 500 {"error": "cannot write the
//            lock: <io error>"}
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace bioclip {

/// A status and its JSON body.
struct AdminResponse {
    int status = 200;
    std::string body;
};

/// The data folder of a database file path (its parent), or nothing.
std::optional<std::filesystem::path> data_dir_of(const std::optional<std::filesystem::path> &db);

/// Removes the sentinel, lock, notice, encoder record and detector record (errors ignored);
/// "cleared" tells whether the lock was removed. 500 only without a data folder.
AdminResponse reset_gpu_accel(const std::optional<std::filesystem::path> &database_path);

/// Writes the CPU lock, removes the sentinel and the encoder record, marks the notice seen. 500
/// without a data folder or when the lock cannot be written (nothing else is then changed).
AdminResponse pin_cpu_encoder(const std::optional<std::filesystem::path> &database_path);

} // namespace bioclip
