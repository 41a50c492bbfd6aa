// XMP packets in files: the APP1 segment of a JPEG, resource 1060 of a Photoshop file and the
// ".xmp" sidecar beside a photo; the legacy IPTC record follows the packet, and a photo is only
// ever replaced whole, through a temporary file and a rename, when its bytes change.
#pragma once

#include "core/common/result.hpp"
#include "core/iptc/iptc.hpp"
#include "core/xmp/lineage.hpp"
#include "core/xmp/ratings.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace xmp {

/// A whole file held in memory.
using Bytes = std::span<const std::uint8_t>;

/// Result of the writer's marker walk over a JPEG.
struct JpegWalk {
    bool found = false;                ///< an XMP segment was seen (the first one counts)
    std::size_t start = 0;             ///< offset of that segment's 0xFF marker byte
    std::size_t end = 0;               ///< offset just after that segment
    std::optional<std::string> packet; ///< its packet; absent when not valid UTF-8
    std::size_t insert_at = 2;         ///< just after the last APPn segment, or after SOI
};

/// Reads the photo's DxO PhotoLab rating; absent when it has none.
using DopRatingReader = std::function<std::optional<std::uint8_t>(const std::filesystem::path&)>;

/// True for "jpg", "jpeg", "jpe" and "jfif" in any ASCII case (a leading dot is ignored).
bool is_jpeg_ext(std::string_view ext);

/// The photo's sidecar: the path with its last extension replaced by "xmp" (appended when it
/// has none) for the photo that owns its stem's sidecar (`owns_stem_sidecar`), else the full
/// name with ".xmp" appended. Fails when the library, asked which photo of a shared stem owns
/// its sidecar, cannot be read.
Result<std::filesystem::path> find_sidecar_path(const std::filesystem::path& photo);

/// `find_sidecar_path` for readers that go on without the library: when it cannot be read,
/// the stem's owner is told from the folder alone.
std::filesystem::path sidecar_path(const std::filesystem::path& photo);

/// (payload offset, segment end) of the first XMP segment; nothing when there is none or the
/// marker structure breaks before it.
std::optional<std::pair<std::size_t, std::size_t>> find_jpeg_xmp(Bytes jpeg);

/// Walks every segment before the scan; fails with "not a JPEG (missing SOI)", "bad marker at N"
/// or "bad segment length" (Errc::parse).
Result<JpegWalk> jpeg_walk(Bytes jpeg);

/// The JPEG with the walked XMP segment replaced (or removed when `packet` is absent), or a new
/// one inserted at `insert_at`; fails when the packet is too large for one segment.
Result<std::vector<std::uint8_t>> jpeg_assemble(Bytes jpeg, const JpegWalk& walk,
                                                const std::optional<std::string>& packet);

/// Appends one XMP APP1 segment; fails with "XMP packet too large for one APP1 (ExtendedXMP
/// unsupported)" (Errc::too_large) above 65,504 bytes, leaving `out` as it was.
Result<void> write_xmp_app1(std::vector<std::uint8_t>& out, std::string_view packet);

/// The first XMP segment's packet; absent when unreadable, missing or not UTF-8.
std::optional<std::string> read_packet_jpeg(const std::filesystem::path& path);
/// Resource 1060 of a PSD as UTF-8; absent on any failure.
std::optional<std::string> read_packet_psd(const std::filesystem::path& path);
/// Same as `read_packet_psd`.
std::optional<std::string> psd_packet(const std::filesystem::path& path);

/// Writes the packet (stamped, IPTC record and legacy digest refreshed) into the JPEG; the file
/// is untouched when nothing changes and on every failure ("read jpeg P", walk errors, "write T",
/// "rename onto P (is it open in another app?)").
Result<void> write_packet_jpeg(const std::filesystem::path& path, std::string_view packet);
/// Same for a Photoshop file ("read psd P", "rewrite psd resources: E", "rewrite psd xmp P: E").
Result<void> write_packet_psd(const std::filesystem::path& path, std::string_view packet);
/// Writes the sidecar unless it already holds exactly this packet; fails with "write sidecar P",
/// or, the sidecar left as it was, "sidecar P would be larger than 64 MiB, not written"
/// (`Errc::too_large`: above `kSidecarReadBound`, the other sidecar writers' refusal too).
Result<void> write_packet_sidecar(const std::filesystem::path& path, std::string_view packet);

