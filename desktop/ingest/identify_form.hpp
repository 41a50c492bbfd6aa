// The form the Lightroom plug-in posts to "/identify" with one photo, how it is read and checked,
// and the three JSON answers it can get.
#pragma once

#include "core/inference/detector.hpp"
#include "core/lrcat/facts.hpp"
#include "desktop/server/request.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace server {

class MultipartReader;

/// One identify request's fields; a field that was not sent (or did not parse) is absent.
struct IdentifyForm {
    std::optional<std::string> image;
    std::string lr_id;
    std::optional<std::string> catalog;
    std::optional<std::string> catalog_path;
    std::optional<std::uint64_t> index;
    std::optional<std::uint64_t> total;
    std::optional<std::string> filename;
    std::optional<std::string> path;
    bool force = false;
    bool refresh = false;
    bool manual_select = false;
    std::optional<bool> edited;
    std::optional<std::int32_t> rating;
    std::optional<std::string> color_label;
    std::optional<std::string> captured_at;
    std::optional<double> lat;
    std::optional<double> lon;
    std::optional<std::string> country;
    std::optional<std::string> iso_country_code;
    std::optional<std::string> state;
    std::optional<std::string> city;
    std::optional<std::string> location;
    std::optional<std::array<double, 5>> lr_crop;
    std::optional<std::string> develop_sig;
    std::optional<std::string> thumb_source;
    std::optional<double> export_ms;
    std::optional<std::string> camera_make;
    std::optional<std::string> camera_model;
    std::optional<std::string> lens;
    std::optional<std::string> iso;
    std::optional<std::string> aperture;
    std::optional<std::string> shutter_speed;
    std::optional<double> focal_length;
    /// The text of the multipart error that ended the reading, when one did.
    std::optional<std::string> stream_error;

    /// The request's IPTC place from its five place fields.
    lrcat::IptcPlace place() const;
    /// Replaces the five place fields.
    void set_place(const lrcat::IptcPlace& place);
};

/// Reads the fields one by one; a later field of a name replaces an earlier one; unknown names
/// are skipped. A failing stream stops the reading: the fields read so far stand and the error
/// text is kept in `stream_error`. The coordinate rule is applied at the end.
IdentifyForm read_identify_form(MultipartReader& reader);

/// Stores one field's text (or bytes for "image") into the form; unknown names do nothing.
void set_identify_field(IdentifyForm& form, std::string_view name, std::string value);

/// Keeps "lat" and "lon" only as a mappable pair.
void apply_coordinate_rule(IdentifyForm& form);

/// The label trimmed of white space and lower-cased; nothing for "", "none", "grey" and "gray".
std::optional<std::string> clean_color_label(std::optional<std::string_view> label);

/// Nothing when the form may go on; otherwise the 400 refusal ("missing lr_id" before
/// "missing image", after its line was written to the durable log; then a "path" or
/// "catalog_path" holding a NUL or control character).
std::optional<Response> check_identify_form(const IdentifyForm& form);

/// The main answer: the kept detections, their count, the control word and the photo key.
Response identify_main_answer(std::string_view lr_id,
                              std::span<const inference::Detection> detections,
                              std::string_view control);
/// The short answer: no detection.
Response identify_short_answer(std::string_view lr_id, std::string_view control);

} // namespace server
