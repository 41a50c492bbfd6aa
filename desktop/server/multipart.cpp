// Streaming multipart/form-data reader.
#include "desktop/server/multipart.hpp"

#include "core/common/text.hpp"
#include <algorithm>
#include <array>
#include <cctype>

namespace server {
namespace {

constexpr std::size_t READ_CHUNK = 64 * 1024;
constexpr std::size_t READ_PIECE_MAX = 1024 * 1024;
constexpr std::size_t MAX_PART_HEAD = 16 * 1024;

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

/// The value of parameter `key` in a header value such as `form-data; name="a"`.
std::optional<std::string> header_param(std::string_view value, std::string_view key) {
    std::size_t pos = 0;
    while (pos < value.size()) {
        auto semi = value.find(';', pos);
        if (semi == std::string_view::npos) return std::nullopt;
        pos = semi + 1;
        std::string_view rest = common::trim_space_tab(value.substr(pos));
        auto eq = rest.find('=');
        if (eq == std::string_view::npos) continue;
        if (lower(common::trim_space_tab(rest.substr(0, eq))) != key) continue;
        std::string_view raw = common::trim_space_tab(rest.substr(eq + 1));
        if (raw.starts_with("\"")) {
            std::string out;
            for (std::size_t i = 1; i < raw.size(); ++i) {
                if (raw[i] == '\\' && i + 1 < raw.size())
                    out.push_back(raw[++i]);
                else if (raw[i] == '"')
                    return out;
                else
                    out.push_back(raw[i]);
            }
            return out;
        }
        return std::string(raw.substr(0, raw.find(';')));
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string> multipart_boundary(std::string_view content_type) {
    auto semi = content_type.find(';');
    if (lower(common::trim_space_tab(content_type.substr(0, semi))).rfind("multipart/", 0) != 0) return std::nullopt;
    auto boundary = header_param(content_type, "boundary");
    if (!boundary || boundary->empty() || boundary->size() > 200) return std::nullopt;
    return boundary;
}

MultipartReader::MultipartReader(BodyReader& body, std::string boundary)
    : body_(body), delimiter_("\r\n--" + std::move(boundary)) {}

Result<bool> MultipartReader::fill(std::size_t at_least) {
    if (start_ > 0 && start_ >= buffer_.size() / 2) {
        buffer_.erase(0, start_);
        start_ = 0;
    }
    while (buffer_.size() - start_ < at_least && !eof_) {
        // Straight into the buffer, in pieces that double up to 1 MiB: each read of the
        // body is a hop to the connection's thread, so a large upload takes few of them.
        const std::size_t held = buffer_.size();
        const std::size_t piece = std::clamp(next_piece_, READ_CHUNK, READ_PIECE_MAX);
        next_piece_ = std::min(piece * 2, READ_PIECE_MAX);
        buffer_.resize(held + piece);
        auto got = body_.read(std::span(buffer_.data() + held, piece));
        buffer_.resize(held + (got ? *got : 0));
        if (!got) return std::unexpected(got.error());
        if (*got == 0) eof_ = true;
    }
    return buffer_.size() - start_ >= at_least;
}

Result<std::size_t> MultipartReader::read(std::span<char> out) {
    if (!in_part_ || out.empty()) return std::size_t{0};
    for (;;) {
        std::string_view avail(buffer_.data() + start_, buffer_.size() - start_);
        auto hit = avail.find(delimiter_);
        if (hit != std::string_view::npos) {
            if (hit == 0) {
                in_part_ = false;
                return std::size_t{0};
            }
            std::size_t n = std::min(out.size(), hit);
            std::copy_n(avail.data(), n, out.data());
            start_ += n;
            return n;
        }
        // Bytes that cannot begin a delimiter are safe to hand out.
        std::size_t safe =
            avail.size() >= delimiter_.size() ? avail.size() - delimiter_.size() + 1 : 0;
        if (safe > 0) {
            std::size_t n = std::min(out.size(), safe);
            std::copy_n(avail.data(), n, out.data());
            start_ += n;
            return n;
        }
        if (eof_) return fail(Errc::parse, "multipart body ends inside a part");
        auto more = fill(avail.size() + 1);
        if (!more) return std::unexpected(more.error());
    }
}

Result<void> MultipartReader::skip_rest_of_part() {
    std::array<char, READ_CHUNK> sink;
    for (;;) {
        auto got = read(sink);
        if (!got) return std::unexpected(got.error());
        if (*got == 0) return {};
    }
}

Result<std::optional<PartHead>> MultipartReader::next_part() {
    if (finished_) return std::optional<PartHead>{};
    if (!started_) {
        // The first boundary has no line break before it; give it one so that one delimiter
        // search serves for every boundary.
        buffer_ = "\r\n";
        started_ = true;
        in_part_ = true;
        auto preamble = skip_rest_of_part();
        if (!preamble) return std::unexpected(preamble.error());
    } else if (in_part_) {
        auto rest = skip_rest_of_part();
        if (!rest) return std::unexpected(rest.error());
    }
    // At a delimiter: step over it, then "--" ends the body and a line break opens a part.
    auto ok = fill(delimiter_.size() + 2);
    if (!ok) return std::unexpected(ok.error());
    if (!*ok) return fail(Errc::parse, "multipart body ends at a boundary");
    start_ += delimiter_.size();
    if (buffer_.compare(start_, 2, "--") == 0) {
        finished_ = true;
        return std::optional<PartHead>{};
    }
    // Transport padding (blanks) may follow a boundary before its line break.
    for (;;) {
        auto have = fill(2);
        if (!have) return std::unexpected(have.error());
        if (!*have) return fail(Errc::parse, "multipart body ends at a boundary");
        if (buffer_[start_] == ' ' || buffer_[start_] == '\t') {
            ++start_;
            continue;
        }
        if (buffer_.compare(start_, 2, "\r\n") != 0)
            return fail(Errc::parse, "malformed multipart boundary line");
        start_ += 2;
        break;
    }
    PartHead head;
    for (;;) {
        std::string_view avail(buffer_.data() + start_, buffer_.size() - start_);
        auto end = avail.find("\r\n");
        if (end == std::string_view::npos) {
            if (avail.size() > MAX_PART_HEAD)
                return fail(Errc::parse, "multipart part head too long");
            auto more = fill(avail.size() + 1);
            if (!more) return std::unexpected(more.error());
            if (!*more) return fail(Errc::parse, "multipart body ends inside a part head");
            continue;
        }
        std::string_view line = avail.substr(0, end);
        start_ += end + 2;
        if (line.empty()) break;
        auto colon = line.find(':');
        if (colon == std::string_view::npos) return fail(Errc::parse, "malformed multipart header");
        head.headers.emplace_back(lower(common::trim_space_tab(line.substr(0, colon))),
                                  std::string(common::trim_space_tab(line.substr(colon + 1))));
        if (head.headers.size() > 64) return fail(Errc::parse, "too many multipart headers");
    }
    for (const auto& [key, value] : head.headers) {
        if (key == "content-disposition") {
            head.name = header_param(value, "name").value_or("");
            head.filename = header_param(value, "filename");
        } else if (key == "content-type") {
            head.content_type = value;
        }
    }
    in_part_ = true;
    return std::optional<PartHead>(std::move(head));
}

Result<std::string> MultipartReader::read_all(std::size_t max_bytes) {
    std::string out;
    for (;;) {
        // Room for all that is buffered: one search for the delimiter hands it out at once.
        const std::size_t have = out.size();
        const std::size_t room = std::max(READ_CHUNK, buffer_.size() - start_);
        out.resize(have + room);
        auto got = read(std::span(out.data() + have, room));
        out.resize(have + (got ? *got : 0));
        if (!got) return std::unexpected(got.error());
        if (*got == 0) return out;
        if (out.size() > max_bytes)
            return fail(Errc::too_large,
                        "multipart part larger than " + std::to_string(max_bytes) + " bytes");
    }
}

} // namespace server
