// Path keys and texts of thesaurus leaves.
#include "core/thesaurus/mapped_leaf.hpp"

#include "core/common/text.hpp"

namespace thesaurus {

// Turns thesaurus values into the texts they are stored or compared by. The path key ignores case
// and outer white space, so " Birds" and "Grey Heron" give "birds|grey heron".
std::string path_key(const std::vector<std::string>& segments) {
    std::string out;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        if (i > 0) out += '|';
        out += common::lower_unicode(common::trim_unicode(segments[i]));
    }
    return out;
}

std::string_view status_text(LeafStatus status) {
    switch (status) {
    case LeafStatus::resolved:
        return "resolved";
    case LeafStatus::manual:
        return "manual";
    case LeafStatus::unresolved:
        return "unresolved";
    case LeafStatus::not_species:
        return "not_species";
    }
    // Reached only by a value outside the enumerators, which then reads as a leaf without a
    // species.
    return "unresolved";
}

std::string_view method_text(MatchMethod method) {
    switch (method) {
    case MatchMethod::exact:
        return "exact";
    case MatchMethod::normalized:
        return "normalized";
    case MatchMethod::sibling:
        return "sibling";
    case MatchMethod::spelling:
        return "spelling";
    case MatchMethod::manual:
        return "manual";
    }
    // As above, a fallback for a value that matches no enumerator.
    return "manual";
}

} // namespace thesaurus
