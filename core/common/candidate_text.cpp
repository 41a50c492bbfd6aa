// The candidate list's own reader: members land in fixed places kept in key order, so writing
// needs no sort; strings are copied as stored, since the shape admits no escapes.
#include "core/common/candidate_text.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace common {
// Named, not anonymous: the build joins sources.
namespace candidate_text_impl {

// A candidate's members in the byte order of their keys: the order the answer has them in.
constexpr std::string_view KEYS[] = {"catalogId", "commonName",      "confidence",
                                     "cosineSimilarity", "dogPrototypeCos", "label",
                                     "taxonomy",  "viaDogPrototype"};
constexpr std::size_t SLOTS = std::size(KEYS);
constexpr std::size_t TAXONOMY = 6;
// Each key as the answer writes it after an earlier member: comma, quoted key, colon.
constexpr std::string_view HEADS[] = {",\"catalogId\":",        ",\"commonName\":",
                                      ",\"confidence\":",       ",\"cosineSimilarity\":",
                                      ",\"dogPrototypeCos\":",  ",\"label\":",
                                      ",\"taxonomy\":",         ",\"viaDogPrototype\":"};

// Byte-wise comparisons of short keys, inline: a library call per pair of names would cost
// more than the comparison.
bool same(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) return false;
    return true;
}

bool before(std::string_view a, std::string_view b) {
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i)
        if (a[i] != b[i])
            return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
    return a.size() < b.size();
}

int slot_of(std::string_view key) {
    // Told apart by length and first letter, then checked whole.
    int slot = -1;
    switch (key.size()) {
    case 5: slot = 5; break;
    case 8: slot = 6; break;
    case 9: slot = 0; break;
    case 10: slot = key[1] == 'o' && key[2] == 'm' ? 1 : 2; break;
    case 15: slot = key[0] == 'd' ? 4 : 7; break;
    case 16: slot = 3; break;
    default: return -1;
    }
    return same(KEYS[slot], key) ? slot : -1;
}

class CandidateReader {
public:
    /// False when `text` is not a candidate list of the plain shape.
    bool read(std::string_view text) {
        s_ = text;
        p_ = 0;
        candidates_.clear();
        names_.clear();
        if (!take('[')) return false;
        if (!take(']')) {
            do {
                if (!candidate()) return false;
            } while (take(','));
            if (!take(']')) return false;
        }
        return p_ == s_.size();
    }

    void write(std::string& out, bool first_only, FirstTaxon* first) const {
        if (first) *first = first_taxon();
        const std::size_t count = first_only ? std::min<std::size_t>(1, candidates_.size())
                                             : candidates_.size();
        out += '[';
        for (std::size_t c = 0; c < count; ++c) {
            if (c > 0) out += ',';
            write_candidate(out, candidates_[c]);
        }
        out += ']';
    }

private:
    enum class Kind : std::uint8_t { absent, raw, number, names };
    struct Value {
        Kind kind = Kind::absent;
        std::string_view raw;  // a string with its quotes, a literal, or names in key order
        JsonNumber number;
        std::uint32_t begin = 0; // the taxonomy's first name in names_
        std::uint32_t count = 0;
    };
    using Candidate = std::array<Value, SLOTS>;
    struct Name {
        std::string_view key;
        std::string_view raw; // the value: a string with its quotes, or null
    };

    bool take(char c) {
        if (p_ < s_.size() && s_[p_] == c) {
            ++p_;
            return true;
        }
        return false;
    }

    // A string without escapes or control characters, its bytes valid UTF-8; `raw` keeps the
    // quotes, `bytes` does not.
    bool string(std::string_view& raw, std::string_view& bytes) {
        const std::size_t open = p_;
        if (!take('"')) return false;
        bool wide = false;
        while (p_ < s_.size()) {
            p_ += plain_ascii_prefix(s_.substr(p_));
            if (p_ >= s_.size()) return false;
            const auto c = static_cast<unsigned char>(s_[p_]);
            if (c == '"') {
                bytes = s_.substr(open + 1, p_ - open - 1);
                raw = s_.substr(open, p_ + 1 - open);
                ++p_;
                return !wide || valid_utf8(bytes);
            }
            if (c == '\\' || c < 0x20) return false;
            wide = true;
            ++p_;
        }
        return false;
    }

    bool literal(std::string_view word, std::string_view& raw) {
        if (s_.substr(p_, word.size()) != word) return false;
        raw = s_.substr(p_, word.size());
        p_ += word.size();
        return true;
    }

