// Common names of a photo's subjects in the alternative languages of written metadata.
#pragma once

#include "core/database/name_choices.hpp"
#include "core/metadata_sync/photo_facts.hpp"

namespace taxonomy {
class TaxonomyDb;
} // namespace taxonomy

namespace server {

/// Fills each subject's `alt_common` for every language of `facts.alt_languages`: the user's
/// choice along the language's chain first, else the taxonomy's name in that language or its
/// regional variants; blank names are not stored. Nothing without languages or subjects; failed
/// look-ups leave names out. The caller holds the taxonomy lock.
void alt_common_names(const taxonomy::TaxonomyDb& tax, metadata_sync::PhotoFacts& facts,
                      const database_migrations::SpeciesChoices& choices);

} // namespace server
