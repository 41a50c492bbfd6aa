// The reference photo embedded in the program for the accelerator self-check.
#pragma once

#include <cstddef>
#include <string_view>

namespace ep_probe {

/// The JPEG bytes of the reference photo in base64 (no line breaks).
std::string_view reference_photo_base64();

/// The size in bytes of the decoded JPEG.
std::size_t reference_photo_size();

} // namespace ep_probe
