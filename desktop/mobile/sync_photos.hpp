// The photo objects of a sync page: place, date, file name, size, fingerprint, catalog kind and
// gear of each photo, with the detections the phone may see, and which requested photos turned
// out not to belong on the phone.
#pragma once

#include "core/common/result.hpp"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace server {
class ServerState;

struct PhotoRows {
    /// The photo objects, in `images.id` order (a JSON array).
    std::vector<nlohmann::json> photos;
    /// The requested ids without a photo row (request order), then the photos read without a
    /// shown detection (`images.id` order).
    std::vector<std::string> not_belonging;
};

/// The photo objects of `ids`; the species they name are added to `species`. No ids: nothing
/// read. Fails when the photo or the detection statement fails: a page built from a failed read
/// would tell the phone to drop photos it should keep.
Result<PhotoRows> photo_rows(const ServerState& state, const std::vector<std::string>& ids,
                             std::set<std::string>& species);

/// The photo statement for `count` ids (bound in order).
std::string photo_statement(std::size_t count);
/// The detection statement for `count` ids (bound in order, the detection threshold last).
std::string sync_detection_statement(std::size_t count);

/// The gear object {aperture, cameraMake, cameraModel, focalLength, iso, lens, shutterSpeed},
/// texts as stored; null when there is no focal length and every text is absent or blank.
nlohmann::json gear_json(const std::optional<std::string>& make,
                         const std::optional<std::string>& model,
                         const std::optional<std::string>& lens,
                         const std::optional<std::string>& iso,
                         const std::optional<std::string>& aperture,
                         const std::optional<std::string>& shutter_speed,
                         std::optional<double> focal_mm);

} // namespace server
