// Compact JSON text written without a document. Stored texts take a quick road when they hold
// nothing unusual (no escapes, no numbers out of range, no repeated keys), candidate lists a
// quicker one still; anything else goes through the JSON library itself, so that every road
// writes the same bytes.
#include "core/common/json_text.hpp"

#include "core/common/candidate_text.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace common {
// Named, not anonymous: the build joins sources.
namespace json_text_impl {

// Steps over one multi-byte UTF-8 sequence starting at `i` (a byte >= 0x80): overlong forms,
// surrogates and code points past U+10FFFF are refused, as the JSON library refuses them.
bool skip_utf8(std::string_view s, std::size_t& i) {
    // `i` must be inside `s`. It moves only on success, so after a refusal it still points at the
    // lead byte.
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t extra = 0;
    std::uint32_t cp = 0;
    // 0x80 to 0xBF are continuation bytes, 0xC0 and 0xC1 could only start overlong forms, and 0xF5
    // upwards lies past U+10FFFF: all of them end in the last branch.
    if (c >= 0xC2 && c <= 0xDF) {
        extra = 1;
        cp = c & 0x1Fu;
    } else if (c >= 0xE0 && c <= 0xEF) {
        extra = 2;
        cp = c & 0x0Fu;
    } else if (c >= 0xF0 && c <= 0xF4) {
        extra = 3;
        cp = c & 0x07u;
    } else {
        return false;
    }
    // The lead byte and its `extra` followers must all be there; a sequence cut off by the end of
    // the text is refused before any follower is read.
    if (s.size() - i <= extra) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
        const auto d = static_cast<unsigned char>(s[i + k]);
        if ((d & 0xC0u) != 0x80u) return false;
        // Each follower adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
        cp = (cp << 6) | (d & 0x3Fu);
    }
    // The lead byte alone can't rule these out: E0 80 80 would be code point 0 and ED A0 80 the
    // surrogate 0xD800. Two-byte forms need no such test, as their leads start at 0xC2.
    if (extra == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) return false;
    if (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)) return false;
    i += extra + 1;
    return true;
}

} // namespace json_text_impl

namespace json_text_impl {

// A parsed stored text whose strings need no unescaping: nodes point into the text.
class QuickDocument {
public:
    /// False when the text needs the library's reading (or is no JSON document at all).
    bool parse(std::string_view text) {
        // Nodes keep views into `text`, so it must outlive the write() that follows. Clearing the
        // vectors drops the last row's nodes but keeps their memory.
        s_ = text;
        p_ = 0;
        nodes_.clear();
        kids_.clear();
        stack_.clear();
        // The root is the first node pushed, so it has index 0, on which write() and first_taxon()
        // rely.
        if (!value(0)) return false;
        skip_blanks();
        return p_ == s_.size();
    }

    // Call only after parse() returned true: a failed parse leaves the nodes half built, or none
    // at all.
    void write(std::string& out, bool first_only, FirstTaxon* first) const {
        const Node& root = nodes_[0];
        if (first) *first = first_taxon();
        // Arrays of none or one need no cutting and take the plain path below.
        if (first_only && root.kind == Kind::array && root.count > 1) {
            out += '[';
            write_node(out, kids_[root.begin]);
            out += ']';
            return;
        }
        write_node(out, 0);
    }

private:
    enum class Kind : std::uint8_t { null, yes, no, number, text, array, object };
    // `key` is set for members of an object, `text` and `number` for their own kinds, and `begin`
    // with `count` for containers, whose children are a contiguous stretch of kids_.
    struct Node {
        Kind kind = Kind::null;
        std::string_view key;
        std::string_view text; // a string's bytes
        JsonNumber number;
        std::uint32_t begin = 0; // first child in kids_
        std::uint32_t count = 0;
    };
    // Limits the recursion of value() and write_node(). The root is at depth 0, so 65 nested
    // arrays still pass; deeper texts are left to the library, not refused outright.
    static constexpr int MAX_DEPTH = 64;

    void skip_blanks() {
        while (p_ < s_.size() &&
               (s_[p_] == ' ' || s_[p_] == '\t' || s_[p_] == '\n' || s_[p_] == '\r'))
            ++p_;
    }

    bool literal(std::string_view word, Kind kind) {
        // Near the end substr() gives a shorter piece, so a cut-off "tr" simply compares unequal.
        if (s_.substr(p_, word.size()) != word) return false;
        p_ += word.size();
        nodes_.push_back(Node{kind});
        return true;
    }

