// The scan of a folder source, from the reconciliation of its exclusions to its finish: probe,
// walk, plan, moves, retirements, refreshes, take-over of loose files, then the parallel ingest
// of the new files under one "folder_scan" session and the summary row.
#pragma once

#include "core/source/source_kind.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace server {

class ServerState;

/// Runs one folder-scan job on the calling thread (a blocking worker): takes a new batch
/// generation, owns `BatchState` while it carries that generation, reports in `ScanProgress`.
/// A refusal (unusable source, unreadable root, implausible plan, unreadable stored photos)
/// pauses the batch with the reason in `halted` and applies nothing. Gives nothing.
void run_source_scan(const ServerState& state, const std::string& catalog, const std::string& root,
                     bool full, const std::vector<std::string>& scope);

/// Whether POST /source/scan treats the source as offline: an Apple source whose sample is not
/// online, a folder source whose root does not answer within 150 ms (cached verdict). Every
/// other kind, and a folder without a root, is online.
bool source_scan_offline(const ServerState& state, source::SourceKind kind,
                         std::string_view catalog, const std::optional<std::string>& root);

/// Writes the source's `folder_scan_summary` row (inserted or replaced, `scanned_at` now, the
/// `updated` column untouched); an error is ignored.
void upsert_folder_scan_summary(const ServerState& state, std::string_view catalog,
                                std::uint64_t ingested, std::uint64_t moved, std::uint64_t retired,
                                std::uint64_t unchanged, std::uint64_t photos,
                                std::uint64_t walk_ms, std::uint64_t diff_ms,
                                std::uint64_t ingest_ms);

/// Stores the number of photos that the last scan re-analysed; an error is ignored.
void set_folder_scan_updated(const ServerState& state, std::string_view catalog,
                             std::uint64_t updated);

/// Runs `hook` once the scan has planned and before it applies the plan (test builds use it to
/// take a disk away mid-scan); an empty hook removes it.
void set_after_plan_hook(std::function<void()> hook);

} // namespace server
