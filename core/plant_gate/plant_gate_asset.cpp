// The plant-gate coefficients compiled into the program. They are trained data and a build
// input: a build without them ships this empty text and the engine runs without a plant gate.
#include "core/plant_gate/plant_gate.hpp"

namespace plant_gate {

const std::string_view PLANT_GATE_ASSET = "";

} // namespace plant_gate