    bool string(std::string_view& out) {
        // Callers have already seen the quote at p_.
        ++p_; // the opening quote
        const std::size_t start = p_;
        while (p_ < s_.size()) {
            p_ += plain_ascii_prefix(s_.substr(p_));
            if (p_ >= s_.size()) break;
            const auto c = static_cast<unsigned char>(s_[p_]);
            if (c == '"') {
                out = s_.substr(start, p_ - start);
                ++p_;
                return true;
            }
            // An escape would need unescaping, and a raw control character is not valid JSON;
            // either way the library decides on the whole text.
            if (c == '\\' || c < 0x20) return false;
            if (c >= 0x80) {
                if (!skip_utf8(s_, p_)) return false;
            } else {
                ++p_;
            }
        }
        return false;
    }

    bool number() {
        std::size_t length = 0;
        auto read = read_json_number(s_.substr(p_), length);
        if (!read) return false;
        p_ += length;
        Node node{Kind::number};
        // The value is kept, not its spelling, so 1e2 is written back as 100.0.
        node.number = *read;
        nodes_.push_back(node);
        return true;
    }

    // Moves the children gathered since `mark` into kids_ as node `at`'s children.
    void adopt(std::uint32_t at, std::size_t mark) {
        // Inner containers adopt first, which keeps each child list in one piece. For [1,[2,3]]
        // the inner array puts nodes 3 and 4 into kids_, then the root adds 1 and 2 after them
        // with begin = 2, count = 2.
        nodes_[at].begin = static_cast<std::uint32_t>(kids_.size());
        nodes_[at].count = static_cast<std::uint32_t>(stack_.size() - mark);
        kids_.insert(kids_.end(), stack_.begin() + static_cast<std::ptrdiff_t>(mark), stack_.end());
        stack_.resize(mark);
    }

    bool container(int depth, bool object) {
        // An index, not a reference: reading the children grows nodes_ and may move it.
        const auto at = static_cast<std::uint32_t>(nodes_.size());
        nodes_.push_back(Node{object ? Kind::object : Kind::array});
        // Entries below `mark` belong to the enclosing containers still being read and must stay
        // on the stack.
        const std::size_t mark = stack_.size();
        const char close = object ? '}' : ']';
        ++p_;
        skip_blanks();
        // Only an empty container may close here. After a comma a value or key must follow, so
        // "[1,]" is refused.
        if (p_ < s_.size() && s_[p_] == close) {
            ++p_;
            adopt(at, mark);
            return true;
        }
        for (;;) {
            std::string_view key;
            if (object) {
                skip_blanks();
                if (p_ >= s_.size() || s_[p_] != '"' || !string(key)) return false;
                skip_blanks();
                if (p_ >= s_.size() || s_[p_] != ':') return false;
                ++p_;
            }
            // value() pushes a value's own node before those of its children, so the next free
            // index is the child's.
            const auto child = static_cast<std::uint32_t>(nodes_.size());
            if (!value(depth + 1)) return false;
            // Set only now, because the child's node did not exist when the key was read.
            nodes_[child].key = key;
            stack_.push_back(child);
            skip_blanks();
            if (p_ >= s_.size()) return false;
            if (s_[p_] == ',') {
                ++p_;
                continue;
            }
            if (s_[p_] != close) return false;
            ++p_;
            break;
        }
        adopt(at, mark);
        if (!object) return true;
        auto begin = kids_.begin() + nodes_[at].begin;
        // The children were just appended by adopt(), so they run to the very end of kids_.
        auto end = kids_.end();
        // The library's objects are ordered by key, so {"b":1,"a":2} must come out as
        // {"a":2,"b":1}. Sorting also brings repeated keys side by side for the check below.
        std::sort(begin, end, [&](std::uint32_t a, std::uint32_t b) {
            return nodes_[a].key < nodes_[b].key;
        });
        // A repeated key keeps its last value in the library: leave that to it.
        return std::adjacent_find(begin, end, [&](std::uint32_t a, std::uint32_t b) {
                   return nodes_[a].key == nodes_[b].key;
               }) == end;
    }

    bool value(int depth) {
        if (depth > MAX_DEPTH) return false;
        skip_blanks();
        if (p_ >= s_.size()) return false;
        switch (s_[p_]) {
        case '{': return container(depth, true);
        case '[': return container(depth, false);
        case '"': {
            Node node{Kind::text};
            if (!string(node.text)) return false;
            nodes_.push_back(node);
            return true;
        }
        case 't': return literal("true", Kind::yes);
        case 'f': return literal("false", Kind::no);
        case 'n': return literal("null", Kind::null);
        // Anything that starts no other value lands here too, and fails in read_json_number().
        default: return number();
        }
    }

