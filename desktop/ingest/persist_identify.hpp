// Storing an identified photo: the database core shared by the identify road and frame ingest
// (its images row, its replaceable detections, the journal), and the identify task's persist
// stage around it (thumbnail file, Lightroom frame, country, one transaction).
#pragma once

#include "core/aesthetics/aesthetics.hpp"
#include "core/common/result.hpp"
#include "core/db/duckdb_connection.hpp"
#include "core/inference/detector.hpp"
#include "core/inference/jpeg.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace db {
class Connection;
} // namespace db

namespace server {

class ServerState;
struct IdentifyWork;

/// The camera fields of a photo; texts as the source gives them.
struct Gear {
    std::optional<double> focal_mm;
    std::optional<std::string> camera_make;
    std::optional<std::string> camera_model;
    std::optional<std::string> camera_serial;
    std::optional<std::string> lens;
    std::optional<std::string> iso;
    std::optional<std::string> aperture;
    std::optional<std::string> shutter_speed;
};

/// The photo's fields of one identify or ingest.
struct PersistPhoto {
    std::int64_t session_id = 0;
    /// Only for a new row ("" is stored as "").
    std::string catalog;
    std::string lr_id;
    std::optional<float> lat;
    std::optional<float> lon;
    std::optional<std::string> country;
    std::optional<std::string> country_code;
    std::optional<std::int32_t> rating;
    std::optional<std::string> color_label;
    std::optional<bool> edited;
    std::optional<std::string> lr_path;
    std::optional<std::string> captured_at;
    Gear gear;
    std::vector<inference::Detection> detections;
    std::optional<std::string> thumbnail_path;
    /// False when the detector did not run for this photo: its stored boxes are then kept,
    /// `detections` is not looked at and `analyzed_at` is left as it was (NULL on a new row: the
    /// photo waits for the detector).
    bool replace_detections = true;
};

/// Inside the caller's transaction on the writer connection: creates or updates the photo's
/// images row and replaces its replaceable detections by the new boxes that do not overlap a
/// kept one. `scores` pairs with `detections` index for index and may be shorter. Returns the
/// image id, which the caller journals as "detections_changed" once it has committed. Fails
/// with the first failing statement's error (DuckDB has then aborted the transaction, which the
/// caller rolls back); it neither begins nor ends the transaction.
Result<std::int64_t>
persist_identify_txn_scored(db::Connection& conn, const PersistPhoto& photo,
                            std::span<const std::optional<aesthetics::AestheticsScore>> scores);

/// The same without scores.
Result<std::int64_t> persist_identify_txn(db::Connection& conn, const PersistPhoto& photo);

/// Columns a new photo's row takes besides the photo's fields, in its insert: `names` and
/// `values` each a list opening with ", " (the caller's constants; a value is "?" or a literal)
/// and `params` for the "?" in order.
struct NewRowColumns {
    std::string names;
    std::string values;
    std::vector<db::Param> params;
};

/// `persist_identify_txn_scored` for a photo that had no row when it was last read outside the
/// writer: its row is not looked up again but inserted at once, with `more` in the same
/// statement. When a row was stored since, that insert fails on the photo's unique lr_id (and
/// aborts the transaction): the caller writes the photo again with `persist_identify_txn_scored`.
/// Fails as that does.
Result<std::int64_t>
persist_identify_txn_new(db::Connection& conn, const PersistPhoto& photo,
                         std::span<const std::optional<aesthetics::AestheticsScore>> scores,
                         const NewRowColumns& more);

/// The columns the identify road writes after the row and the place: the Lightroom frame, the
/// preview digest and develop signature when sent, and the new thumbnail's version.
struct IdentifyFrameColumns {
    std::string lr_id;
    std::optional<std::string> preview_digest;
    std::optional<std::string> develop_sig;
    std::optional<bool> edited;
    std::optional<std::int64_t> frame_w;
    std::optional<std::int64_t> frame_h;
    std::optional<std::string> geometry_json;
    /// Set when the thumbnail was rewritten: the display version and preview are then reset.
    std::optional<std::int64_t> thumb_version;
};

/// Writes those columns of the photo's row in one statement, inside the caller's transaction.
/// Fails with the database error.
Result<void> store_identify_frame_columns(db::Connection& conn,
                                          const IdentifyFrameColumns& columns);

/// What the identify road writes on the photo's row besides `PersistPhoto`: the catalog place
/// (as `apply_iptc_place` takes it) and the frame columns.
struct IdentifyRoadColumns {
    std::optional<std::string> location;
    std::optional<std::string> city;
    std::optional<std::string> state;
    std::optional<std::string> iso_country_code;
    IdentifyFrameColumns frame;
};

/// `persist_identify_txn_scored` with `road` in the same statement as the photo's fields: the
/// row ends as that call followed by `apply_iptc_place` and `store_identify_frame_columns` leave
/// it, one statement fewer for each.
Result<std::int64_t>
persist_identify_road_txn(db::Connection& conn, const PersistPhoto& photo,
                          std::span<const std::optional<aesthetics::AestheticsScore>> scores,
                          const IdentifyRoadColumns& road);

/// `persist_identify_road_txn` (or `persist_identify_txn_scored` when `road` is null) with the
/// row of a new photo inserted with its first columns and then given the rest by the update of
/// an existing row: the reference that the one-statement insert of a new row must match. Fails
/// as those do.
Result<std::int64_t> persist_identify_txn_insert_then_update(
    db::Connection& conn, const PersistPhoto& photo,
    std::span<const std::optional<aesthetics::AestheticsScore>> scores,
    const IdentifyRoadColumns* road);

/// The whole file at `path` (a thumbnail on disk). Fails with the system's error text for a
/// missing or unreadable file or a folder; never throws.
Result<std::string> read_thumb_bytes(const std::filesystem::path& path);

/// The identify task's persist stage: thumbnail file, frame geometry and re-projection of kept
/// boxes, country, then the whole database part in one transaction, shared with the photos
/// other workers persist at the same moment (`db::WriterDb::write_grouped`), with
/// "detections_changed" journalled in it. Runs on a blocking thread. Failures are logged ("[wrenlo] identify DB error: ..." and a durable line naming the photo) and roll the
/// photo's write back; returns whether the photo's row was committed.
bool persist_identify_work(const ServerState& state, const IdentifyWork& work);

/// The thumbnail the persist stage has just written, for the species stage to start from
/// without reading the file back: its bytes, and its pixels when the upload itself is the
/// thumbnail (they are then the handler's own decode of those very bytes).
struct WrittenThumb {
    std::string jpeg;
    std::optional<inference::RgbaImage> pixels;
};

/// A thumbnail made from the handler's pixels: its bytes, and those bytes being decoded again on
/// a thread of their own (the box scores and the species stage measure the stored file's own
/// pixels; nothing when they do not decode). The future's destructor waits for that decode.
struct IdentifyThumb {
    std::string jpeg;
    std::future<std::optional<inference::RgbaImage>> pixels;
};

/// Called with the pixels of the thumbnail `written` may receive as soon as they are made,
/// before the file is written and while the rows are stored (on the thread that makes the
/// thumbnail): work on them can go on meanwhile, and is dropped when `written` stays empty.
using WrittenThumbReady = std::function<void(const inference::RgbaImage& pixels)>;

/// The same; `written` receives the thumbnail when this call wrote it from the handler's
/// pixels, and nothing otherwise (a kept file, a failed write, no pixels); `ready` (when set)
/// sees its pixels first. Returns the id of the photo's row when it was stored.
std::optional<std::int64_t> persist_identify_work(const ServerState& state,
                                                  const IdentifyWork& work,
                                                  std::optional<WrittenThumb>& written,
                                                  const WrittenThumbReady& ready = {});

} // namespace server
