// Interner: a transparent hash map (FNV-1a over the bytes) beside the texts in id order.
#include "desktop/home/home_index/strs.hpp"

#include "core/collections/places_match.hpp"
#include "core/xmp/text_util.hpp"

namespace server::home_index {

// Turns each distinct text into a 32-bit id and back, so columns can hold numbers instead of
// strings. The vector strs leads from id to text and map_ from text to id; intern_str adds to both
// together, which keeps an id equal to its text's position. absorb_strs merges one table into
// another, and append_translated rewrites id columns with the mapping it returns. The ids_of
// functions only look up, so names never interned drop out.
std::size_t Strs::Hash::operator()(std::string_view s) const noexcept {
    std::uint64_t h = 1469598103934665603ull;
    for (unsigned char c : s) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return static_cast<std::size_t>(h ^ (h >> 29));
}

std::uint32_t Strs::intern_str(std::string_view text) {
    if (auto found = map_.find(text); found != map_.end()) return found->second;
    // Taken before the append, so it is the index the text will have: with 3 texts stored, the
    // next gets id 3.
    const auto id = static_cast<std::uint32_t>(strs.size());
    strs.emplace_back(text);
    map_.emplace(std::string(text), id);
    return id;
}

std::uint32_t Strs::intern(std::optional<std::string> text) {
    // An empty string is still a value and gets an id of its own; only a missing one becomes
    // NO_STR.
    if (!text) return NO_STR;
    return intern_str(*text);
}

std::optional<std::uint32_t> Strs::id(std::string_view text) const {
    if (strs.empty()) return std::nullopt;
    if (auto found = map_.find(text); found != map_.end()) return found->second;
    return std::nullopt;
}

std::string_view Strs::text(std::uint32_t id) const {
    if (id >= strs.size()) return {};
    return strs[id];
}

std::size_t Strs::approx_bytes() const {
    std::size_t bytes = strs.capacity() * sizeof(std::string);
    // Texts of up to 15 bytes are taken to sit inside the string object. Longer ones count twice,
    // once for strs and once for the map key: a capacity of 40 adds 80.
    for (const auto& s : strs) bytes += 2 * (s.capacity() > 15 ? s.capacity() : 0);
    bytes += map_.size() * (sizeof(std::string) + sizeof(std::uint32_t) + 2 * sizeof(void*));
    bytes += map_.bucket_count() * sizeof(void*);
    return bytes;
}

std::unordered_set<std::uint32_t> Strs::ids_of(const std::vector<std::string>& names) const {
    std::unordered_set<std::uint32_t> out;
    for (const auto& name : names)
        if (auto found = id(name)) out.insert(*found);
    return out;
}

std::unordered_set<std::uint32_t> Strs::ids_of_lower(const std::vector<std::string>& names) const {
    std::unordered_set<std::uint32_t> out;
    for (const auto& name : names)
        if (auto found = id(xmp::to_lower_unicode(name))) out.insert(*found);
    return out;
}

std::unordered_set<std::uint32_t>
Strs::ids_of_qualified(const std::vector<std::string>& names) const {
    std::unordered_set<std::uint32_t> out;
    for (const auto& name : names)
        if (collections::could_be_qualified_place(name))
            if (auto found = id(name)) out.insert(*found);
    return out;
}

std::vector<std::uint32_t> absorb_strs(Strs& global, const Strs& local) {
    std::vector<std::uint32_t> to_global;
    to_global.reserve(local.size());
    // Positions in the result are local ids: with local {"a", "b"} and "b" already global id 0, it
    // is {1, 0}.
    for (const auto& text : local.strs) to_global.push_back(global.intern_str(text));
    return to_global;
}

void append_translated(std::vector<std::uint32_t>& out, const std::vector<std::uint32_t>& in,
                       const std::vector<std::uint32_t>& to_global) {
    out.reserve(out.size() + in.size());
    // NO_STR must be tested first, as it would index far past the end of to_global.
    for (std::uint32_t id : in) out.push_back(id == NO_STR ? NO_STR : to_global[id]);
}

} // namespace server::home_index
