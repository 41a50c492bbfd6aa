// The larger rendition of a cloud photo, fetched for species classification when an animal is
// small on the analysis frame.
#include "desktop/lrcloud/cloud_scan.hpp"

#include "desktop/lrcloud/cloud_source.hpp"
#include "desktop/server/perf_metrics.hpp"

#include <fmt/format.h>

#include <chrono>
#include <memory>
#include <vector>

namespace server {

ClassifyHook lrcloud_hires_refetch(Client client, std::string catalog_id,
                                   std::string asset_id, std::string lr_id, std::uint32_t width,
                                   std::uint32_t height, CancelCheck cancel) {
    // Held through a shared pointer so that copies of the hook share one flag. A plain captured
    // bool would be separate in each copy, and could not be changed in a lambda that is not
    // mutable.
    auto used = std::make_shared<bool>(false);
    return [=, client = std::move(client), catalog_id = std::move(catalog_id),
            asset_id = std::move(asset_id), lr_id = std::move(lr_id),
            cancel = std::move(cancel)](std::span<const inference::Detection> detections)
               -> std::optional<ClassifyImage> {
        // The hook does its work at most once. The flag is set before the size test, so a first
        // call whose detections need no larger image also uses up the chance.
        if (*used) return std::nullopt;
        *used = true;
        if (!wants_hires(std::vector<inference::Detection>(detections.begin(), detections.end()),
                         width, height))
            return std::nullopt;
        const auto start = std::chrono::steady_clock::now();
        auto bytes =
            client.rendition(catalog_id, asset_id, RenditionKind::Px2048, cancel);
        // A failed or cancelled download gives no image rather than an error, just as a failed
        // decode does below.
        if (!bytes) return std::nullopt;
        const double ms = std::chrono::duration<double, std::milli>(
                              std::chrono::steady_clock::now() - start)
                              .count();
        perf_log(fmt::format("stage=lrcloud_hires ms={:.1f} bytes={} lr_id={}", ms, bytes->size(),
                             lr_id));
        auto image = decode_rendition(*bytes);
        if (!image) return std::nullopt;
        return ClassifyImage{std::move(image->rgba), image->width, image->height};
    };
}

} // namespace server
