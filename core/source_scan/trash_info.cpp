// Trash records are read only when a scan would otherwise refuse its plan: a few small files.
#include "core/source_scan/trash_info.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace source_scan {

namespace {

int trash_hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

/// Adds the origins recorded in `trash`/info, relative ones taken from `top`.
void trash_add_origins(const std::filesystem::path& trash, const std::string& top,
                       std::unordered_set<std::string>& out) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(trash / "info", ec), end; !ec && it != end;
         it.increment(ec)) {
        if (it->path().extension() != ".trashinfo") continue;
        std::ifstream in(it->path(), std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        const std::string path = trash_record_path(text.str());
        if (path.empty()) continue;
        if (path.front() == '/') out.insert(path);
        else out.insert(top.empty() || top.back() == '/' ? top + path : top + "/" + path);
    }
}

} // namespace

std::string trash_record_path(std::string_view record) {
    std::string_view value;
    while (!record.empty()) {
        const std::size_t end = record.find('\n');
        std::string_view line = record.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.starts_with("Path=")) {
            value = line.substr(5);
            break;
        }
        if (end == std::string_view::npos) break;
        record.remove_prefix(end + 1);
    }
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '%' && i + 2 < value.size()) {
            const int hi = trash_hex_digit(value[i + 1]);
            const int lo = trash_hex_digit(value[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += char(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += value[i];
    }
    return out;
}

std::unordered_set<std::string> trashed_origins(const std::vector<std::string>& passed_over) {
    std::unordered_set<std::string> out;
    for (const std::string& text : passed_over) {
        const std::filesystem::path folder(text);
        const std::string top = folder.parent_path().string();
        std::error_code ec;
        if (std::filesystem::is_directory(folder / "info", ec)) {
            trash_add_origins(folder, top, out);
        } else if (folder.filename() == ".Trash") {
            for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
                 it.increment(ec))
                trash_add_origins(it->path(), top, out);
        }
    }
    return out;
}

} // namespace source_scan
