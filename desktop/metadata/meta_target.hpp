// Where the metadata of one photo may be written: an XMP sidecar, the packet embedded in a JPEG
// or in a PSD/PSB file, or nowhere; and what that destination already holds.
#pragma once

#include "core/common/result.hpp"
#include "core/iptc/iptc.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace server {

class ServerState;
struct MetaContents;

/// A photo's file destination; absent (an empty optional) means no file destination.
struct MetaTarget {
    enum class Kind { Sidecar, JpegEmbedded, PsdEmbedded };
    Kind kind = Kind::Sidecar;
    /// The sidecar path for `Sidecar`, the photo path for the embedded kinds.
    std::filesystem::path path;
    /// Why a sidecar's path is not known (the library could not say which photo of the stem
    /// owns "<stem>.xmp"): writers leave the photo for later instead of guessing.
    std::optional<std::string> unresolved;

    bool operator==(const MetaTarget&) const = default;

    /// The IPTC fields the destination holds: none for a sidecar, for a file that cannot be
    /// read, or for a JPEG without exactly one APP13 segment.
    std::optional<iptc::IimFields> iim() const;
    /// The XMP packet the destination holds: nothing when it has none (a missing sidecar, one
    /// of blanks only, a file without packet); an error when a packet or sidecar is there but
    /// cannot be read as UTF-8 text (or the file cannot be read, or is a sidecar larger than
    /// `xmp::kSidecarReadBound`, never read), so that callers leave it untouched instead of
    /// replacing another program's metadata with a fresh packet, and when it is cut short (no
    /// closing "</rdf:RDF>"), so that callers count it as a write that did not reach the file.
    Result<std::optional<std::string>> packet() const;
    /// `packet()` and `iim()` from one reading of the destination (photos run to tens of
    /// megabytes); the IPTC fields are none when the destination cannot be read.
    MetaContents contents() const;
};

/// What one reading of a destination holds.
struct MetaContents {
    Result<std::optional<std::string>> packet;
    std::optional<iptc::IimFields> iim;
};

/// The destination of the photo at `path` in a catalog of kind `kind` under the current
/// switches; never touches the file system.
std::optional<MetaTarget> meta_destination(const ServerState& state, std::string_view path,
                                           std::string_view kind);
/// Why `meta_destination` gives no destination for the photo: "jpeg_off" or "psd_off" (its
/// file type's switch is off), "lr_sidecar_off" (the sidecar switch of a Lightroom photo is
/// off), else "not_writable".
std::string_view no_destination_reason(const ServerState& state, std::string_view path,
                                       std::string_view kind);
/// `meta_destination` when the photo file itself can be examined; nothing otherwise.
std::optional<MetaTarget> meta_target(const ServerState& state, std::string_view path,
                                      std::string_view kind);
/// True when `path` is not empty, the photo file cannot be examined and `meta_destination`
/// gives a destination.
bool meta_file_missing(const ServerState& state, std::string_view path, std::string_view kind);

/// Holds the per-photo write lock of one photo: every read-modify-write of a photo's
/// destination takes it, so two writers never undo each other's change. Re-entrant on its
/// thread. Take it before, never under, the writer or the taxonomy lock.
class PhotoWriteLock {
public:
    explicit PhotoWriteLock(std::string lr_id);
    ~PhotoWriteLock();
    PhotoWriteLock(const PhotoWriteLock&) = delete;
    PhotoWriteLock& operator=(const PhotoWriteLock&) = delete;

    /// Tests only: how many threads wait now for a photo lock another thread holds.
    static std::size_t waiting_for_tests();

private:
    std::string lr_id_;
};

} // namespace server
