// Which sidecar a photo reads and writes when several photos of one folder share a stem:
// "<stem>.xmp" belongs to one of them and stays with it, every other one has "<name>.xmp".
// One decision for the folder walk and every reader and writer, so that no photo reads or
// overwrites another photo's flags and results.
#pragma once

#include "core/common/result.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace xmp {

/// A stored photo of a shared stem, as the library holds it.
struct HeldStemPhoto {
    std::string path;
    /// It read and wrote "<stem>.xmp" when it was stored (a photo stored before this was
    /// recorded counts as such).
    bool owns_stem_sidecar = true;
};

/// The library's stored photos among `paths` (photos of one stem in one folder; photos that do
/// not own may be left out); nothing stored gives an empty list, a library that cannot be read
/// a failure (never "no owner").
using HeldStemLookup =
    std::function<Result<std::vector<HeldStemPhoto>>(const std::vector<std::string>& paths)>;

/// Installs the library's look-up (an empty one removes it); consulted only for stems that
/// more than one photo of a folder share.
void set_held_stem_lookup(HeldStemLookup lookup);

/// What the decision needs to know of one photo and its folder.
struct StemFacts {
    std::string_view name;                     ///< the photo's file name
    std::vector<std::string_view> stem_photos; ///< names of the folder's photos of its stem, itself included
    bool own_exists = false;                   ///< "<name>.xmp" is a file of the folder
    std::vector<std::string_view> held_owners; ///< stem photos the library holds as owner of "<stem>.xmp"
};

/// True when the photo reads and writes "<stem>.xmp", false for "<name>.xmp". In order: a
/// photo that is not a RAW and has its own "<name>.xmp" keeps it; the one stored owner of the
/// stem keeps "<stem>.xmp"; else the one RAW of the stem (extension in any case); else a photo
/// alone with its stem. When no owner can be told, every photo of the stem has its own.
bool owns_stem_sidecar(const StemFacts& facts);

/// The part of a file name before its last dot past the start (the whole name without one).
std::string_view stem_of_name(std::string_view name);

/// Whether the file name names a photo the program reads (extension in any case).
bool is_photo_name(std::string_view name);

/// The names among `names` (photos of `folder`) that the library holds as owners of their
/// stem's sidecar, sorted; one question to the installed look-up for them all. Fails when the
/// library cannot be read.
Result<std::vector<std::string>> held_owner_names(const std::filesystem::path& folder,
                                                  const std::vector<std::string_view>& names);

/// The library's owners among the folder's photos of the photo's stem (`stem_photos` are
/// names within `folder`); asks the installed look-up only when more than one photo shares
/// the stem. Fails when the library cannot be read.
Result<std::vector<std::string>> held_stem_owners(const std::filesystem::path& folder,
                                                  const std::vector<std::string_view>& stem_photos);

} // namespace xmp
