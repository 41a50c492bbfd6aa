// Photo keys as an SQL list of literals.
#include "core/trips/sql_list.hpp"

namespace trips {

std::string sql_list(const std::vector<std::string>& texts) {
    if (texts.empty()) return "NULL";
    std::string out;
    for (const std::string& text : texts) {
        if (!out.empty()) out += ',';
        out += '\'';
        for (char c : text) {
            if (c == '\'') out += '\'';
            out += c;
        }
        out += '\'';
    }
    return out;
}

} // namespace trips
