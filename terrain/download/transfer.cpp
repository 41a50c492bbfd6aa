// One pack part from the resource service to the terrain folder: its published checksum, the
// pack streamed to a partial file (resumed from what an earlier attempt left), the check and the
// move into place. Failure texts: "adresse non https : {base}", "lecture de {checksum address}",
// "{checksum address} ne contient pas de sha256 valide", "connexion à {pack address}",
// "{pack address} : HTTP {status}", "annulé", "aucune donnée reçue depuis 60 s", "empreinte
// sha256 fausse pour {file} (attendue {published}, reçue {computed})", "installation de {path}",
// and the client's or the system's own errors.
#include "terrain/download/download.hpp"

#include "core/net/http_client.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <limits>
#include <system_error>
#include <unistd.h>

namespace terrain::download {

namespace fs = std::filesystem;

namespace {

constexpr auto CONNECT_TIMEOUT = std::chrono::seconds(20);
constexpr std::chrono::seconds IDLE_LIMIT{60};
constexpr std::string_view USER_AGENT = "Wrenlo/0.1.0 terrain";

std::atomic<std::int64_t> idle_override{0}; ///< seconds; 0 keeps IDLE_LIMIT

std::chrono::seconds idle_limit() {
    const std::int64_t seconds = idle_override.load();
    return seconds > 0 ? std::chrono::seconds(seconds) : IDLE_LIMIT;
}

/// The partial file, closed when it goes out of scope.
class PartialFile {
public:
    PartialFile() = default;
    PartialFile(const PartialFile&) = delete;
    PartialFile& operator=(const PartialFile&) = delete;
    ~PartialFile() { close(); }

    /// Opens `path` for appending (`create` false: it must exist) or creates it empty.
    TerrainResult<void> open(const fs::path& path, bool create) {
        close();
        const int flags = O_WRONLY | O_CLOEXEC | (create ? O_CREAT | O_TRUNC : O_APPEND);
        fd_ = ::open(path.c_str(), flags, 0644);
        if (fd_ < 0) return std::unexpected(system_error(errno));
        return {};
    }

    /// Writes all of `bytes`; a write that takes nothing is a failure.
    TerrainResult<void> append(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t wrote = ::write(fd_, bytes.data(), bytes.size());
            if (wrote < 0 && errno == EINTR) continue;
            if (wrote < 0) return std::unexpected(system_error(errno));
            if (wrote == 0) return terrain_fail("failed to write whole buffer");
            bytes.remove_prefix(std::size_t(wrote));
        }
        return {};
    }

    /// Makes the system write the file to the disk, then closes it.
    TerrainResult<void> sync_and_close() {
        if (::fsync(fd_) != 0) return std::unexpected(system_error(errno));
        const int closed = ::close(fd_);
        fd_ = -1;
        if (closed != 0) return std::unexpected(system_error(errno));
        return {};
    }

    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

std::uint64_t file_length(const fs::path& path) {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(path, ec);
    return ec ? 0 : std::uint64_t(size);
}

/// An error whose message is `outer` over the client's text.
TerrainError over(std::string outer, const Error& cause) {
    return TerrainError{std::move(outer), {cause.message}};
}

std::optional<std::uint64_t> unsigned_number(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

bool visible_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return c == '\t' || (c >= ' ' && c <= '~'); });
}

std::string_view trim_blanks(std::string_view text) {
    constexpr std::string_view blanks = " \t\n\r\f\v";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

/// The published checksum of the pack, read over `client`.
TerrainResult<std::string> published_sha256(net::HttpClient& client, const net::Request& base,
                                            const std::string& address) {
    net::Request request = base;
    request.url = address;
    auto answer = client.send(request);
    if (!answer && answer.error().code == Errc::cancelled) return terrain_fail("annulé");
    if (!answer) return std::unexpected(over("lecture de " + address, answer.error()));
    if (answer->status >= 400 && answer->status <= 599)
        return std::unexpected(TerrainError{"lecture de " + address,
                                            {net::status_error(answer->status, address)}});
    auto digest = parse_sha256(answer->body);
    if (!digest) return terrain_fail(address + " ne contient pas de sha256 valide");
    return *digest;
}

} // namespace

std::optional<std::uint64_t> total_from(const net::Answer& head, std::uint64_t already) {
    if (auto range = head.header("content-range"); range && visible_ascii(*range)) {
        const std::size_t slash = range->rfind('/');
        const std::string_view after =
            slash == std::string_view::npos ? *range : range->substr(slash + 1);
        return unsigned_number(trim_blanks(after));
    }
    auto length = head.header("content-length");
    if (!length) return std::nullopt;
    auto value = unsigned_number(trim_blanks(*length));
    if (!value) return std::nullopt;
    return *value > std::numeric_limits<std::uint64_t>::max() - already
               ? std::numeric_limits<std::uint64_t>::max()
               : *value + already;
}

