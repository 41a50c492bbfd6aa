// The parser's reading of a stored candidate list for the triage document (`CandidateReader`),
// for the lists the quick road (core/common/quick_candidates.hpp) leaves to it.
#pragma once

#include "core/common/quick_candidates.hpp"
#include "desktop/detections/triage_list.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string_view>
#include <vector>

namespace server {
// Named, not anonymous: the build joins sources.

using nlohmann::json;

/// Reads a candidate list straight from the parser's events, without building the JSON tree:
/// an array of objects whose known members have their types. A missing or null member is
/// absent; other members are skipped whatever they hold; a known member of another type, an
/// element that is not an object or a text that is not an array makes the list unreadable.
class CandidateReader : public nlohmann::json_sax<json> {
public:
    std::vector<TriageCandidate> cands;

    bool null() override { return scalar(Kind::null); }
    bool boolean(bool) override { return scalar(Kind::other); }
    bool number_integer(number_integer_t v) override {
        return number(static_cast<double>(v));
    }
    bool number_unsigned(number_unsigned_t v) override {
        return number(static_cast<double>(v));
    }
    bool number_float(number_float_t v, const string_t&) override { return number(v); }
    bool string(string_t& v) override {
        if (skip_ > 0) return true;
        if (!in_object()) return false;
        if (member_ == Member::none) return true;
        std::optional<std::string>* target = text_target();
        if (target == nullptr) return false;
        *target = std::move(v);
        return done_value();
    }
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override {
        if (skip_ > 0) return ++skip_, true;
        switch (where_) {
        case Where::top: return false;
        case Where::list: where_ = Where::candidate; cands.emplace_back(); return true;
        case Where::candidate:
            if (member_ == Member::taxonomy) {
                where_ = Where::taxonomy;
                member_ = Member::none;
                return true;
            }
            if (member_ != Member::none) return false;
            return ++skip_, true;
        case Where::taxonomy:
            if (member_ != Member::none) return false;
            return ++skip_, true;
        case Where::done: return false;
        }
        return false;
    }
    bool key(string_t& name) override {
        if (skip_ > 0) return true;
        member_ = Member::none;
        if (where_ == Where::candidate) {
            if (name == "label") member_ = Member::label;
            else if (name == "commonName") member_ = Member::common_name;
            else if (name == "confidence") member_ = Member::confidence;
            else if (name == "taxonomy") member_ = Member::taxonomy;
        } else if (where_ == Where::taxonomy) {
            if (name == "class") member_ = Member::class_name;
            else if (name == "family") member_ = Member::family;
            else if (name == "genus") member_ = Member::genus;
            else if (name == "species") member_ = Member::species;
        }
        return true;
    }
    bool end_object() override {
        if (skip_ > 0) return --skip_, true;
        if (where_ == Where::taxonomy) where_ = Where::candidate;
        else where_ = Where::list;
        member_ = Member::none;
        return true;
    }
    bool start_array(std::size_t) override {
        if (skip_ > 0) return ++skip_, true;
        if (where_ == Where::top) {
            where_ = Where::list;
            return true;
        }
        if (!in_object() || member_ != Member::none) return false;
        return ++skip_, true;
    }
    bool end_array() override {
        if (skip_ > 0) return --skip_, true;
        where_ = Where::done; // the list is closed
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

private:
    enum class Where { top, list, candidate, taxonomy, done };
    enum class Member { none, label, common_name, confidence, taxonomy, class_name, family, genus,
                        species };
    enum class Kind { null, other };

    std::optional<std::string>* text_target() {
        if (cands.empty()) return nullptr;
        TriageCandidate& c = cands.back();
        switch (member_) {
        case Member::label: return &c.label;
        case Member::common_name: return &c.common_name;
        case Member::class_name: return &c.taxonomy.class_name;
        case Member::family: return &c.taxonomy.family;
        case Member::genus: return &c.taxonomy.genus;
        case Member::species: return &c.taxonomy.species;
        default: return nullptr;
        }
    }
    bool in_object() const { return where_ == Where::candidate || where_ == Where::taxonomy; }
    bool done_value() {
        member_ = Member::none;
        return true;
    }
    bool scalar(Kind kind) {
        if (skip_ > 0) return true;
        if (!in_object()) return false;
        if (member_ == Member::none) return true;
        if (kind == Kind::other) return false;
        // null: the member is absent (a later null undoes an earlier value, as in an object).
        if (member_ == Member::confidence) cands.back().confidence.reset();
        else if (member_ == Member::taxonomy) cands.back().taxonomy = TriageTaxonomy{};
        else if (auto* target = text_target()) target->reset();
        return done_value();
    }
    bool number(double v) {
        if (skip_ > 0) return true;
        if (!in_object()) return false;
        if (member_ == Member::none) return true;
        if (member_ != Member::confidence) return false;
        cands.back().confidence = v;
        return done_value();
    }

    Where where_ = Where::top;
    Member member_ = Member::none;
    std::size_t skip_ = 0;
};

} // namespace server