    bool scalar(Value& value) {
        if (p_ >= s_.size()) return false;
        std::string_view bytes;
        value.kind = Kind::raw;
        switch (s_[p_]) {
        case '"': return string(value.raw, bytes);
        case 't': return literal("true", value.raw);
        case 'f': return literal("false", value.raw);
        case 'n': return literal("null", value.raw);
        default: {
            std::size_t length = 0;
            auto number = read_json_number(s_.substr(p_), length);
            if (!number) return false;
            value.kind = Kind::number;
            value.number = *number;
            p_ += length;
            return true;
        }
        }
    }

    // A taxonomy object: names or nulls, kept in key order. One stored in that order already
    // (as the species stage stores it) is written as it is.
    bool names(Value& value) {
        const std::size_t open = p_;
        ++p_; // the opening brace
        value.kind = Kind::names;
        value.begin = static_cast<std::uint32_t>(names_.size());
        if (!take('}')) {
            do {
                Name name;
                std::string_view key_raw;
                std::string_view bytes;
                if (!string(key_raw, name.key) || !take(':')) return false;
                if (p_ < s_.size() && s_[p_] == '"') {
                    if (!string(name.raw, bytes)) return false;
                } else if (!literal("null", name.raw)) {
                    return false;
                }
                names_.push_back(name);
            } while (take(','));
            if (!take('}')) return false;
        }
        value.count = static_cast<std::uint32_t>(names_.size() - value.begin);
        auto begin = names_.begin() + value.begin;
        auto by_key = [](const Name& a, const Name& b) { return before(a.key, b.key); };
        const bool in_order = std::is_sorted(begin, names_.end(), by_key);
        if (!in_order) std::sort(begin, names_.end(), by_key);
        // A repeated key keeps its last value in the library: leave that to it.
        if (std::adjacent_find(begin, names_.end(), [](const Name& a, const Name& b) {
                return same(a.key, b.key);
            }) != names_.end())
            return false;
        if (in_order) value.raw = s_.substr(open, p_ - open);
        return true;
    }

    bool candidate() {
        if (!take('{')) return false;
        Candidate& candidate = candidates_.emplace_back();
        if (take('}')) return true;
        do {
            std::string_view key_raw;
            std::string_view key;
            if (!string(key_raw, key) || !take(':')) return false;
            const int slot = slot_of(key);
            if (slot < 0 || candidate[slot].kind != Kind::absent) return false;
            Value& value = candidate[slot];
            const bool is_object = p_ < s_.size() && s_[p_] == '{';
            if (is_object ? slot != TAXONOMY || !names(value) : !scalar(value)) return false;
        } while (take(','));
        return take('}');
    }

    FirstTaxon first_taxon() const {
        FirstTaxon out;
        if (candidates_.empty()) return out;
        const Value& taxonomy = candidates_.front()[TAXONOMY];
        if (taxonomy.kind != Kind::names) return out;
        for (std::uint32_t k = 0; k < taxonomy.count; ++k) {
            const Name& name = names_[taxonomy.begin + k];
            if (name.raw.front() != '"') continue;
            const std::string_view bytes = name.raw.substr(1, name.raw.size() - 2);
            if (name.key == "genus") out.genus = std::string(bytes);
            if (name.key == "species") out.species = std::string(bytes);
        }
        return out;
    }

    void write_candidate(std::string& out, const Candidate& candidate) const {
        out += '{';
        bool first = true;
        for (std::size_t k = 0; k < SLOTS; ++k) {
            const Value& value = candidate[k];
            if (value.kind == Kind::absent) continue;
            out += first ? HEADS[k].substr(1) : HEADS[k];
            first = false;
            switch (value.kind) {
            case Kind::absent: break;
            case Kind::raw: out += value.raw; break;
            case Kind::number: append_json_number(out, value.number); break;
            case Kind::names:
                if (!value.raw.empty()) {
                    out += value.raw;
                    break;
                }
                out += '{';
                for (std::uint32_t n = 0; n < value.count; ++n) {
                    const Name& name = names_[value.begin + n];
                    if (n > 0) out += ',';
                    out += '"';
                    out += name.key;
                    out += "\":";
                    out += name.raw;
                }
                out += '}';
                break;
            }
        }
        out += '}';
    }

    std::string_view s_;
    std::size_t p_ = 0;
    std::vector<Candidate> candidates_;
    std::vector<Name> names_;
};

} // namespace candidate_text_impl

bool append_candidate_list(std::string& out, std::string_view text, bool first_only,
                           FirstTaxon* first) {
    // One reader per thread keeps its buffers from row to row.
    thread_local candidate_text_impl::CandidateReader reader;
    if (!reader.read(text)) return false;
    reader.write(out, first_only, first);
    return true;
}

} // namespace common