/// The new packet, with "xmp:MetadataDate" set to the local time when it differs from `old`.
std::string stamp_if_changed(const std::optional<std::string>& old, std::string_view packet);

/// The packet with an existing "photoshop:LegacyIPTCDigest" set to the digest; unchanged when
/// no digest is given or the property is missing.
std::string with_legacy_digest(std::string_view packet, const std::optional<iptc::Digest>& digest);

/// The current local time as "YYYY-MM-DDThh:mm:ss+hh:mm".
std::string metadata_date_now();

/// Adds a keyword lineage to the photo's sidecar (created when missing); errors "read sidecar P"
/// for a sidecar that is not UTF-8 text (or not a file), "sidecar P cut short (no closing
/// </rdf:RDF>)" for a packet that cannot take it, "write sidecar P". A failure leaves the
/// sidecar as it was.
Result<void> add_keywords(const std::filesystem::path& sidecar, const Lineage& keywords);
/// Removes the lineage's leaves under `root`; deletes a sidecar left without properties; a
/// missing sidecar is left alone. Errors as `add_keywords`.
Result<void> remove_keywords(const std::filesystem::path& sidecar, const Lineage& keywords,
                             std::string_view root);

/// Keyword lineage edits inside a JPEG (no IPTC refresh); errors "read jpeg P", walk and size
/// errors, "jpeg P cut short (no closing </rdf:RDF>)", "write T", "rename onto P".
Result<void> add_keywords_jpeg(const std::filesystem::path& path, const Lineage& keywords);
/// See `add_keywords_jpeg`.
Result<void> remove_keywords_jpeg(const std::filesystem::path& path, const Lineage& keywords,
                                  std::string_view root);

/// Keyword lineage edits inside a PSD, written through `write_packet_psd` (same errors).
Result<void> add_keywords_psd(const std::filesystem::path& path, const Lineage& keywords);
/// See `add_keywords_psd`.
Result<void> remove_keywords_psd(const std::filesystem::path& path, const Lineage& keywords,
                                 std::string_view root);

/// A held packet with a lineage added or removed (no stamp); without a packet an addition of a
/// non-empty lineage gives a fresh packet, anything else gives none.
std::optional<std::string> edit_lineage_packet_jpeg(const std::optional<std::string>& packet,
                                                    bool add, const Lineage& keywords,
                                                    std::string_view root);

/// "dc:subject" items of the sidecar, JPEG or PSD packet; empty on any failure.
std::vector<std::string> read_keywords(const std::filesystem::path& sidecar);
std::vector<std::string> read_keywords_jpeg(const std::filesystem::path& path);
std::vector<std::string> read_keywords_psd(const std::filesystem::path& path);

/// Replaces the whole keyword set of the sidecar, JPEG or PSD (no IPTC refresh); errors as the
/// corresponding lineage edits.
Result<void> write_keywords(const std::filesystem::path& sidecar,
                            const std::vector<std::string>& keywords);
Result<void> write_keywords_jpeg(const std::filesystem::path& path,
                                 const std::vector<std::string>& keywords);
Result<void> write_keywords_psd(const std::filesystem::path& path,
                                const std::vector<std::string>& keywords);

/// The deepest "lr:hierarchicalSubject" path of the JPEG or PSD packet; empty on any failure.
std::vector<std::string> read_hierarchical_keywords_jpeg(const std::filesystem::path& path);
std::vector<std::string> read_hierarchical_keywords_psd(const std::filesystem::path& path);

/// Culling signals of the first XMP segment of a JPEG file or bytes; empty when there is none.
CullSignals read_rating_label_reject_jpeg(const std::filesystem::path& path);
CullSignals read_rating_label_reject_jpeg_bytes(Bytes jpeg);
/// Culling signals of any photo file: the JPEG segment, else the first embedded "<x:xmpmeta"
/// packet holding a rating or label; empty when there is none.
CullSignals read_rating_label_reject_any_bytes(Bytes file);

/// Culling signals of a photo: its sidecar decides when it holds a rating or reject mark, else
/// the embedded packet; a missing rating falls back to `fallback_rating`, then to `dop_rating`.
/// The label is reduced to its colour label. Never fails.
CullSignals read_cull_signals(const std::filesystem::path& photo, Bytes file,
                              std::optional<std::uint8_t> fallback_rating,
                              const DopRatingReader& dop_rating = {});

} // namespace xmp
