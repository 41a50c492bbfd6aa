// Which catalog a source declared by another application is: one this library has, or the
// unique name of a new one.
#pragma once

#include "core/havrel_link/match.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace havrel_link {

/// One catalog as the resolution sees it; `kind` is "lightroom" for a row without one.
struct KnownCatalog {
    std::string name;
    std::string kind = "lightroom";
    std::optional<std::string> path;
    std::optional<std::string> provider_ref;
};

/// A source as another application declares it.
struct DeclaredSource {
    HostKind kind = HostKind::lightroom;
    std::string label;
    std::optional<std::string> catalog_path;
    std::optional<std::string> source_uuid;
};

struct ExistingCatalog {
    std::string name;
    bool operator==(const ExistingCatalog&) const = default;
};
struct NewCatalog {
    std::string name; ///< held by no known catalog
    bool operator==(const NewCatalog&) const = default;
};
/// A declaration that names no source: "path_required" or "havrel_source_uuid_required".
struct RefusedDeclaration {
    std::string code;
    bool operator==(const RefusedDeclaration&) const = default;
};
using Resolution = std::variant<ExistingCatalog, NewCatalog, RefusedDeclaration>;

/// Resolves `declared` against `known`: the Apple library is the first apple catalog; a Havrel
/// source the havrel catalog holding its provider reference; a Lightroom catalog or folder the
/// catalog of that kind whose path has the same `norm`, or, for a Lightroom catalog whose
/// recorded path is gone by `path_present`, the one of the same name. Otherwise a new name,
/// made unique with " (2)", " (3)"... Never fails; refusals are values.
Resolution resolve_declared(const std::vector<KnownCatalog>& known, const DeclaredSource& declared,
                            const std::function<bool(std::string_view)>& path_present);

} // namespace havrel_link
