// Locales and language cascades: the languages of the taxonomy, their fallbacks, and the
// ordered language lists that every common-name lookup walks.
#include "core/taxonomy/taxonomy_db.hpp"

#include "core/taxonomy/names.hpp"

#include <algorithm>

namespace taxonomy {
namespace {

// At most this many fallbacks follow one requested code.
constexpr int kMaxFallbacks = 8;

// The lists searched here are ordered by preference, so duplicates are kept out by a linear search
// instead of by a set, which would lose that order.
bool contains(const std::vector<std::string>& list, const std::string& code) {
    return std::find(list.begin(), list.end(), code) != list.end();
}

// Reads the first column of every row. One unreadable value fails the whole list, so callers never
// get a shortened one.
Result<std::vector<std::string>> texts_of(db::Connection& conn, std::string_view sql,
                                          const std::vector<db::Param>& params = {}) {
    auto result = conn.execute(sql, params);
    if (!result) return std::unexpected(result.error());
    std::vector<std::string> out;
    for (std::size_t row = 0; row < result->row_count(); ++row) {
        auto text = result->get_text(row, 0);
        if (!text) return fail(Errc::database, "taxonomy: unreadable locale code");
        out.push_back(std::move(*text));
    }
    return out;
}

} // namespace

// Core locales come first, and within each part those with more names.
Result<std::vector<Locale>> TaxonomyDb::locales() const {
    auto result = conn_->query("SELECT code, display_name, fallback_code, CAST(name_count AS BIGINT), is_core FROM "
                               "locales ORDER BY is_core DESC, name_count DESC");
    if (!result) return std::unexpected(result.error());
    std::vector<Locale> out;
    for (std::size_t row = 0; row < result->row_count(); ++row) {
        auto code = result->get_text(row, 0);
        auto display = result->get_text(row, 1);
        auto count = result->get_int64(row, 3);
        auto core = result->get_bool(row, 4);
        if (!code || !display || !count || !core) return fail(Errc::database, "taxonomy: unreadable locale row");
        // The fallback is passed on as an optional without a check, since a locale with no
        // fallback is a valid base language.
        out.push_back(Locale{*code, *display, result->get_text(row, 2), *count, *core});
    }
    return out;
}

// A base language is a locale without a fallback. The query takes no input, so an empty argument
// is enough as the memo key.
Result<std::vector<std::string>> TaxonomyDb::base_languages() const {
    return memo<std::vector<std::string>>("base_languages", "", [&]() {
        return texts_of(*conn_, "SELECT lower(code) FROM locales WHERE fallback_code IS NULL ORDER BY is_core DESC, "
                                "name_count DESC");
    });
}

// Goes from a base language down to the locales that fall back to it directly, the opposite
// direction to locale_cascade_with. If pt-br and pt-pt both name pt as fallback, "PT" gives pt
// followed by those two, the one with more names first.
Result<std::vector<std::string>> TaxonomyDb::language_chain(std::string_view base) const {
    const std::string b = to_lower(trim(base));
    if (b.empty()) return std::vector<std::string>{};
    return memo<std::vector<std::string>>("language_chain", b, [&]() -> Result<std::vector<std::string>> {
        auto variants = texts_of(*conn_,
                                 "SELECT lower(code) FROM locales WHERE lower(fallback_code) = ? ORDER BY name_count "
                                 "DESC, code",
                                 {b});
        if (!variants) return std::unexpected(variants.error());
        // The base leads its own chain. The check below drops a variant equal to it, and codes
        // that become equal once lower-cased.
        std::vector<std::string> chain{b};
        for (auto& code : *variants)
            if (!contains(chain, code)) chain.push_back(std::move(code));
        return chain;
    });
}

// Lists each requested code followed by its fallbacks, without repeats and in order of request. If
// de-at falls back to de, the request de-AT, fr gives de-at, de, fr, and then en when English is
// asked for.
Result<std::vector<std::string>> TaxonomyDb::locale_cascade_with(const std::vector<std::string>& codes,
                                                                 bool with_english) const {
    auto rows = conn_->query("SELECT lower(code), lower(fallback_code) FROM locales WHERE fallback_code IS NOT NULL");
    if (!rows) return std::unexpected(rows.error());
    // Keys and targets are lower case, so the requested codes have to be trimmed and lower-cased
    // before they are looked up.
    std::map<std::string, std::string> fallback;
    for (std::size_t row = 0; row < rows->row_count(); ++row) {
        auto code = rows->get_text(row, 0);
        auto to = rows->get_text(row, 1);
        if (!code || !to) return fail(Errc::database, "taxonomy: unreadable locale fallback");
        fallback.insert_or_assign(*code, *to);
    }
    std::vector<std::string> out;
    for (const auto& requested : codes) {
        std::string c = to_lower(trim(requested));
        if (c.empty()) continue;
        for (int steps = 0;; ++steps) {
            // A code that is already listed is not added again, but its fallback is still
            // followed.
            if (!c.empty() && !contains(out, c)) out.push_back(c);
            auto it = fallback.find(c);
            if (it == fallback.end()) break;
            // The requested code is added at step 0 and its fallbacks at steps 1 to 8, so one
            // request adds at most nine codes.
            if (steps == kMaxFallbacks) break;
            // Ends a cycle: with a falling back to b and b to a, the walk stops after a, b. It
            // also stops where the chain runs into a part listed earlier.
            if (contains(out, it->second)) break;
            c = it->second;
        }
    }
    // English goes last, as the final resort, unless the request or a fallback has already placed
    // it further up.
    if (with_english && !contains(out, "en")) out.emplace_back("en");
    return out;
}

// The memo key keeps the order of the codes, because another order gives another chain. English is
// added only if the codes lead to it.
Result<std::vector<std::string>> TaxonomyDb::locale_chain(const std::vector<std::string>& codes) const {
    return memo<std::vector<std::string>>("locale_chain", join_unit(codes),
                                          [&]() { return locale_cascade_with(codes, false); });
}

Result<std::vector<std::string>> TaxonomyDb::expanded_cascade(const std::vector<std::string>& codes) const {
    return locale_cascade_with(codes, true);
}

} // namespace taxonomy
