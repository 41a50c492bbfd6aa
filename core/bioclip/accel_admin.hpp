// The two administration actions on the encoder's accelerator state (reset, pin to the CPU), as
// plain functions of the data folder; desktop/models maps them to HTTP.
#pragma once

#include "core/common/result.hpp"

#include <filesystem>
#include <optional>

namespace bioclip {

/// The data folder of a database file path (its parent), or nothing.
std::optional<std::filesystem::path> data_dir_of(const std::optional<std::filesystem::path>& db);

/// Removes the sentinel, lock, notice, encoder record and detector record of `data_dir` (errors
/// ignored). Returns whether the lock was removed. Never fails.
bool reset_gpu_accel(const std::filesystem::path& data_dir);

/// Writes the CPU lock, removes the sentinel and the encoder record, marks the notice seen.
/// Fails (Errc::io, "cannot write the lock: <io error>") when the lock cannot be written;
/// nothing else is then changed.
Result<void> pin_cpu_encoder(const std::filesystem::path& data_dir);

} // namespace bioclip
