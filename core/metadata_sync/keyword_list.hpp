// Keyword list resolution: the keyword template once per subject group, then the global keyword
// template once for the whole photo.
#pragma once

#include "core/metadata_sync/templates.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace metadata_sync {

/// Distinct keywords (ASCII case ignored) in the order found, and distinct warnings.
struct KeywordList {
    std::vector<std::string> keywords;
    std::vector<TokenWarning> warnings;
    friend bool operator==(const KeywordList&, const KeywordList&) = default;
};

/// The keywords of the comma-separated keyword template per subject group, followed by those of
/// the global template (where subject tokens are removed with a `not_global` warning). Never
/// fails; empty templates give an empty list.
KeywordList resolve_keyword_list(std::string_view keyword_template, std::string_view global_template,
                                 const PhotoFacts& facts, const ResolveContext& context);

} // namespace metadata_sync
