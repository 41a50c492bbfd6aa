// Add-on download fields from the shared progress record.
#include "desktop/models/addon_download.hpp"

#include "core/download/manifest.hpp"
#include "desktop/models/progress.hpp"

namespace server {

// Answers from one snapshot of the shared progress record, so state, bytes and error belong to the
// same moment. An id outside the running download, or a record that is not active, gives the
// default result.
AddonDownload addon_download(std::string_view id) {
    const DownloadProgress progress = progress_snapshot();
    AddonDownload out;
    if (progress.active)
        for (const auto& file : progress.files)
            if (file.id == id) out.installing = true;
    if (!out.installing) return out;
    // The first entry with this id supplies the phase; later duplicates are ignored.
    for (const auto& file : progress.files)
        if (file.id == id) {
            out.phase = file.state;
            break;
        }
    out.received = progress.overall_received;
    out.total = progress.overall_total;
    out.error = progress.error;
    return out;
}

std::uint64_t builtin_size(std::string_view id) {
    const auto manifest = download::ModelManifest::embedded();
    const auto* spec = manifest.by_id(id);
    // An unknown id gives a null entry, shown as size 0.
    return spec ? spec->size : 0;
}

} // namespace server
