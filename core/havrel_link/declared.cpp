// Resolution of a declared source to a known catalog or a new catalog name.
#include "core/havrel_link/declared.hpp"

#include "core/common/text.hpp"
#include "core/havrel_link/ids.hpp"
#include "core/platform/path_text.hpp"

namespace havrel_link {

namespace {

// Decides whether a declared source is a catalog already in the list, a new one, or a refusal.
// resolve_declared settles the apple and havrel kinds itself and hands the two path-based kinds to
// resolve_path_source. Both look for a match through first_of_kind before they ask
// unique_catalog_name for a free name, so a source that is already known does not get a second
// catalog. Nothing is stored here: the caller gets a value, and the name in it is free only with
// respect to the list passed in.
std::string unique_catalog_name(const std::vector<KnownCatalog>& known, const std::string& base) {
    auto taken = [&](const std::string& name) {
        for (const KnownCatalog& catalog : known)
            if (catalog.name == name) return true;
        return false;
    };
    if (!taken(base)) return base;
    for (std::size_t n = 2;; ++n) {
        std::string name = base + " (" + std::to_string(n) + ")";
        if (!taken(name)) return name;
    }
}

// Returns the first match in list order, so the order of `known` decides between several
// candidates. The pointer refers into `known` and lasts only as long as that vector is unchanged.
const KnownCatalog* first_of_kind(const std::vector<KnownCatalog>& known, std::string_view kind,
                                  const std::function<bool(const KnownCatalog&)>& also) {
    for (const KnownCatalog& catalog : known)
        if (catalog.kind == kind && also(catalog)) return &catalog;
    return nullptr;
}

Resolution resolve_path_source(const std::vector<KnownCatalog>& known,
                               const DeclaredSource& declared,
                               const std::function<bool(std::string_view)>& path_present) {
    const std::string_view declared_path =
        declared.catalog_path ? common::trim_unicode(*declared.catalog_path) : std::string_view{};
    if (declared_path.empty()) return RefusedDeclaration{"path_required"};
    const std::string_view kind = host_kind_text(declared.kind);
    const std::string form = norm(declared_path);
    if (const KnownCatalog* same = first_of_kind(known, kind, [&](const KnownCatalog& c) {
            return c.path && norm(*c.path) == form;
        }))
        return ExistingCatalog{same->name};

    if (declared.kind == HostKind::folder) {
        std::string_view bare = declared_path;
        // Trailing separators would leave an empty last component: "/photos/2024/" becomes
        // "/photos/2024" and gives "2024". A path of separators alone ends up empty and falls back
        // to the label.
        while (!bare.empty() && (bare.back() == '/' || bare.back() == '\\'))
            bare.remove_suffix(1);
        std::string name = platform::lossy_utf8(last_component(bare));
        if (name.empty()) name = declared.label;
        if (name.empty()) return RefusedDeclaration{"path_required"};
        return NewCatalog{unique_catalog_name(known, name)};
    }
    const std::string name = lightroom_catalog_name(declared_path);
    if (name.empty()) return RefusedDeclaration{"path_required"};
    // A catalog file that moved keeps its catalog: same name, recorded path no longer there.
    if (const KnownCatalog* moved = first_of_kind(known, "lightroom", [&](const KnownCatalog& c) {
            return c.name == name;
        })) {
        // The order matters: the path is dereferenced only once it is known to be set, and
        // path_present is asked only about a path that is not blank. With "Family" recorded at a
        // file that still exists, another Family.lrcat elsewhere becomes "Family (2)"; if the
        // recorded file is gone, it resolves to "Family".
        const bool gone = !moved->path || common::trim_unicode(*moved->path).empty() ||
                          !path_present(*moved->path);
        if (gone) return ExistingCatalog{moved->name};
    }
    return NewCatalog{unique_catalog_name(known, name)};
}

} // namespace

Resolution resolve_declared(const std::vector<KnownCatalog>& known, const DeclaredSource& declared,
                            const std::function<bool(std::string_view)>& path_present) {
    const std::string label(common::trim_unicode(declared.label));
    switch (declared.kind) {
    case HostKind::apple:
        if (const KnownCatalog* apple =
                first_of_kind(known, "apple", [](const KnownCatalog&) { return true; }))
            return ExistingCatalog{apple->name};
        return NewCatalog{unique_catalog_name(known, label.empty() ? "Apple Photos" : label)};
    case HostKind::havrel: {
        const std::string_view uuid =
            declared.source_uuid ? common::trim_unicode(*declared.source_uuid) : std::string_view{};
        if (uuid.empty()) return RefusedDeclaration{"havrel_source_uuid_required"};
        const std::string reference = havrel_provider_ref(uuid);
        // The reference is built from the trimmed, lower-cased uuid, so case and outer blanks in
        // the declaration do not matter. The stored reference is compared as it is, and a catalog
        // without one never matches.
        if (const KnownCatalog* same = first_of_kind(known, "havrel", [&](const KnownCatalog& c) {
                return c.provider_ref == reference;
            }))
            return ExistingCatalog{same->name};
        return NewCatalog{unique_catalog_name(known, label.empty() ? "Havrel" : label)};
    }
    case HostKind::lightroom:
    case HostKind::folder: break;
    }
    return resolve_path_source(known, declared, path_present);
}

} // namespace havrel_link
