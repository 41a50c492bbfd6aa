// Reading, the built-in table and the lookups of the model manifest.
#include "core/download/manifest.hpp"

#include "core/common/json_depth.hpp"
#include "core/common/text.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <set>

namespace download {
namespace {

using nlohmann::json;

// Turns manifest text into resource specs, supplies a built-in table of the same shape, and picks
// from either the specs a given machine needs. Parsing runs in stages: a depth check, the JSON
// library with a callback that watches for repeated keys, then the read helpers, which throw a
// ReadError that the parse method turns into an ordinary failure. The lookups return the first
// match, so the order of the resources is significant for parsed and built-in manifests alike.
// They hand out pointers into the manifest's own list, which hold only while that list lives
// unchanged.
struct RoleName {
    Role role;
    std::string_view json;
    std::string_view display;
};

// Serves both directions, reading a role and naming it. A role left out of this table could not be
// read, and the name functions would report it as the index.
constexpr RoleName ROLES[] = {
    {Role::Index, "index", "Index"},
    {Role::Detector, "detector", "Detector"},
    {Role::Encoder, "encoder", "Encoder"},
    {Role::Gate, "gate", "Gate"},
    {Role::GateFp, "gatefp", "GateFp"},
    {Role::Breed, "breed", "Breed"},
    {Role::EyeDetector, "eyedetector", "EyeDetector"},
    {Role::FocusMask, "focusmask", "FocusMask"},
};

// The order is part of the format: a spec written as a JSON array is read by position in this
// sequence. It also fixes which field's error is reported first, and it feeds the duplicate-key
// check.
constexpr std::string_view SPEC_FIELDS[] = {
    "id",   "file",    "install_as", "version", "model_version",
    "role", "backend", "sha256",     "size",    "encrypted"};

// A read failure: the message names the field or the expected shape.
struct ReadError {
    // The type does not derive from std::exception, so a handler for standard exceptions would
    // miss it. The read helpers have to run inside the try block of the parse method that catches
    // it.
    std::string message;
};

// Describes the offending value for error messages, with its content where that is short: -1 gives
// "integer `-1`" and the text abc gives "string "abc"" with its JSON quotes. Arrays and objects
// are named by kind only.
std::string type_text(const json& value) {
    if (value.is_null()) return "null";
    if (value.is_boolean()) return fmt::format("boolean `{}`", value.get<bool>());
    if (value.is_number_unsigned()) return fmt::format("integer `{}`", value.dump());
    if (value.is_number_integer()) return fmt::format("integer `{}`", value.dump());
    if (value.is_number_float()) return fmt::format("floating point `{}`", value.dump());
    if (value.is_string()) return fmt::format("string {}", value.dump());
    if (value.is_array()) return "sequence";
    return "map";
}

std::string invalid_type(const json& value, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", type_text(value), expected);
}

// The number 3 given for id fails with "invalid type: integer `3`, expected a string for field
// `id`". Nothing is converted, and an empty string is accepted.
std::string read_string(const json& value, std::string_view field) {
    if (!value.is_string())
        throw ReadError{fmt::format("{} for field `{}`", invalid_type(value, "a string"), field)};
    return value.get<std::string>();
}

Role read_role(const json& value) {
    if (!value.is_string()) throw ReadError{invalid_type(value, "enum Role")};
    const auto text = value.get<std::string>();
    // The comparison is exact, so "gatefp" is read but "GateFp" is refused. The message below
    // lists the names by hand and has to be extended together with ROLES.
    for (const auto& role : ROLES)
        if (role.json == text) return role.role;
    throw ReadError{fmt::format("unknown variant `{}`, expected one of `index`, `detector`, "
                                "`encoder`, `gate`, `gatefp`, `breed`, `eyedetector`, `focusmask`",
                                text)};
}

Backend read_backend(const json& value) {
    if (!value.is_string()) throw ReadError{invalid_type(value, "enum Backend")};
    const auto text = value.get<std::string>();
    if (text == "any") return Backend::Any;
    if (text == "coreml") return Backend::CoreMl;
    if (text == "onnx") return Backend::Onnx;
    throw ReadError{
        fmt::format("unknown variant `{}`, expected one of `any`, `coreml`, `onnx`", text)};
}

// Fills one field of a spec from its JSON value.
void read_field(ResourceSpec& spec, std::string_view field, const json& value) {
    if (field == "id")
        spec.id = read_string(value, field);
    else if (field == "file")
        spec.file = read_string(value, field);
    else if (field == "install_as")
        spec.install_as = read_string(value, field);
    else if (field == "version")
        spec.version = read_string(value, field);
    else if (field == "model_version")
        spec.model_version = read_string(value, field);
    else if (field == "role")
        spec.role = read_role(value);
    else if (field == "backend")
        spec.backend = read_backend(value);
    else if (field == "sha256") {
        // An explicit null means the same as leaving the field out: the spec has no digest. No
        // other field accepts null.
        if (value.is_null())
            spec.sha256.reset();
        else
            spec.sha256 = read_string(value, field);
    } else if (field == "size") {
        // The library stores a non-negative whole number as unsigned, so this one test refuses -1,
        // 5.0 and "5" alike.
        if (!value.is_number_unsigned())
            throw ReadError{invalid_type(value, "u64") + " for field `size`"};
        spec.size = value.get<std::uint64_t>();
    } else if (field == "encrypted") {
        if (!value.is_boolean())
            throw ReadError{invalid_type(value, "a boolean") + " for field `encrypted`"};
        spec.encrypted = value.get<bool>();
    }
}

ResourceSpec read_spec(const json& value) {
    ResourceSpec spec;
    // The positional form has no optional fields: all ten elements must be there, with null
    // standing for an absent digest.
    if (value.is_array()) {
        if (value.size() != std::size(SPEC_FIELDS))
            throw ReadError{fmt::format("invalid length {}, expected struct ResourceSpec with 10 "
                                        "elements",
                                        value.size())};
        for (std::size_t i = 0; i < std::size(SPEC_FIELDS); ++i)
            read_field(spec, SPEC_FIELDS[i], value[i]);
        return spec;
    }
    if (!value.is_object()) throw ReadError{invalid_type(value, "struct ResourceSpec")};
    // Required fields are checked before any value is read, so a missing one is reported ahead of
    // a wrong type elsewhere. The other four, model_version, sha256, size and encrypted, keep the
    // defaults of ResourceSpec when absent.
    for (std::string_view required : {"id", "file", "install_as", "version", "role", "backend"})
        if (!value.contains(std::string(required)))
            throw ReadError{fmt::format("missing field `{}`", required)};
    // Walking the known fields instead of the object's keys means unknown keys are ignored, so a
    // manifest may carry additional ones.
    for (std::string_view field : SPEC_FIELDS) {
        auto it = value.find(std::string(field));
        if (it != value.end()) read_field(spec, field, *it);
    }
    return spec;
}

std::vector<ResourceSpec> read_specs(const json& value) {
    if (!value.is_array()) throw ReadError{invalid_type(value, "a sequence")};
    std::vector<ResourceSpec> out;
    out.reserve(value.size());
    // One bad item throws and rejects the whole list; no partial manifest results.
    for (const auto& item : value)
        out.push_back(read_spec(item));
    return out;
}

// Limits the duplicate check to names this reader uses. The test ignores nesting, so a repeated
// "id" is refused even inside an unknown object, while repeated unknown keys pass.
bool known_field(const std::string& key) {
    if (key == "resources") return true;
    for (auto field : SPEC_FIELDS)
        if (field == key) return true;
    return false;
}

// The flag comes before the size here but after it in ResourceSpec. Swapped arguments would still
// compile, turning a size into true and false into a size of 0. Rows carry no digest.
ResourceSpec row(std::string id, std::string file, std::string install_as, std::string version,
                 std::string model_version, Role role, Backend backend, bool encrypted,
                 std::uint64_t size) {
    return ResourceSpec{std::move(id),
                        std::move(file),
                        std::move(install_as),
                        std::move(version),
                        std::move(model_version),
                        role,
                        backend,
                        std::nullopt,
                        size,
                        encrypted};
}

} // namespace

std::string_view display_name(Role role) {
    for (const auto& r : ROLES)
        if (r.role == role) return r.display;
    return "Index";
}

std::string_view json_name(Role role) {
    for (const auto& r : ROLES)
        if (r.role == role) return r.json;
    return "index";
}

std::string_view json_name(Backend backend) {
    switch (backend) {
    case Backend::Any:
        return "any";
    case Backend::CoreMl:
        return "coreml";
    case Backend::Onnx:
        return "onnx";
    }
    return "any";
}

std::string ResourceSpec::url(std::string_view service_root) const {
    // No separator is added, so the root has to end with its own slash: "packs/01ef96.pak" is
    // appended exactly as it stands.
    return std::string(service_root) + file;
}

std::filesystem::path ResourceSpec::dest(const std::filesystem::path& models_folder) const {
    // Joining an absolute install_as would replace the models folder altogether, so the result
    // lies inside it only for a plain file name, which install_zip insists on.
    return models_folder / install_as;
}

bool ResourceSpec::is_zip() const {
    // The length test guards the subtraction: for a three-character name, size() - 4 would wrap to
    // a huge offset and substr would throw.
    return file.size() >= 4 &&
           common::equals_ascii_nocase(std::string_view(file).substr(file.size() - 4), ".zip");
}

// Callable only on a temporary or a moved spec, whose contents move into the result. Copy a spec
// first if the original is still needed.
ResourceSpec ResourceSpec::with_model_version(std::string text) && {
    model_version = std::move(text);
    return std::move(*this);
}

Result<ModelManifest> ModelManifest::parse(std::string_view text) {
    // The JSON library keeps the last of two equal keys; a known field given twice is refused.
    std::vector<std::set<std::string>> open_objects;
    // Only the first repeated key is kept, and it is reported after parsing, so a syntax error
    // anywhere in the text takes precedence.
    std::optional<std::string> duplicate;
    // Keeps one key set per open object, the innermost last. Two specs may therefore both have an
    // "id", while a second "id" within the same spec is caught. Returning true tells the library
    // to keep every value.
    auto watch = [&](int, json::parse_event_t event, json& parsed) {
        if (event == json::parse_event_t::object_start)
            open_objects.emplace_back();
        else if (event == json::parse_event_t::object_end && !open_objects.empty())
            open_objects.pop_back();
        else if (event == json::parse_event_t::key && !open_objects.empty()) {
            const auto key = parsed.get<std::string>();
            if (!open_objects.back().insert(key).second && known_field(key) && !duplicate)
                duplicate = key;
        }
        return true;
    };
    auto failure = [](std::string message) {
        return fail(Errc::parse, "parse model manifest: " + message);
    };
    // Comes before parsing so that text nested too deeply never reaches the JSON library.
    if (!common::json_depth_within(text))
        return failure(fmt::format("nested deeper than {} levels", common::kMaxJsonDepth));
    json doc;
    try {
        doc = json::parse(text.begin(), text.end(), watch);
    } catch (const json::exception& e) {
        return failure(e.what());
    }
    if (duplicate) return failure(fmt::format("duplicate field `{}`", *duplicate));
    try {
        ModelManifest manifest;
        if (doc.is_object()) {
            auto it = doc.find("resources");
            if (it == doc.end()) return failure("missing field `resources`");
            manifest.resources = read_specs(*it);
        } else if (doc.is_array()) {
            // The manifest may also be an array whose single element is the resource list. An
            // empty list inside it is valid and gives a manifest without resources, whereas an
            // empty outer array is an error.
            if (doc.empty())
                return failure("invalid length 0, expected struct ModelManifest with 1 element");
            if (doc.size() > 1) return failure("trailing characters");
            manifest.resources = read_specs(doc[0]);
        } else {
            return failure(invalid_type(doc, "struct ModelManifest"));
        }
        return manifest;
    } catch (const ReadError& e) {
        return failure(e.message);
    }
}

ModelManifest ModelManifest::embedded() {
    // The digests of these files are supplied with the models; without them the resources
    // cannot be downloaded (an unverified download is refused).
    constexpr auto I = Role::Index, D = Role::Detector, E = Role::Encoder;
    constexpr auto any = Backend::Any, cml = Backend::CoreMl, onnx = Backend::Onnx;
    const std::string v25 = "DuroviViridavivu/v2.5/";
    // Row order decides ties. The plain CoreML encoder stands before the encrypted one, and both
    // install under the same name, so a lookup by install name returns the plain one.
    return ModelManifest{{
        row("index", v25 + "species.usearch.zip", "species.usearch", "2", "2.5", I, any, false,
            891050924),
        row("index-insect", v25 + "c1d9a4.usearch.zip", "c1d9a4.usearch", "1", "2.5", I, any, false,
            556339377),
        row("gate-insect", "packs/d4a1f8.onnx.zip", "d4a1f8.onnx", "2", "2.5", Role::Gate, any,
            false, 981910),
        row("gate-fp", "packs/9c4e27.onnx.zip", "9c4e27.onnx", "1", "2.5", Role::GateFp, any, false,
            983475),
        row("breed", "packs/67ace5.onnx.zip", "67ace5.onnx", "3", "2.1", Role::Breed, any, false,
            103096907),
        row("eye-detector-coreml", "packs/2e91a7.mlmodelc.zip", "2e91a7.mlmodelc", "1", "1.0",
            Role::EyeDetector, cml, false, 45233703),
        row("eye-detector-onnx", "packs/2e91b3.onnx.zip", "2e91b3.onnx", "1", "1.0",
            Role::EyeDetector, onnx, false, 45207333),
        row("focus-mask-coreml", "packs/6c4f0d.mlmodelc.zip", "6c4f0d.mlmodelc", "1", "1.0",
            Role::FocusMask, cml, false, 82144845),
        row("focus-mask-onnx", "packs/6c4f2b.onnx.zip", "6c4f2b.onnx", "1", "1.0", Role::FocusMask,
            onnx, false, 165114970),
        row("index-rest", v25 + "f30b72.usearch.zip", "f30b72.usearch", "1", "2.5", I, any, false,
            320737959),
        row("detector-coreml", "packs/ae142a.mlmodelc.zip", "ae142a.mlmodelc", "3", "3.0", D, cml,
            false, 55557663),
        row("detector-coreml-enc", "packs/238bfa.mlmodelc.zip", "238bfa.mlmodelc", "1", "3.0", D,
            cml, true, 120641121),
        // The ".pak" detector is an encrypted pack, unlike the plain ".onnx" files.
        row("detector-onnx", "packs/01ef96.pak", "01ef96.pak", "3", "3.0", D, onnx, true,
            130962767),
        row("encoder-coreml", v25 + "BioCLIP25ImageEncoder.mlmodelc.zip",
            "BioCLIP2ImageEncoder.mlmodelc", "1", "2.5", E, cml, false, 944399529),
        row("encoder-coreml-enc", v25 + "encrypted/ImageEncoder.mlmodelc.zip",
            "BioCLIP2ImageEncoder.mlmodelc", "1", "2.5", E, cml, true, 1265146665),
        row("encoder-onnx", v25 + "BioCLIP25ImageEncoder_vith14_fp16.onnx.zip",
            "BioCLIP2ImageEncoder_fp16.onnx", "1", "2.5", E, onnx, false, 943839962),
    }};
}

// With the built-in table and all three flags true, the result is index-insect, index-rest,
// gate-insect, gate-fp, detector-coreml-enc and encoder-coreml. Breed, eye detector and focus mask
// are never included. A role without a matching spec is skipped silently, so the list can be
// shorter.
std::vector<ResourceSpec> ModelManifest::required(bool use_coreml, bool coreml_detector,
                                                  bool prefer_encrypted_detector) const {
    auto first = [&](auto&& pred) -> const ResourceSpec* {
        for (const auto& spec : resources)
            if (pred(spec)) return &spec;
        return nullptr;
    };
    std::vector<ResourceSpec> out;
    auto add = [&](const ResourceSpec* spec) {
        if (spec) out.push_back(*spec);
    };

    // Shards are preferred and all of them are taken; the single-file index is added only when the
    // manifest has none. The built-in table thus gives two shards of 877077336 bytes together
    // instead of one file of 891050924.
    for (const auto& spec : resources)
        if (spec.role == Role::Index && spec.id != "index") out.push_back(spec);
    if (out.empty())
        add(first(
            [](const auto& s) { return s.role == Role::Index && s.backend == Backend::Any; }));
    add(first([](const auto& s) { return s.role == Role::Gate && s.backend == Backend::Any; }));
    add(first([](const auto& s) { return s.role == Role::GateFp && s.backend == Backend::Any; }));

    // An empty encrypted argument accepts either kind. The ONNX fallback relies on that, because
    // the built-in ONNX detector is encrypted and a request for a plain one would find nothing.
    auto detector = [&](Backend backend, std::optional<bool> encrypted) {
        return first([&](const auto& s) {
            return s.role == Role::Detector && s.backend == backend &&
                   (!encrypted || s.encrypted == *encrypted);
        });
    };
    const ResourceSpec* picked = nullptr;
    if (use_coreml && coreml_detector) {
        // A missing encrypted detector falls back to the plain CoreML one, but not the reverse:
        // without the preference, a manifest whose only CoreML detector is encrypted leads to
        // ONNX.
        if (prefer_encrypted_detector) picked = detector(Backend::CoreMl, true);
        if (!picked) picked = detector(Backend::CoreMl, false);
    }
    if (!picked) picked = detector(Backend::Onnx, std::nullopt);
    add(picked);

    const ResourceSpec* encoder = nullptr;
    // The encoder follows use_coreml alone, so CoreML may serve the encoder while the detector
    // runs on ONNX. An encrypted CoreML encoder is never chosen here.
    if (use_coreml)
        encoder = first([](const auto& s) {
            return s.role == Role::Encoder && s.backend == Backend::CoreMl && !s.encrypted;
        });
    if (!encoder)
        encoder = first(
            [](const auto& s) { return s.role == Role::Encoder && s.backend == Backend::Onnx; });
    add(encoder);
    return out;
}

// Parsing does not refuse two specs with the same id; the first one hides the later ones. The
// result is null when nothing matches.
const ResourceSpec* ModelManifest::by_id(std::string_view id) const {
    for (const auto& spec : resources)
        if (spec.id == id) return &spec;
    return nullptr;
}

const ResourceSpec* ModelManifest::spec_for_install_as(std::string_view name) const {
    for (const auto& spec : resources)
        if (spec.install_as == name) return &spec;
    return nullptr;
}

const ResourceSpec* ModelManifest::optional_backend_pick(Role role, bool prefer_coreml) const {
    auto first = [&](Backend backend) -> const ResourceSpec* {
        for (const auto& spec : resources)
            if (spec.role == role && spec.backend == backend) return &spec;
        return nullptr;
    };
    // CoreML is only a preference and falls back to ONNX, but without it a CoreML spec is never
    // returned. Specs marked Backend::Any match neither search, so a role that has only those
    // gives null.
    if (prefer_coreml)
        if (const auto* spec = first(Backend::CoreMl)) return spec;
    return first(Backend::Onnx);
}

} // namespace download
