// The prototype vectors compiled into the program. They are trained data and a build input: a
// build without them ships empty texts, so there is no dog prototype and no felid veto.
#include "core/breed/prototypes.hpp"

namespace breed {

const std::string_view DOG_PROTOTYPE_ASSET = "";
const std::string_view FELID_PROTOTYPES_ASSET = "";

} // namespace breed
