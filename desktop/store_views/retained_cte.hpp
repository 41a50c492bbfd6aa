// The detections a species view aggregates: every detection above the detector-confidence floor,
// not rejected and inside the request's scope, with its species key, names, scores, box, day,
// catalog and place key, as the common table expression `r`.
#pragma once

#include "desktop/store_views/card_scope.hpp"

#include <string>

namespace server {

/// "WITH r AS (SELECT ...)\n" with the columns top_j_, vt_j_, sci, cls, fam, ord, nm, breed,
/// acls, state, lr_id, tv, day, cscore, rating, aes, iucn, bx, by_, bw, bh, cat, iid, pk, conf,
/// did (`nm` is a common name of the species `sci` names, `common_name_from_top_sql`).
/// Placeholders: the floor, then the scope's full clause: bind `scope.full_binds(floor)`.
std::string retained_cte(const CardScope& scope);

} // namespace server
