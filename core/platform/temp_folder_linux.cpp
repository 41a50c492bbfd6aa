// Private scratch folders: mkdtemp gives the unique name and the owner-only mode in one step.
#include "core/platform/temp_folder.hpp"

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <stdlib.h>

namespace platform {

namespace fs = std::filesystem;

// Ties a fresh folder to the life of a value. A path that is not empty means ownership: `create`
// sets it, a move hands it on and empties the source, and both the destructor and move assignment
// delete through `remove`.
Result<TempFolder> TempFolder::create(std::string_view prefix) {
    std::error_code ec;
    const fs::path base = fs::temp_directory_path(ec);
    if (ec) return fail(Errc::io, "no usable temporary folder: " + ec.message());
    std::string pattern = (base / (std::string(prefix) + "XXXXXX")).string();
    // `mkdtemp` writes the chosen name over the X's, so it needs a writable copy ending in a null.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (::mkdtemp(name.data()) == nullptr)
        return fail(Errc::io, "cannot create a temporary folder in " + base.string() + ": " +
                                  std::strerror(errno));
    return TempFolder(fs::path(name.data()));
}

TempFolder& TempFolder::operator=(TempFolder&& other) noexcept {
    if (this != &other) {
        remove();
        path_ = std::move(other.path_);
        other.path_.clear();
    }
    return *this;
}

TempFolder::~TempFolder() {
    remove();
}

void TempFolder::remove() noexcept {
    if (path_.empty()) return;
    // The overload with an error code does not report a failed deletion by throwing, which here
    // would end the program.
    std::error_code ec;
    fs::remove_all(path_, ec);
    path_.clear();
}

} // namespace platform
