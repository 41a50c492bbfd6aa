// The stem facts of the folders one batch visits, taken once per folder: a batch over many
// photos of a folder lists it once and asks the library once, not once per photo and not again
// after each sidecar it writes (a sidecar is no photo, the listing stays true).
#pragma once

#include "core/common/result.hpp"

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace xmp {

/// What a batch knows of one folder.
struct BatchFolder {
    /// (stem, name) of its photos, sorted.
    std::vector<std::pair<std::string, std::string>> by_stem;
    /// The library's owners among its shared stems, sorted.
    Result<std::vector<std::string>> owners;
};

/// Folders of one batch, shared by its threads.
class StemBatch {
public:
    /// The folder's facts, read on first use; an owner question that failed is asked again
    /// next time.
    std::shared_ptr<const BatchFolder> folder(const std::filesystem::path& dir);

private:
    /// One folder's facts, read by the first thread that asks while the others wait.
    struct Slot {
        std::mutex reading;
        std::shared_ptr<const BatchFolder> facts;
    };
    std::mutex mutex_;
    std::unordered_map<std::string, std::shared_ptr<Slot>> folders_;
};

/// While it lives, `sidecar_path` and `find_sidecar_path` on the calling thread take their
/// folder facts from `batch`.
class StemBatchScope {
public:
    explicit StemBatchScope(StemBatch& batch);
    ~StemBatchScope();
    StemBatchScope(const StemBatchScope&) = delete;
    StemBatchScope& operator=(const StemBatchScope&) = delete;

private:
    StemBatch* previous_;
};

/// The batch in scope on the calling thread; nothing outside a scope.
StemBatch* current_stem_batch();

} // namespace xmp
