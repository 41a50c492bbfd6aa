// The metadata batch: re-reads camera facts, cull signals and positions of a folder source's
// stored photos without decoding pixels and writes them in chunks of 1000.
#pragma once

#include "core/image_source/metadata.hpp"
#include "core/lrcat/scope.hpp"
#include "core/source/source_kind.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace server {

class ServerState;

/// One stored photo to read again.
struct MetaWorkItem {
    std::string lr_id;
    std::string path;
};

/// Runs the whole batch on the calling thread (the dispatcher's "metadata" runner). Only
/// `folder` catalogs are read; any other kind halts with "not_a_local_source".
void run_metadata_batch(const ServerState& state, std::string_view catalog,
                        source::SourceKind kind, const lrcat::LrSelection& selection);

/// Reads the items on max(1, scan_workers()) threads; unreadable files are left out silently.
std::unordered_map<std::string, image_source::PhotoMeta>
read_source_metadata(const std::vector<MetaWorkItem>& items);

/// The batch's finishing step: CHECKPOINT, progress reset, final status when the batch is still
/// `generation`'s, then a data-changed event and the next queued job.
void finish_metadata_batch(std::uint64_t generation, const ServerState& state);

} // namespace server