    const Node* member(const Node& object, std::string_view key) const {
        if (object.kind != Kind::object) return nullptr;
        // Keys are unique once container() has accepted an object, so the first match is the only
        // one.
        for (std::uint32_t k = 0; k < object.count; ++k) {
            const Node& child = nodes_[kids_[object.begin + k]];
            if (child.key == key) return &child;
        }
        return nullptr;
    }

    FirstTaxon first_taxon() const {
        FirstTaxon out;
        const Node& root = nodes_[0];
        // Guards the read of the first child. A first element that is not an object gives no
        // member, hence an empty result.
        if (root.kind != Kind::array || root.count == 0) return out;
        const Node* taxonomy = member(nodes_[kids_[root.begin]], "taxonomy");
        if (!taxonomy || taxonomy->kind != Kind::object) return out;
        // A null or other non-text value leaves the field empty: {"genus":"Vulpes","species":null}
        // yields the genus alone.
        if (const Node* genus = member(*taxonomy, "genus"); genus && genus->kind == Kind::text)
            out.genus = std::string(genus->text);
        if (const Node* species = member(*taxonomy, "species");
            species && species->kind == Kind::text)
            out.species = std::string(species->text);
        return out;
    }

    void write_node(std::string& out, std::uint32_t at) const {
        const Node& node = nodes_[at];
        switch (node.kind) {
        case Kind::null: out += "null"; return;
        case Kind::yes: out += "true"; return;
        case Kind::no: out += "false"; return;
        case Kind::number: append_json_number(out, node.number); return;
        case Kind::text:
            // Quick-road strings hold no byte that needs escaping.
            out += '"';
            out += node.text;
            out += '"';
            return;
        case Kind::array:
        case Kind::object:
            out += node.kind == Kind::object ? '{' : '[';
            for (std::uint32_t k = 0; k < node.count; ++k) {
                if (k > 0) out += ',';
                const std::uint32_t child = kids_[node.begin + k];
                if (node.kind == Kind::object) {
                    out += '"';
                    // Keys went through the same string() scan as values, so they need no escaping
                    // either.
                    out += nodes_[child].key;
                    out += "\":";
                }
                write_node(out, child);
            }
            out += node.kind == Kind::object ? '}' : ']';
            return;
        }
    }

    std::string_view s_;
    std::size_t p_ = 0;
    std::vector<Node> nodes_;
    std::vector<std::uint32_t> kids_;
    std::vector<std::uint32_t> stack_; // children of the containers being read
};

// Absent and non-text members both give none, as in QuickDocument::first_taxon().
std::optional<std::string> text_member(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

void append_through_library(std::string& out, std::string_view text, bool first_only,
                            FirstTaxon* first) {
    nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
    // Reset before the early return, so that a caller reusing `first` doesn't keep the names of an
    // earlier row.
    if (first) *first = {};
    if (doc.is_discarded()) {
        out += "null";
        return;
    }
    // Read before the list is cut below, while `doc` is still the whole document.
    if (first && doc.is_array() && !doc.empty() && doc.front().is_object()) {
        auto taxonomy = doc.front().find("taxonomy");
        if (taxonomy != doc.front().end() && taxonomy->is_object()) {
            first->genus = text_member(*taxonomy, "genus");
            first->species = text_member(*taxonomy, "species");
        }
    }
    if (first_only && doc.is_array() && doc.size() > 1) doc = nlohmann::json::array({doc.front()});
    // Parsed strings are valid UTF-8: the dump cannot fail.
    out += doc.dump();
}

} // namespace json_text_impl

using json_text_impl::skip_utf8;

bool valid_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        if (static_cast<unsigned char>(text[i]) < 0x80)
            ++i;
        else if (!skip_utf8(text, i))
            return false;
    }
    return true;
}

bool append_json_string(std::string& out, std::string_view text) {
    // On bad UTF-8 `out` is cut back to this length, which removes the opening quote and whatever
    // was copied since.
    const std::size_t start = out.size();
    out += '"';
    std::size_t run = 0; // start of the bytes not yet copied
    for (std::size_t i = 0; i < text.size();) {
        // Most texts hold nothing to escape: their plain runs are stepped over a word at a time.
        i += plain_ascii_prefix(text.substr(i));
        if (i >= text.size()) break;
        const auto c = static_cast<unsigned char>(text[i]);
        // Multi-byte characters are checked but not escaped; they stay part of the pending run.
        if (c >= 0x80) {
            if (!skip_utf8(text, i)) {
                out.resize(start);
                return false;
            }
            continue;
        }
        if (c >= 0x20 && c != '"' && c != '\\') {
            ++i;
            continue;
        }
        // Copies the plain bytes before the one to escape. For "a", a tab and "b" this adds "a",
        // then \t is written, `run` moves to 2, and the "b" is added after the loop.
        out.append(text.data() + run, i - run);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        default: {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
            out += escaped;
        }
        }
        run = ++i;
    }
    out.append(text.data() + run, text.size() - run);
    out += '"';
    return true;
}

