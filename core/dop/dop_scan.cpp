// The ".dop" scanner: root, table listing, quoted strings and the choice of the latest item.
#include "core/dop/dop_scan.hpp"

#include "core/common/text.hpp"
#include "core/platform/path_text.hpp"

namespace dop {

namespace {

// Reads Lua-like sidecar text by byte offset: a table is a range starting at its "{", and nothing
// is kept between calls. `item_opens` walks down from `root_open` by alternating `get` and
// `table_of`, which relists each nested table through `entries`. `latest_item_open` then compares
// the dates of the items found. Keys are views and values are offsets into the caller's text, so
// that same text must stay alive and be passed to every later call. Malformed input gives an empty
// optional, not an exception.
bool dop_blank(char c) {
    return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

// Skips blanks and "--" comments from `pos`.
std::size_t dop_skip_blanks(std::string_view text, std::size_t pos) {
    // A comment on the last line has no line feed and runs to the end, so the result can equal
    // `text.size()`; callers check it before indexing.
    while (pos < text.size()) {
        if (dop_blank(text[pos])) {
            ++pos;
        } else if (text.compare(pos, 2, "--") == 0) {
            const auto eol = text.find('\n', pos);
            pos = eol == std::string_view::npos ? text.size() : eol + 1;
        } else {
            break;
        }
    }
    return pos;
}

// Offset of the quote closing the string opened at `open`; none on a line feed or the end.
std::optional<std::size_t> dop_quote_end(std::string_view text, std::size_t open) {
    // `open` must be the offset of a quote. The other kind of quote is ordinary content, so "it's"
    // closes at the double quote.
    const char quote = text[open];
    for (std::size_t i = open + 1; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\\') {
            ++i; // the escaped byte, whatever it is
        } else if (c == '\n') {
            return std::nullopt;
        } else if (c == quote) {
            return i;
        }
    }
    return std::nullopt;
}

// Offset of the "}" matching the "{" at `open` (comments are not recognised by this walk).
std::optional<std::size_t> dop_brace_end(std::string_view text, std::size_t open) {
    // The walk must start on the "{" itself, which brings the depth to 1. In "{a={}}" from offset
    // 0, the brace at 4 lowers the depth from 2 to 1 and the one at 5 is returned. Quoted strings
    // are jumped over, so a brace inside a value does not count.
    int depth = 0;
    for (std::size_t i = open; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"' || c == '\'') {
            auto end = dop_quote_end(text, i);
            if (!end) return std::nullopt;
            i = *end;
        } else if (c == '{') {
            ++depth;
        } else if (c == '}') {
            if (depth == 1) return i;
            --depth;
        }
    }
    return std::nullopt;
}

bool dop_ident_start(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

bool dop_ident_char(char c) {
    return dop_ident_start(c) || (c >= '0' && c <= '9');
}

// Only spaces and tabs between the line start and `at`.
bool dop_first_on_line(std::string_view text, std::size_t at) {
    // `entries` relies on this to refuse two entries sharing a line, such as "a = 1, b = 2".
    std::size_t i = at;
    while (i > 0 && text[i - 1] != '\n') {
        if (text[i - 1] != ' ' && text[i - 1] != '\t') return false;
        --i;
    }
    return true;
}

std::pair<std::string, std::string> dop_item_dates(std::string_view text, std::size_t open) {
    // Modification date first, because the pair is compared in that order. A missing, unquoted or
    // unreadable date stays empty and sorts before any real one, so a damaged item does not stop
    // the search.
    std::pair<std::string, std::string> dates;
    auto list = entries(text, open);
    if (!list) return dates;
    if (auto e = get(list->first, "ModificationDate"))
        dates.first = str_value(text, *e).value_or("");
    if (auto e = get(list->first, "CreationDate")) dates.second = str_value(text, *e).value_or("");
    return dates;
}

} // namespace

std::optional<std::size_t> root_open(std::string_view text) {
    std::size_t pos = dop_skip_blanks(text, 0);
    // The skip may have reached the end of the text; comparing there is still valid and simply
    // finds no match.
    if (text.compare(pos, 7, "Sidecar") != 0) return std::nullopt;
    pos = dop_skip_blanks(text, pos + 7);
    if (pos >= text.size() || text[pos] != '=') return std::nullopt;
    pos = dop_skip_blanks(text, pos + 1);
    if (pos >= text.size() || text[pos] != '{') return std::nullopt;
    return pos;
}

std::optional<std::pair<std::vector<Entry>, std::size_t>> entries(std::string_view text,
                                                                  std::size_t open) {
    // Example: in "{\na = 1,\n}" the entry starts at 2 with key "a", its value is the range 6 to
    // 7, the comma and line feed move the position to 9, and that is the closing brace. "{}" gives
    // an empty list, not a failure.
    if (open >= text.size() || text[open] != '{') return std::nullopt;
    const auto close = dop_brace_end(text, open);
    if (!close) return std::nullopt;
    std::vector<Entry> list;
    std::size_t pos = open + 1;
    while (true) {
        pos = dop_skip_blanks(text, pos);
        if (pos >= *close) break;
        const std::size_t start = pos;
        if (!dop_first_on_line(text, start)) return std::nullopt;
        Entry entry;
        std::size_t value = start;
        // A word is a key only if "=" follows it, possibly after blanks or comments. Otherwise
        // `value` stays at `start`, and a bare word such as true is listed as a positional value.
        if (dop_ident_start(text[start])) {
            std::size_t p = start;
            while (p < text.size() && dop_ident_char(text[p]))
                ++p;
            const std::size_t after = dop_skip_blanks(text, p);
            if (after < text.size() && text[after] == '=') {
                entry.key = text.substr(start, p - start);
                value = dop_skip_blanks(text, after + 1);
                // Guards the read of `text[value]` just below when the text stops after "=".
                if (value >= text.size()) return std::nullopt;
            }
        }
        std::size_t end = value;
        const char first = text[value];
        if (first == '"' || first == '\'') {
            auto q = dop_quote_end(text, value);
            if (!q) return std::nullopt;
            end = *q + 1;
        } else if (first == '{') {
            auto b = dop_brace_end(text, value);
            if (!b || *b >= *close) return std::nullopt;
            end = *b + 1;
        } else {
            // Unquoted values stop at a line feed, comma or closing brace. Trailing blanks and a
            // carriage return stay in the range until `scalar` trims them. With "a = }" the range
            // is empty, which is why `str_value` and `is_table` test for that before reading a
            // byte.
            while (end < text.size() && text[end] != '\n' && text[end] != ',' && text[end] != '}')
                ++end;
        }
        // Blank skipping passes over comments but the brace walk does not, so a "}" inside a
        // comment can place `close` before the value. Such a table is refused.
        if (end > *close) return std::nullopt;
        entry.value_start = value;
        entry.value_end = end;
        list.push_back(entry);

        // Consumes at most one comma and one line feed. Anything else left on the line becomes the
        // next entry's start and is refused by the first-on-line test.
        pos = end;
        while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t'))
            ++pos;
        if (pos < text.size() && text[pos] == ',') ++pos;
        while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\r'))
            ++pos;
        if (pos < text.size() && text[pos] == '\n') ++pos;
        // A value that consumed nothing (a stray "}" or ",") cannot be listed.
        if (pos == start) return std::nullopt;
    }
    return std::pair{std::move(list), *close};
}

std::optional<Entry> get(const std::vector<Entry>& list, std::string_view name) {
    // Key comparison is case-sensitive, and positional entries are passed over.
    for (const auto& e : list)
        if (e.key && *e.key == name) return e;
    return std::nullopt;
}

std::optional<std::string_view> scalar(std::string_view text, const Entry& entry) {
    // Quotes are not removed here; use `str_value` for quoted text.
    const auto raw = text.substr(entry.value_start, entry.value_end - entry.value_start);
    if (!platform::utf8_valid(raw)) return std::nullopt;
    return common::trim_unicode(raw);
}

std::optional<std::string> str_value(std::string_view text, const Entry& entry) {
    if (entry.value_start >= entry.value_end) return std::nullopt;
    const char first = text[entry.value_start];
    if (first != '"' && first != '\'') return std::nullopt;
    return lua_unquote(text.substr(entry.value_start, entry.value_end - entry.value_start));
}

std::optional<std::string> lua_unquote(std::string_view raw) {
    // The outer two bytes are dropped without checking that they are quotes; `str_value` tests the
    // first one beforehand.
    if (raw.size() < 2) return std::nullopt;
    const auto inner = raw.substr(1, raw.size() - 2);
    std::string out;
    out.reserve(inner.size());
    for (std::size_t i = 0; i < inner.size(); ++i) {
        const char c = inner[i];
        if (c == '\\' && i + 1 < inner.size()) {
            const char next = inner[++i];
            out += next == 't' ? '\t' : next == 'r' ? '\r' : next == 'n' ? '\n' : next;
        } else {
            out += c;
        }
    }
    // Checked after unescaping, because the result is what callers receive.
    if (!platform::utf8_valid(out)) return std::nullopt;
    return out;
}

bool is_table(std::string_view text, const Entry& entry) {
    return entry.value_start < entry.value_end && text[entry.value_start] == '{';
}

std::optional<std::vector<Entry>> table_of(std::string_view text, const Entry& entry) {
    if (!is_table(text, entry)) return std::nullopt;
    auto list = entries(text, entry.value_start);
    if (!list) return std::nullopt;
    return std::move(list->first);
}

std::optional<std::vector<std::size_t>> item_opens(std::string_view text) {
    auto root = root_open(text);
    if (!root) return std::nullopt;
    auto top = entries(text, *root);
    if (!top) return std::nullopt;
    auto source_entry = get(top->first, "Source");
    if (!source_entry) return std::nullopt;
    auto source = table_of(text, *source_entry);
    if (!source) return std::nullopt;
    auto items_entry = get(*source, "Items");
    if (!items_entry) return std::nullopt;
    auto items = table_of(text, *items_entry);
    if (!items) return std::nullopt;
    // Keyed entries and non-table values are skipped without an error, so an empty "Items" table
    // yields an empty list while a missing one yields none.
    std::vector<std::size_t> opens;
    for (const auto& e : *items)
        if (!e.key && is_table(text, e)) opens.push_back(e.value_start);
    return opens;
}

bool dates_not_before(const std::pair<std::string, std::string>& a,
                      const std::pair<std::string, std::string>& b) {
    // The second date matters only when the first ones are equal. Text order matches time order as
    // long as the dates share one zero-padded, year-first format.
    return !(a < b);
}

std::optional<std::size_t> latest_item_open(std::string_view text) {
    auto opens = item_opens(text);
    if (!opens || opens->empty()) return std::nullopt;
    std::optional<std::size_t> best;
    std::pair<std::string, std::string> best_dates;
    for (std::size_t open : *opens) {
        auto dates = dop_item_dates(text, open);
        // The first item is taken even with empty dates, so a non-empty list gives a result.
        // Accepting equality lets a later item replace an earlier one with the same dates.
        if (!best || dates_not_before(dates, best_dates)) {
            best = open;
            best_dates = std::move(dates);
        }
    }
    return best;
}

} // namespace dop
