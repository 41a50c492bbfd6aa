// The bare reference of the acquisition benchmarks: JPEGs already in memory, decoded and handed
// to the common photo ingest one after the other, with nothing of a source's road around them.
#pragma once

#include "core/image_source/decode.hpp"
#include "desktop/ingest/ingest_frame.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace bench_bed {

/// Ingests every JPEG as "<id_prefix><index>" of `catalog` in `session`; aborts on bytes that
/// do not decode.
inline void ingest_jpegs_directly(const server::ServerState& state, const std::string& catalog,
                                  std::int64_t session, const std::vector<std::string>& jpegs,
                                  const std::string& id_prefix, const std::string& name) {
    for (std::size_t i = 0; i < jpegs.size(); ++i) {
        const auto* data = reinterpret_cast<const std::uint8_t*>(jpegs[i].data());
        auto decoded =
            image_source::decode_image_bytes(image_source::Bytes(data, jpegs[i].size()), name);
        if (!decoded) std::abort();
        server::AcquiredFrame frame;
        frame.rgba = std::move(decoded->rgba);
        frame.width = decoded->width;
        frame.height = decoded->height;
        server::IngestIdentity identity;
        identity.file_size = static_cast<std::int64_t>(jpegs[i].size());
        (void)server::ingest_frame(state, catalog, session, id_prefix + std::to_string(i),
                                   std::move(frame), std::move(identity), 800, name, 0,
                                   std::nullopt);
    }
}

} // namespace bench_bed
