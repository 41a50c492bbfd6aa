// The keyword change for one photo that a detection edit implies, planned before the row
// changes and delivered after the writer is released.
#pragma once

#include <string>
#include <vector>

namespace keywords {

/// One keyword path: segments from the top of the hierarchy down.
using KeywordPath = std::vector<std::string>;

/// The keywords one photo gains and loses.
struct KwAction {
    /// The photo key.
    std::string lr_id;
    /// The lineage to add, top to leaf, without the root keyword; empty when nothing is added.
    std::vector<std::string> lineage;
    /// Single keyword names to take off the photo, in planned order.
    std::vector<std::string> remove_names;
    /// Imported thesaurus paths to add; where hierarchies are written they replace `lineage`.
    std::vector<KeywordPath> thesaurus_add;
    /// Imported thesaurus paths to take off the photo.
    std::vector<KeywordPath> thesaurus_remove;
    /// True when the action writes keywords for the detection, false when it only removes.
    bool writes = false;
};

} // namespace keywords
