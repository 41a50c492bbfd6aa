// The quick road through a stored species candidate list, without the parser: plain strings,
// plain numbers and the candidate's known members of their types. Any other text is left to a
// parser's reading, so the two roads agree on every list this one accepts.
#pragma once

#include "core/common/json_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

namespace common {

/// A candidate whose texts are borrowed from the stored list (or from the parser's reading).
struct CandidateView {
    std::optional<std::string_view> label, common_name;
    std::optional<double> confidence;
    std::optional<std::string_view> class_name, family, genus, species;
};

/// The common road through a stored candidate list, without the parser: strings without
/// escapes, plain numbers, known members of their types. Nothing when the text holds anything
/// else (or is no candidate list): the parser's reading then decides, so both roads agree.
class QuickCandidates {
public:
    /// `every_confidence`: every candidate's confidence is read; otherwise only the first
    /// one's (the one a list shows), the others' checked, then left absent.
    explicit QuickCandidates(bool every_confidence = false) : every_confidence_(every_confidence) {}

    /// Fills `out` (its texts borrowed from `text`); false when the parser must decide.
    bool read(std::string_view text, std::vector<CandidateView>& out) {
        s_ = text;
        p_ = 0;
        out.clear();
        blanks();
        if (!take('[')) return false;
        blanks();
        if (take(']')) return end();
        for (;;) {
            blanks();
            if (!take('{')) return false;
            out.emplace_back();
            read_confidence_ = every_confidence_ || out.size() == 1;
            if (!candidate(out.back())) return false;
            blanks();
            if (take(',')) continue;
            if (take(']')) break;
            return false;
        }
        return end();
    }

private:
    static constexpr int MAX_DEPTH = 32;

    bool end() {
        blanks();
        return p_ == s_.size();
    }
    // Called between every two tokens: kept in line, where stored lists (written without
    // blanks, most of them) pass with one test.
    [[gnu::always_inline]] void blanks() {
        while (p_ < s_.size() && static_cast<unsigned char>(s_[p_]) <= ' ' &&
               (s_[p_] == ' ' || s_[p_] == '\t' || s_[p_] == '\n' || s_[p_] == '\r'))
            ++p_;
    }
    [[gnu::always_inline]] bool take(char c) {
        if (p_ < s_.size() && s_[p_] == c) {
            ++p_;
            return true;
        }
        return false;
    }
    bool at(char c) const { return p_ < s_.size() && s_[p_] == c; }

    // A string without escapes or control characters, its bytes valid UTF-8. Names and labels
    // are short: a byte at a time, in line, costs less here than a call per string.
    bool string(std::string_view& out) {
        if (!take('"')) return false;
        const char* text = s_.data();
        const std::size_t size = s_.size();
        const std::size_t start = p_;
        unsigned char wide = 0;
        for (std::size_t i = start; i < size; ++i) {
            const auto c = static_cast<unsigned char>(text[i]);
            if (c == '"') {
                out = std::string_view(text + start, i - start);
                p_ = i + 1;
                return wide < 0x80 || common::valid_utf8(out);
            }
            if (c == '\\' || c < 0x20) return false;
            wide |= c;
        }
        return false;
    }

    static bool digit(char c) { return c >= '0' && c <= '9'; }

