// Stored photos and scanned files as the planning tests write them: paths under "/r", the stored
// companion signatures "absent".
#pragma once

#include "core/source_scan/plan.hpp"

#include <string>

namespace plan_rows {

inline source_scan::ScannedFile scanned(std::string path, std::int64_t mtime, std::uint64_t size,
                                        std::uint64_t ino) {
    source_scan::ScannedFile f;
    f.rel_dir = source_scan::rel_dir_of("/r", path);
    f.path = std::move(path);
    f.stat = {mtime, size, ino};
    return f;
}

inline source_scan::KnownFile stored(std::string id, std::string path, std::int64_t mtime,
                                     std::uint64_t size, std::uint64_t ino) {
    source_scan::KnownFile k;
    k.lr_id = std::move(id);
    k.path = std::move(path);
    k.mtime = mtime;
    k.size = size;
    k.ino = ino;
    k.sidecar_sig = "absent";
    k.dop_sig = "absent";
    return k;
}

} // namespace plan_rows
