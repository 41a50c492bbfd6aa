// Source kinds: what sort of place a photo comes from, read from a `catalogs.kind` text or from
// the three-byte prefix of a photo identifier, and the identifier of a loose file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace source {

/// The seven kinds of photo source, in their stored numeric order.
enum class SourceKind : std::uint8_t {
    lightroom = 0,
    folder = 1,
    apple = 2,
    google = 3,
    lrcloud = 4,
    independent = 5,
    havrel = 6,
};

/// The kind a `catalogs.kind` text names: blanks trimmed, ASCII letters lower-cased, then an
/// exact match of a kind's word; anything else (and the empty text) is `lightroom`. Never fails.
SourceKind from_kind(std::string_view text);

/// The kind a photo identifier's prefix names ("fp:"/"fs:" folder, "ap:", "gp:", "lc:", "if:",
/// "hv:", compared case-sensitively); anything else is `lightroom`. Never fails.
SourceKind from_lr_id(std::string_view lr_id);

/// The stored text form of a kind ("lightroom", "folder", ...).
std::string_view kind_text(SourceKind kind);

/// Identifier of a loose file: "if:" + BLAKE3 of (path, 0, mtime LE64, 0, size LE64), 67
/// lower-case characters. The same file, path, time and size always give the same identifier.
std::string new_independent_lr_id(std::string_view path, std::uint64_t mtime_secs,
                                  std::uint64_t size);

} // namespace source
