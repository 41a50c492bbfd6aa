// Kinds from their stored texts and from photo identifier prefixes.
#include "core/source/source_kind.hpp"

#include "core/hash/blake3.hpp"
#include "core/source/id_hash.hpp"
#include "core/common/text.hpp"

#include <array>
#include <utility>

namespace source {

namespace {

// Two tables turn stored words and identifier prefixes into kinds, and whatever matches no entry
// becomes lightroom instead of an error. kind_text gives back the words that from_kind reads, so
// the word table and its switch must agree. Identifiers made by new_independent_lr_id start with
// "if:", which from_lr_id maps back to independent.
constexpr std::array<std::pair<std::string_view, SourceKind>, 6> stored_kind_words{{
    {"folder", SourceKind::folder},
    {"apple", SourceKind::apple},
    {"google", SourceKind::google},
    {"lrcloud", SourceKind::lrcloud},
    {"independent", SourceKind::independent},
    {"havrel", SourceKind::havrel},
}};

// Each prefix must be three bytes long, the length from_lr_id cuts off before comparing.
constexpr std::array<std::pair<std::string_view, SourceKind>, 7> lr_id_prefixes{{
    {"fp:", SourceKind::folder},
    {"fs:", SourceKind::folder},
    {"ap:", SourceKind::apple},
    {"gp:", SourceKind::google},
    {"lc:", SourceKind::lrcloud},
    {"if:", SourceKind::independent},
    {"hv:", SourceKind::havrel},
}};

} // namespace

SourceKind from_kind(std::string_view text) {
    std::string word(common::trim_unicode(text));
    // Only ASCII letters are lowered, after trimming, so " Apple " matches "apple".
    for (char& c : word) {
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    }
    for (const auto& [name, kind] : stored_kind_words) {
        if (word == name) return kind;
    }
    return SourceKind::lightroom;
}

SourceKind from_lr_id(std::string_view lr_id) {
    if (lr_id.size() < 3) return SourceKind::lightroom;
    // Compared with case, so "FP:" is not a folder prefix.
    const std::string_view head = lr_id.substr(0, 3);
    for (const auto& [prefix, kind] : lr_id_prefixes) {
        if (head == prefix) return kind;
    }
    return SourceKind::lightroom;
}

std::string_view kind_text(SourceKind kind) {
    switch (kind) {
    case SourceKind::folder: return "folder";
    case SourceKind::apple: return "apple";
    case SourceKind::google: return "google";
    case SourceKind::lrcloud: return "lrcloud";
    case SourceKind::independent: return "independent";
    case SourceKind::havrel: return "havrel";
    case SourceKind::lightroom: break;
    }
    return "lightroom";
}

std::string new_independent_lr_id(std::string_view path, std::uint64_t mtime_secs,
                                  std::uint64_t size) {
    hash::Blake3 hasher;
    hasher.update(path);
    // The zero byte ends the variable-length path before the fixed-width numbers. The order and
    // widths of these inputs determine the identifier, so changing them gives the same photo a new
    // one.
    hash_zero(hasher);
    hash_le64(hasher, mtime_secs);
    hash_zero(hasher);
    hash_le64(hasher, size);
    return "if:" + hasher.finalize_hex();
}

} // namespace source