    // A number as the parser reads it: whole ones as integers, then widened. With `value` null
    // only its form is checked, and it is converted only where it could be out of range (a
    // whole one of 19 digits or more, or one with an exponent or of 300 characters or more),
    // where the parser must then decide.
    bool number(double* value) {
        const std::size_t start = p_;
        const bool negative = take('-');
        if (take('0')) {
        } else if (p_ < s_.size() && digit(s_[p_])) {
            while (p_ < s_.size() && digit(s_[p_])) ++p_;
        } else {
            return false;
        }
        const std::size_t whole_digits = p_ - start - (negative ? 1 : 0);
        bool whole = true;
        bool exponent = false;
        if (take('.')) {
            if (p_ >= s_.size() || !digit(s_[p_])) return false;
            while (p_ < s_.size() && digit(s_[p_])) ++p_;
            whole = false;
        }
        if (at('e') || at('E')) {
            ++p_;
            if (at('+') || at('-')) ++p_;
            if (p_ >= s_.size() || !digit(s_[p_])) return false;
            while (p_ < s_.size() && digit(s_[p_])) ++p_;
            whole = false;
            exponent = true;
        }
        if (!value && (whole ? whole_digits <= 18 : !exponent && p_ - start < 300)) return true;
        double out = 0;
        const char* first = s_.data() + start;
        const char* last = s_.data() + p_;
        std::from_chars_result read{};
        if (whole && negative) {
            std::int64_t v = 0;
            read = std::from_chars(first, last, v);
            out = static_cast<double>(v);
        } else if (whole) {
            std::uint64_t v = 0;
            read = std::from_chars(first, last, v);
            out = static_cast<double>(v);
        } else {
            read = std::from_chars(first, last, out);
            if (read.ec == std::errc() && !std::isfinite(out)) return false;
        }
        if (value) *value = out;
        return read.ec == std::errc() && read.ptr == last;
    }

    bool literal(std::string_view word) {
        if (s_.size() - p_ < word.size() || s_.compare(p_, word.size(), word) != 0) return false;
        p_ += word.size();
        return true;
    }

    // Steps over any value of a member nobody reads.
    bool skip(int depth) {
        if (depth > MAX_DEPTH) return false;
        blanks();
        if (p_ >= s_.size()) return false;
        std::string_view text;
        switch (s_[p_]) {
        case '"': return string(text);
        case 't': return literal("true");
        case 'f': return literal("false");
        case 'n': return literal("null");
        case '[':
        case '{': {
            const bool object = s_[p_] == '{';
            const char close = object ? '}' : ']';
            ++p_;
            blanks();
            if (take(close)) return true;
            for (;;) {
                blanks();
                if (object) {
                    if (!string(text)) return false;
                    blanks();
                    if (!take(':')) return false;
                }
                if (!skip(depth + 1)) return false;
                blanks();
                if (take(',')) continue;
                return take(close);
            }
        }
        default: return number(nullptr);
        }
    }

    // A text member: a string, or null for an absent one.
    bool text(std::optional<std::string_view>& target) {
        blanks();
        if (literal("null")) {
            target.reset();
            return true;
        }
        std::string_view value;
        if (!string(value)) return false;
        target = value;
        return true;
    }

    // The members of an object, `member` reading each one; after its opening brace.
    template <class Member> bool members(Member&& member) {
        blanks();
        if (take('}')) return true;
        for (;;) {
            blanks();
            std::string_view key;
            if (!string(key)) return false;
            blanks();
            if (!take(':')) return false;
            if (!member(key)) return false;
            blanks();
            if (take(',')) continue;
            return take('}');
        }
    }

    bool taxonomy(CandidateView& cand) {
        return members([&](std::string_view key) {
            if (key == "class") return text(cand.class_name);
            if (key == "family") return text(cand.family);
            if (key == "genus") return text(cand.genus);
            if (key == "species") return text(cand.species);
            return skip(2);
        });
    }

    bool candidate(CandidateView& cand) {
        return members([&](std::string_view key) {
            if (key == "label") return text(cand.label);
            if (key == "commonName") return text(cand.common_name);
            if (key == "confidence") {
                blanks();
                if (literal("null")) {
                    cand.confidence.reset();
                    return true;
                }
                double value = 0;
                if (!number(read_confidence_ ? &value : nullptr)) return false;
                cand.confidence = read_confidence_ ? std::optional(value) : std::nullopt;
                return true;
            }
            if (key == "taxonomy") {
                blanks();
                if (literal("null")) {
                    cand.class_name = cand.family = cand.genus = cand.species = std::nullopt;
                    return true;
                }
                // A second taxonomy object adds to the first, as the parser's reading does.
                return take('{') && taxonomy(cand);
            }
            return skip(1);
        });
    }

    std::string_view s_;
    std::size_t p_ = 0;
    bool every_confidence_ = false;
    bool read_confidence_ = false; // the candidate being read has its confidence read
};

} // namespace common
