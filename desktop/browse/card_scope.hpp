// The scope of a dashboard, card or list request: catalog, period and place filters. Built from
// request texts; its parts feed the SQL of the views as bound values.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace server {

struct CardScope {
    std::optional<std::string> catalog;
    std::optional<std::string> from; ///< first day, YYYY-MM widened to its first day
    std::optional<std::string> to;   ///< last day, YYYY-MM widened to its last day
    std::vector<std::string> lens;
    std::vector<std::string> camera;
    std::vector<std::string> places;

    /// The six window parts: `catalog` kept as given when its trimmed form is not empty;
    /// `from` and `to` likewise, then passed through `normalize_bound`; `places`, `lens` and
    /// `camera` split by `split_list`. Never fails.
    static CardScope from_parts(const std::optional<std::string>& catalog,
                                const std::optional<std::string>& from,
                                const std::optional<std::string>& to,
                                const std::optional<std::string>& places,
                                const std::optional<std::string>& lens,
                                const std::optional<std::string>& camera);
};

/// The list rule of scope parameters: split at every "|", each piece trimmed of white space,
/// empty pieces dropped, order kept; an absent text gives an empty list.
std::vector<std::string> split_list(const std::optional<std::string>& text);

} // namespace server