void set_idle_limit_for_tests(std::optional<std::chrono::seconds> limit) {
    idle_override.store(limit ? std::max<std::int64_t>(1, limit->count()) : 0);
}

TerrainResult<fs::path> download_part(const fs::path& folder, const std::string& base,
                                      const PartSpec& part, const std::atomic<bool>& cancel,
                                      TerrainState& state) {
    // The checksum travels with the pack: over anything but verified https both could be
    // replaced together.
    if (!base.starts_with("https://")) return terrain_fail("adresse non https : " + base);
    const fs::path staging = staging_dir(folder);
    std::error_code ec;
    fs::create_directories(staging, ec);
    if (ec) return terrain_fail(ec.message());

    // No limit on the whole transfer, which may take hours; a silent server is caught by the
    // idle limit instead.
    auto client = net::HttpClient::create(std::chrono::seconds(0));
    if (!client) return terrain_fail(client.error().message);
    client->set_user_agent(std::string(USER_AGENT));
    net::Request request;
    request.timeout = std::chrono::milliseconds(0);
    request.connect_timeout = CONNECT_TIMEOUT;
    request.idle_limit = idle_limit();
    request.cancelled = [&cancel] { return cancel.load(std::memory_order_relaxed); };

    const std::string file(part.file);
    const std::string checksum_address = base + file + ".sha256";
    const std::string pack_address = base + file;
    auto published = published_sha256(*client, request, checksum_address);
    if (!published) return std::unexpected(published.error());

    const fs::path partial = staging / (file + ".partial");
    std::uint64_t received = file_length(partial);
    std::uint64_t total = 0;
    PartialFile out;
    std::optional<TerrainError> failure;
    bool answered = false;

    request.url = pack_address;
    if (received > 0) request.headers.push_back({"Range", fmt::format("bytes={}-", received)});
    const net::HttpClient::OnHead on_head = [&](const net::Answer& head,
                                                std::optional<std::uint64_t>) {
        answered = true;
        TerrainResult<void> opened;
        if (head.status == 416) {
            // The partial file already holds the whole pack.
            total = received;
            opened = out.open(partial, false);
            if (!opened) failure = opened.error();
            return net::BodyUse::skip;
        }
        if (head.status == 206) {
            total = total_from(head, received).value_or(part.approx_size);
            opened = out.open(partial, false);
        } else if (head.status >= 200 && head.status <= 299) {
            // The server sends the whole file, whatever was asked.
            received = 0;
            total = total_from(head, 0).value_or(part.approx_size);
            opened = out.open(partial, true);
        } else {
            failure = TerrainError{fmt::format("{} : HTTP {}", pack_address, head.status), {}};
            return net::BodyUse::skip;
        }
        if (!opened) {
            failure = opened.error();
            return net::BodyUse::skip;
        }
        state.set_download(Progress{received, total});
        return net::BodyUse::read;
    };
    const net::HttpClient::OnData on_data = [&](std::string_view piece) {
        if (cancel.load(std::memory_order_relaxed)) {
            failure = TerrainError{"annulé", {}};
            return false;
        }
        if (auto wrote = out.append(piece); !wrote) {
            failure = wrote.error();
            return false;
        }
        received += piece.size();
        state.set_download(Progress{received, std::max(total, received)});
        return true;
    };
    auto sent = client->stream(request, on_head, on_data);
    if (failure) return std::unexpected(*failure);
    if (!sent) {
        if (sent.error().code == Errc::cancelled) return terrain_fail("annulé");
        if (!answered) return std::unexpected(over("connexion à " + pack_address, sent.error()));
        if (sent.error().code == Errc::timeout)
            return std::unexpected(over("aucune donnée reçue depuis 60 s", sent.error()));
        return terrain_fail(sent.error().message);
    }
    if (auto synced = out.sync_and_close(); !synced) return std::unexpected(synced.error());
    state.set_download(Progress{received, received});

    auto computed = sha256_file(partial);
    if (!computed) return std::unexpected(computed.error());
    if (*computed != *published) {
        fs::remove(partial, ec);
        return terrain_fail(fmt::format("empreinte sha256 fausse pour {} (attendue {}, reçue {})",
                                        file, *published, *computed));
    }
    const fs::path final_path = folder / file;
    fs::rename(partial, final_path, ec);
    if (ec) return std::unexpected(TerrainError{"installation de " + final_path.string(), {ec.message()}});
    return final_path;
}

} // namespace terrain::download
