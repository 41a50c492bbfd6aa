// The reference photo embedded in the program for the accelerator self-check: a 640 x 640
// grassland with a herd of antelopes at several distances, partly seen past a vehicle's window frame.
#pragma once

#include <string_view>

namespace ep_probe {

/// The JPEG bytes of the reference photo (reference_photo.jpg, 42584 bytes); never fails.
std::string_view reference_photo_jpeg();

} // namespace ep_probe
