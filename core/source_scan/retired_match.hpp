// Photos a scan retired are kept aside for a while: a file that turns up again with the same
// path, size and time, or the same identity, size and time and no other birth time, is that
// photo come back.
#pragma once

#include "core/source_scan/plan.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace source_scan {

/// One photo kept aside, as its file was when it left.
struct RetiredFile {
    std::string lr_id;
    std::string path;
    std::int64_t mtime = 0;
    std::uint64_t size = 0;
    std::uint64_t ino = 0;
    std::optional<std::int64_t> birth_ns;
};

/// Takes out of `ingest` the files that are kept-aside photos come back (path first, then
/// identity; each photo at most once) and gives them as moves of those photos, in `ingest` order.
std::vector<MoveItem> take_returning(std::vector<IngestItem>& ingest,
                                     const std::vector<RetiredFile>& retired);

} // namespace source_scan
