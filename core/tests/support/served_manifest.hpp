// The built-in model manifest as the test resource service serves it.
#pragma once

#include "core/download/manifest.hpp"

#include <nlohmann/json.hpp>

namespace testing_support {

/// One resource in the manifest's object form, without a digest (the test adds one for the
/// files it serves).
inline nlohmann::json manifest_entry(const download::ResourceSpec& spec) {
    return {{"id", spec.id},
            {"file", spec.file},
            {"install_as", spec.install_as},
            {"version", spec.version},
            {"model_version", spec.model_version},
            {"role", download::json_name(spec.role)},
            {"backend", download::json_name(spec.backend)},
            {"size", spec.size}};
}

} // namespace testing_support
