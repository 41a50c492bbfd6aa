// The thumbnail of a stored photo: made from the upload or the handler's pixels, kept when the
// file on disk is better, else written while its pixels come back and its boxes are scored.
#include "desktop/ingest/persist_identify.hpp"

#include "core/platform/regular_file.hpp"
#include "desktop/ingest/identify_task.hpp"
#include "desktop/ingest/identify_thumb.hpp"
#include "desktop/ingest/persist_identify_parts.hpp"
#include "desktop/rt/own_thread.hpp"
#include "desktop/server/console.hpp"
#include "desktop/server/perf_metrics.hpp"
#include "desktop/thumbnails/thumb_files.hpp"
#include "desktop/thumbnails/thumb_jpeg.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <future>
#include <system_error>

namespace server {

/// Each box's score on the thumbnail's pixels, the box read as its stored columns give it back,
/// worked out in up to `identify_score_pieces` bands of boxes at once on threads of their own
/// (a band that finds no thread is scored by `take`). The pixels' buffer and the boxes must
/// outlive it (the image holding that buffer may move meanwhile).
class IdentifyBoxScoring {
public:
    IdentifyBoxScoring(const inference::RgbaImage& thumb,
                       const std::vector<inference::Detection>& detections)
        : pixels_(thumb.pixels), width_(thumb.width), height_(thumb.height),
          detections_(detections), scores_(detections.size()) {
        const std::size_t n = detections.size();
        const std::size_t band = (n + identify_score_pieces - 1) / identify_score_pieces;
        for (std::size_t first = 0; first < n; first += band) {
            const std::size_t last = std::min(n, first + band);
            try {
                parts_.push_back(std::async(std::launch::async, [this, first, last] {
                    score(first, last);
                }));
            } catch (const std::system_error&) {
                unscored_.emplace_back(first, last);
            }
        }
    }
    IdentifyBoxScoring(const IdentifyBoxScoring&) = delete;

    /// The scores in the boxes' order, once every band is done.
    std::vector<std::optional<aesthetics::AestheticsScore>> take() {
        for (auto& part : parts_)
            part.get();
        parts_.clear();
        for (const auto& [first, last] : unscored_)
            score(first, last);
        unscored_.clear();
        return std::move(scores_);
    }

private:
    static constexpr std::size_t identify_score_pieces = 4;

    void score(std::size_t first, std::size_t last) {
        for (std::size_t i = first; i < last; ++i) {
            const inference::Detection& d = detections_[i];
            scores_[i] = aesthetics::score_detection(
                pixels_, width_, height_,
                aesthetics::Box{d.x1, d.y1, d.x2 - d.x1, d.y2 - d.y1}, d.confidence);
        }
    }

