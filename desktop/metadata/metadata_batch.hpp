// The metadata batch: re-reads camera facts, cull signals and positions of a folder source's
// stored photos without decoding pixels and writes them in chunks of 1000.
#pragma once

#include "core/image_source/metadata.hpp"
#include "core/lrcat/scope.hpp"
#include "core/source/source_kind.hpp"

#include <cstdint>
#include <functional>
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

/// Test seam: called as one photo's file is read, on the reader's thread.
inline std::function<void(const MetaWorkItem&)> metadata_read_for_tests;

/// Runs the whole batch on the calling thread (the dispatcher's "metadata" runner). Only
/// `folder` catalogs are read; any other kind halts with "not_a_local_source".
void run_metadata_batch(const ServerState& state, std::string_view catalog,
                        source::SourceKind kind, const lrcat::LrSelection& selection);

/// What the batch read of its photos.
struct SourceMetaRead {
    std::unordered_map<std::string, image_source::PhotoMeta> meta;
    /// Photos whose read threw (each recorded with `catalog`'s skipped photos).
    std::uint64_t failed = 0;
};

/// Reads the items on max(1, scan_workers()) threads; unreadable files are left out silently,
/// a read that throws ends that photo's read alone and is counted.
SourceMetaRead read_source_metadata(const ServerState& state, std::string_view catalog,
                                    const std::vector<MetaWorkItem>& items);

/// The batch's finishing step: CHECKPOINT, progress reset, final status when the batch is still
/// `generation`'s, then a data-changed event and the next queued job.
void finish_metadata_batch(std::uint64_t generation, const ServerState& state);

} // namespace server
