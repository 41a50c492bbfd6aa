// An optional, immutable text shared by every record that holds the same value: a catalog's
// interned cells (camera, lens, places, formatted exposure) are kept once per enumeration
// instead of once per photo, and a record stays small to move.
#pragma once

#include <cassert>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace lrcat {

/// Reads like `std::optional<std::string>`; copies share the one text (never changed).
class SharedText {
public:
    SharedText() = default;
    SharedText(std::nullopt_t) {}
    SharedText(std::string text) : text_(std::make_shared<const std::string>(std::move(text))) {}
    SharedText(const char* text) : SharedText(std::string(text)) {}
    SharedText(const std::optional<std::string>& text) {
        if (text) text_ = std::make_shared<const std::string>(*text);
    }
    /// A text owned elsewhere (a block of texts shared by many records, say).
    explicit SharedText(std::shared_ptr<const std::string> text) : text_(std::move(text)) {}

    bool has_value() const { return text_ != nullptr; }
    explicit operator bool() const { return has_value(); }
    const std::string& operator*() const {
        assert(text_ && "SharedText read while empty");
        return *text_;
    }
    const std::string* operator->() const { return &**this; }
    std::string value_or(std::string_view fallback) const {
        return text_ ? *text_ : std::string(fallback);
    }
    void reset() { text_.reset(); }

    /// A copy as a plain optional string.
    std::optional<std::string> optional() const {
        return text_ ? std::optional<std::string>(*text_) : std::nullopt;
    }
    /// The text in place (valid while this or a copy lives).
    std::optional<std::string_view> view() const {
        return text_ ? std::optional<std::string_view>(*text_) : std::nullopt;
    }

    friend bool operator==(const SharedText& a, const SharedText& b) {
        if (a.text_ == b.text_) return true;
        if (!a.text_ || !b.text_) return false;
        return *a.text_ == *b.text_;
    }
    friend bool operator==(const SharedText& a, std::nullopt_t) { return !a.text_; }

private:
    std::shared_ptr<const std::string> text_;
};

} // namespace lrcat