    const std::span<const std::uint8_t> pixels_;
    const std::uint32_t width_;
    const std::uint32_t height_;
    const std::vector<inference::Detection>& detections_;
    std::vector<std::optional<aesthetics::AestheticsScore>> scores_;
    // After what the bands write: destroyed first, each future waits for its band.
    std::vector<std::future<void>> parts_;
    std::vector<std::pair<std::size_t, std::size_t>> unscored_;
};

SettledThumb::SettledThumb() = default;
SettledThumb::SettledThumb(SettledThumb&&) noexcept = default;
SettledThumb& SettledThumb::operator=(SettledThumb&&) noexcept = default;
SettledThumb::~SettledThumb() = default;

std::span<const std::optional<aesthetics::AestheticsScore>> SettledThumb::scores() {
    if (scoring) scored = scoring->take();
    scoring.reset();
    if (!stored) scored.clear();
    return scored;
}

namespace {

/// Thumbnail bytes for the photo: the upload itself when its short side is at most 800.
MadeThumb make_thumb(const IdentifyWork& work) {
    constexpr std::uint32_t limit = identify_thumb_side;
    if (work.rgba) {
        // The upload is then the file, and the handler's pixels its full-size decode.
        const auto upload = identify_upload_size(work);
        if (std::min(upload.first, upload.second) <= limit)
            return {work.jpeg, true, inference::RgbaImage{work.width, work.height, *work.rgba}};
        if (work.thumb_ahead.valid()) {
            // Made from the same pixels while the detector ran, with the file's pixels.
            if (auto made = work.thumb_ahead.get())
                return {std::move(made->jpeg), true, std::nullopt, std::move(made->pixels)};
            return {work.jpeg};
        }
        // From a reduced decode the thumbnail would be sharper than the full-size one.
        std::optional<JpegBytes> encoded;
        if (upload == std::pair(work.width, work.height))
            encoded = identify_thumb_from_pixels(*work.rgba, work.width, work.height, upload);
        else if (auto full = identify_full_decode(work.jpeg))
            encoded = identify_thumb_from_pixels(full->pixels, full->width, full->height, upload);
        if (encoded) return {std::string(encoded->begin(), encoded->end()), true, std::nullopt};
        return {work.jpeg};
    }
    auto dims = jpeg_header_dims(persist_bytes(work.jpeg));
    if (dims && std::min(dims->first, dims->second) <= limit) return {work.jpeg};
    if (auto resized = resize_jpeg_min(persist_bytes(work.jpeg), limit))
        return {std::string(resized->begin(), resized->end())};
    return {work.jpeg};
}

/// Whether the thumbnail on disk should stay: same shape within 1 % and strictly more pixels.
bool keep_existing_thumb(const std::filesystem::path& path, std::string_view fresh) {
    auto old_dims = thumb_file_dims(path);
    auto new_dims = jpeg_header_dims(persist_bytes(fresh));
    if (!old_dims || !new_dims) return false;
    const double old_aspect = double(old_dims->first) / std::max<double>(old_dims->second, 1);
    const double new_aspect = double(new_dims->first) / std::max<double>(new_dims->second, 1);
    if (std::fabs(new_aspect - old_aspect) > 0.01 * old_aspect) return false;
    return std::uint64_t(old_dims->first) * old_dims->second >
           std::uint64_t(new_dims->first) * new_dims->second;
}

/// Makes the thumbnail (waiting for the one made during detection), keeps the file on disk
/// unless `replace` or the fresh one is better, else writes it (a failed write tried once
/// more). `ready` sees the pixels of a thumbnail to be written before the file is there.
SettledThumb settle_identify_thumb(const AppState& app, const IdentifyWork& work,
                                   const std::filesystem::path& thumb_path, bool replace,
                                   const WrittenThumbReady& ready, std::promise<ThumbFile>& file) {
    SettledThumb out;
    const auto thumb_start = PersistClock::now();
    out.made = make_thumb(work);
    perf_log(
        fmt::format("stage=thumb ms={:.1f} lr_id={}", persist_ms_since(thumb_start), work.lr_id));
    out.changed = replace || !keep_existing_thumb(thumb_path, out.made.bytes);
    if (!out.changed) {
        out.stored = thumb_path.string();
        file.set_value(ThumbFile{false, out.stored});
        return out;
    }
    // The file is written on a thread of its own while the pixels come back from its bytes and
    // are scored (here, when no thread can start).
    const auto write_file = [&] {
        auto written = write_thumb_file(thumb_path, out.made.bytes);
        if (!written) written = write_thumb_file(thumb_path, out.made.bytes);
        if (!written)
            stderr_line(fmt::format("[wrenlo] thumbnail write error: {}", written.error().message));
        file.set_value(ThumbFile{
            true, written ? std::optional<std::string>(thumb_path.string()) : std::nullopt});
        return written.has_value();
    };
    std::future<bool> writing = rt::on_own_thread(write_file);
    if (out.made.pixels_coming.valid()) out.made.pixels = out.made.pixels_coming.get();
    const bool own_pixels = out.made.from_pixels && out.made.pixels;
    // The box scores go in with the boxes instead of taking the writer once more: worked out
    // while the file is written, kept only when it was.
    if (own_pixels && identify_species_stage_runs(app, work))
        out.scoring = std::make_unique<IdentifyBoxScoring>(*out.made.pixels, work.detections);
    if (own_pixels && ready) ready(*out.made.pixels);
    if (writing.get()) out.stored = thumb_path.string();
    return out;
}

} // namespace

/// Size of the JPEG file at `path`, when it exists and its header reads.
std::optional<std::pair<std::uint32_t, std::uint32_t>>
thumb_file_dims(const std::filesystem::path& path) {
    auto bytes = read_thumb_bytes(path);
    if (!bytes) return std::nullopt;
    return jpeg_header_dims(persist_bytes(*bytes));
}

/// `settle_identify_thumb`, whatever it throws turned into its `failure`.
SettledThumb settle_identify_thumb_caught(const AppState& app, const IdentifyWork& work,
                                          const std::filesystem::path& thumb_path, bool replace,
                                          const WrittenThumbReady& ready,
                                          std::promise<ThumbFile>& file) {
    // The photo's row waits for the file's outcome: a failure before it must end that wait.
    const auto no_file = [&file] {
        try {
            file.set_exception(
                std::make_exception_ptr(std::future_error(std::future_errc::broken_promise)));
        } catch (const std::future_error&) {
            // The file's outcome was given before the failure.
        }
    };
    try {
        return settle_identify_thumb(app, work, thumb_path, replace, ready, file);
    } catch (const std::exception& e) {
        no_file();
        SettledThumb failed;
        failed.failure = e.what();
        return failed;
    } catch (...) {
        no_file();
        SettledThumb failed;
        failed.failure = "unknown error";
        return failed;
    }
}

Result<std::string> read_thumb_bytes(const std::filesystem::path& path) {
    // Never a blocking open: a FIFO or a device in place of the file is refused.
    platform::RegularFile file = platform::RegularFile::open(path);
    if (!file.ok()) return std::unexpected(Error{Errc::io, platform::open_failure_text(errno)});
    auto bytes = file.read();
    if (!bytes) return std::unexpected(Error{Errc::io, std::strerror(errno)});
    return std::move(*bytes);
}

} // namespace server