void append_json_number(std::string& out, double value) {
    // JSON has no infinity or NaN; the library writes null for them too.
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    // Whole values below 10^15 are written by the library as their digits and ".0" (checked
    // against it for tens of millions of them): no need for its shortest-digits search.
    if (std::fabs(value) < 1e15 && value == std::trunc(value)) {
        // signbit() also sees the sign of negative zero, which a test for `value < 0` would miss:
        // -0.0 is written "-0.0".
        if (std::signbit(value)) out += '-';
        char digits[24];
        auto end = std::to_chars(digits, digits + sizeof digits,
                                 static_cast<std::uint64_t>(std::fabs(value)))
                       .ptr;
        out.append(digits, end);
        out += ".0";
        return;
    }
    // The library's own shortest round-trip writer, so that both roads agree digit for digit.
    char buffer[64];
    char* end = nlohmann::detail::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, end);
}

// Reads the number at the start of `s` and ignores what follows; `length` is set only on success.
// The caller judges the rest: of "01" only the "0" is taken, and the parser then refuses the "1".
std::optional<JsonNumber> read_json_number(std::string_view s, std::size_t& length) {
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    std::size_t p = 0;
    const bool negative = p < s.size() && s[p] == '-';
    if (negative) ++p;
    if (p >= s.size()) return std::nullopt;
    if (s[p] == '0') {
        ++p;
    } else if (digit(s[p])) {
        while (p < s.size() && digit(s[p]))
            ++p;
    } else {
        return std::nullopt;
    }
    bool whole = true;
    if (p < s.size() && s[p] == '.') {
        ++p;
        // A point needs a digit after it, so "1." is refused.
        if (p >= s.size() || !digit(s[p])) return std::nullopt;
        while (p < s.size() && digit(s[p]))
            ++p;
        whole = false;
    }
    if (p < s.size() && (s[p] == 'e' || s[p] == 'E')) {
        ++p;
        if (p < s.size() && (s[p] == '+' || s[p] == '-')) ++p;
        if (p >= s.size() || !digit(s[p])) return std::nullopt;
        while (p < s.size() && digit(s[p]))
            ++p;
        whole = false;
    }
    const char* first = s.data();
    const char* last = s.data() + p;
    JsonNumber out;
    std::from_chars_result read{};
    // The sign picks the kind: "-5" is a signed integer, "5" an unsigned one, so values up to
    // 18446744073709551615 are held exactly. "-0" becomes the integer 0.
    if (whole && negative) {
        out.kind = JsonNumber::Kind::integer;
        read = std::from_chars(first, last, out.integer);
    } else if (whole) {
        out.kind = JsonNumber::Kind::whole;
        read = std::from_chars(first, last, out.whole);
    } else {
        out.kind = JsonNumber::Kind::real;
        read = std::from_chars(first, last, out.real);
        if (read.ec == std::errc() && !std::isfinite(out.real)) return std::nullopt;
    }
    // A whole number too large for 64 bits, such as 18446744073709551616, ends here; the whole
    // text then goes to the library, which reads it as a float.
    if (read.ec != std::errc() || read.ptr != last) return std::nullopt;
    length = p;
    return out;
}

void append_json_number(std::string& out, const JsonNumber& number) {
    switch (number.kind) {
    case JsonNumber::Kind::integer: append_json_int(out, number.integer); return;
    case JsonNumber::Kind::whole: {
        char buffer[24];
        auto end = std::to_chars(buffer, buffer + sizeof buffer, number.whole).ptr;
        out.append(buffer, end);
        return;
    }
    case JsonNumber::Kind::real: append_json_number(out, number.real); return;
    }
}

void append_json_int(std::string& out, std::int64_t value) {
    // The longest value, the most negative one, takes 20 characters.
    char buffer[24];
    auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    out.append(buffer, end);
}

void append_parsed_json(std::string& out, std::string_view text, bool first_only,
                        FirstTaxon* first) {
    // Candidate lists, the most common stored text by far, have a reader of their own.
    if (append_candidate_list(out, text, first_only, first)) return;
    // One reader per thread keeps its buffers from row to row.
    thread_local json_text_impl::QuickDocument quick;
    // Nothing reaches `out` until a reader has accepted the whole text, so falling through to the
    // next one leaves no partial output. Text that is not JSON ends up as "null".
    if (quick.parse(text)) {
        quick.write(out, first_only, first);
        return;
    }
    json_text_impl::append_through_library(out, text, first_only, first);
}

} // namespace common
