// The phone's identify and health routes: the upload form, the format gate, the detection and
// naming of one picture in memory, and the link check.
//
// POST /v1/mobile/identify (multipart: image, lat, lon, store, top_k; 64 MiB, streamed) →
//   {apiVersion:"1", capturedAt, detections:[{box, breed, detector, insectWithoutIndex,
//   species}], elapsedMs, image:{height, width}, languages, place:{lat, lon, source}|null,
//   stored:{photoId, status}|null}; 400 bad_multipart / image_required, 413 bad_multipart,
//   415 heic_unsupported / unsupported_image, 422 image_undecodable, 503 models_not_ready,
//   500 detection_failed / store_failed / internal.
// GET /v1/mobile/health → {apiVersion, appVersion, bioclipReady, device:{id, name}, installId,
//   modelReady, platform:"linux", serverName}.
#pragma once

#include "core/inference/detector.hpp"
#include "core/common/result.hpp"
#include "desktop/server/request.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <expected>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace server {
class MultipartReader;

/// The body limit of the phone's upload routes.
inline constexpr std::size_t UPLOAD_LIMIT = 64ull * 1024 * 1024;
/// Uploads whose header announces more pixels are refused before decoding.
inline constexpr std::uint64_t MAX_UPLOAD_PIXELS = 100'000'000;

/// The parts of an identify form this route reads.
struct MobileIdentifyForm {
    std::optional<double> lat;
    std::optional<double> lon;
    std::optional<std::string> image;
    std::size_t top_k = 5;
    bool store = false;
};

/// The 413 / 400 / 500 "bad_multipart" answer of a failing multipart reader.
Response multipart_refusal(const Error& error);

/// Reads the form part by part (the last part of a name wins; other names are skipped), or the
/// 413 / 400 "bad_multipart" answer of a failing reader.
std::expected<MobileIdentifyForm, Response> read_form(MultipartReader& reader);

/// A text part's bytes as UTF-8: the byte-order mark honoured and removed, UTF-16 and Latin-1
/// converted by their charset; nothing when the bytes cannot be read. Not trimmed.
std::optional<std::string> part_text(std::string_view bytes, std::optional<std::string_view> content_type);

/// "top_k" text: an unsigned decimal with an optional "+", 1 to 10 (above 10 → 10); 5 otherwise.
std::size_t read_top_k(std::string_view text);
/// "store" text: exactly "1", "yes" or "true".
bool read_store(std::string_view text);

/// "jpg", "png", "heic" from the first bytes, or nothing.
std::optional<std::string> sniff_ext(std::string_view bytes);

/// The picture's size from its JPEG or PNG header; nothing when the header cannot be read.
std::optional<std::pair<std::uint32_t, std::uint32_t>> header_size(std::string_view bytes,
                                                                   std::string_view ext);

/// Language codes from "accept-language", best first, never empty (["en"]).
std::vector<std::string> accept_languages(const Request& request);
/// The same over the header's value.
std::vector<std::string> accept_languages_of(std::optional<std::string_view> header);

/// An analysis refusal: HTTP status, code and message.
struct AnalyseError {
    int status = 500;
    std::string code;
    std::string message;
};

/// Detects, classifies and names the animals of an RGBA picture; at most 20 detection objects.
std::expected<std::vector<nlohmann::json>, AnalyseError>
analyse(const ServerState& state, std::span<const std::uint8_t> rgba, std::uint32_t width,
        std::uint32_t height, std::optional<std::pair<double, double>> position, std::size_t top_k,
        const std::vector<std::string>& languages);

/// One detection object {box, breed, detector, insectWithoutIndex, species}.
nlohmann::json detection_json(const inference::Detection& detection,
                                      nlohmann::json species, nlohmann::json breed,
                                      bool insect_without_index);

/// POST "/v1/mobile/identify".
Result<Response> identify(ServerState& state, const Request& request);

/// GET "/v1/mobile/health".
Result<Response> mobile_health(ServerState& state, const Request& request);

} // namespace server
