// The pieces the files of the persist stage share (persist_identify_*.cpp): the stored row, the
// settled thumbnail, the frame the boxes are drawn in, and the commit's journal. Not for callers.
#pragma once

#include "desktop/ingest/persist_identify.hpp"

#include "core/havrel_link/geometry.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace db {
struct GroupedWrite;
} // namespace db

namespace server {

class AppState;

using PersistClock = std::chrono::steady_clock;

inline double persist_ms_since(PersistClock::time_point start) {
    return std::chrono::duration<double, std::milli>(PersistClock::now() - start).count();
}

inline std::span<const std::uint8_t> persist_bytes(std::string_view bytes) {
    return {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
}

// The images row (persist_identify_images.cpp).

/// The stored row of a photo, as step one of the core reads it.
struct StoredImageRow {
    std::int64_t id = 0;
    std::int64_t session_id = 0;
    bool has_trip = false;
    bool location_manual = false;
    bool thumb_missing = false;
    bool path_missing = false;
};

/// What step one finds: the readable row, or whether the photo has no row at all (a row whose
/// columns cannot be read is neither), and for a photo without a row whether the user refused
/// boxes of it.
struct StoredImage {
    std::optional<StoredImageRow> row;
    bool absent = false;
    bool refused = true;
};

/// The photo's row by its lr_id. Fails with the database error.
Result<StoredImage> read_stored_image(db::Connection& conn, std::string_view lr_id);

/// The boxes' scores, asked for only when the boxes are written (they may still be worked out
/// while the row's own statement runs).
using ScoresWhenNeeded =
    std::function<std::span<const std::optional<aesthetics::AestheticsScore>>()>;

/// `persist_identify_txn_scored` over the photo's row as `read_stored_image` found it; a new row
/// is inserted in one statement unless `insert_whole_row` is false, with `more` columns when
/// given. Fails as that does.
Result<std::int64_t> persist_identify_txn_stored(db::Connection& conn, const PersistPhoto& photo,
                                                 const Result<StoredImage>& stored,
                                                 const ScoresWhenNeeded& scores_when_needed,
                                                 const IdentifyRoadColumns* road = nullptr,
                                                 bool insert_whole_row = true,
                                                 const NewRowColumns* more = nullptr);

// The detections (persist_identify_detections.cpp).

/// Replaces the photo's replaceable boxes by the fresh ones that do not overlap a kept one,
/// each with its score by position (`scores` may be shorter). Fails with the database error.
Result<void> replace_fresh_detections(db::Connection& conn, std::int64_t image_id,
                                      std::int64_t session_id, const PersistPhoto& photo,
                                      const StoredImage& stored,
                                      std::span<const std::optional<aesthetics::AestheticsScore>> scores);

/// The frame an identified photo's boxes are drawn in: the upload's size, its Lightroom
/// geometry, and the frame its stored boxes were drawn in when they must be moved to the new.
struct IdentifyFrame {
    std::optional<std::pair<std::uint32_t, std::uint32_t>> rendition;
    std::optional<havrel_link::Geometry> geometry;
    std::optional<havrel_link::Geometry> previous;
    /// The kept boxes are re-projected from `previous` to `geometry` (the thumbnail is then
    /// rewritten).
    bool reproject = false;
};

/// Works that frame out from the upload, the catalog and the stored row and thumbnail at
/// `thumb_path`; what cannot be known stays empty. Never fails.
IdentifyFrame identify_frame(const ServerState& state, const IdentifyWork& work,
                             const std::filesystem::path& thumb_path);

// The thumbnail (persist_identify_thumb.cpp).

/// Size of the JPEG file at `path`, when it exists and its header reads.
std::optional<std::pair<std::uint32_t, std::uint32_t>>
thumb_file_dims(const std::filesystem::path& path);

/// The thumbnail of the photo, and whether the handler's pixels made it (`from_pixels`), with
/// those pixels when the upload itself is the thumbnail.
struct MadeThumb {
    std::string bytes;
    bool from_pixels = false;
    std::optional<inference::RgbaImage> pixels;
    /// Those pixels while they are still being decoded from `bytes`.
    std::future<std::optional<inference::RgbaImage>> pixels_coming;
};

class IdentifyBoxScoring;

/// The photo's thumbnail once settled: made, kept or written, with the box scores the species
/// stage takes first on the pixels of one written now (maybe still being worked out).
struct SettledThumb {
    SettledThumb();
    SettledThumb(SettledThumb&&) noexcept;
    SettledThumb& operator=(SettledThumb&&) noexcept;
    ~SettledThumb();

    MadeThumb made;
    bool changed = false;               ///< a fresh file was to replace the one on disk
    std::optional<std::string> stored;  ///< the path the row names: the kept or written file
    std::optional<std::string> failure; ///< what went wrong, when nothing of it could be settled
    std::vector<std::optional<aesthetics::AestheticsScore>> scored;
    // Reads `made`'s pixels: declared last, so destroyed (and waited for) first.
    std::unique_ptr<IdentifyBoxScoring> scoring;

    /// The box scores once they are done; none unless the file was written.
    std::span<const std::optional<aesthetics::AestheticsScore>> scores();
};

/// What the photo's row needs of its thumbnail: known once the file is kept or written, before
/// its pixels come back and its boxes are scored.
struct ThumbFile {
    bool changed = false;              ///< as `SettledThumb::changed`
    std::optional<std::string> stored; ///< as `SettledThumb::stored`
};

/// Makes the thumbnail (waiting for the one made during detection), keeps the file on disk
/// unless `replace` or the fresh one is better, else writes it (a failed write tried once
/// more). `ready` sees the pixels of a thumbnail to be written before the file is there;
/// `file` gets the file's outcome as soon as it is known (never when settling fails before).
/// Whatever that throws is turned into the result's `failure`.
SettledThumb settle_identify_thumb_caught(const AppState& app, const IdentifyWork& work,
                                          const std::filesystem::path& thumb_path, bool replace,
                                          const WrittenThumbReady& ready,
                                          std::promise<ThumbFile>& file);

// The journal (persist_identify_journal.cpp).

/// What the grouped write of one identified photo leaves for its commit: the row, its session,
/// and whether moving its kept boxes journalled the photo already.
struct IdentifyCommitNote {
    std::int64_t image_id = 0;
    std::int64_t session_id = 0;
    std::string session_catalog;
    bool journalled = false;
};

/// Journals "detections_changed" for the photo with `write`'s commit: in the group's
/// transaction, or after it when kept boxes are moved (`reproject`) and the move did not
/// journal already; then the commit's line. `lr_id` and `note` must outlive the write.
void journal_identify_write(db::GroupedWrite& write, const std::string& lr_id, bool reproject,
                            const IdentifyCommitNote& note);

} // namespace server
