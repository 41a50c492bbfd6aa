// SQL texts of a photo file's extension and its format bucket (RAW, HEIC, JPEG, TIFF, PNG ...).
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace server {

/// Camera-raw extensions of the "RAW" bucket, lower case.
inline constexpr std::array<std::string_view, 23> RAW_EXTENSIONS = {
    "nef", "nrw", "cr2", "cr3", "crw", "arw", "sr2", "srf", "dng", "raf", "orf", "rw2",
    "pef", "srw", "raw", "3fr", "erf", "kdc", "dcr", "mrw", "mef", "x3f", "iiq"};

/// The lower-case extension of the file whose path is in `column` ('' when it has none).
std::string ext_of_sql(std::string_view column);

/// The format bucket of an extension expression written by `ext_of_sql`.
std::string format_bucket_of_ext_sql(std::string_view ext);

} // namespace server
