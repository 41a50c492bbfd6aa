// A minimal blocking HTTP/1.1 client over a loopback socket, enough to drive the server in
// tests: one request per call, the answer read whole.
#pragma once

#include "core/tests/support/wait.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace test_http {

struct Answer {
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers; ///< lower-case names
    std::string body;
    bool ok = false; ///< an answer was read

    std::optional<std::string> header(const std::string& name) const {
        for (const auto& [key, value] : headers)
            if (key == name) return value;
        return std::nullopt;
    }
};

class Connection {
public:
    explicit Connection(std::uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        // As long as the tests' generous wait: on a loaded machine an answer only comes later.
        timeval timeout{testing_support::kGenerousWait.count() / 1000, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    ~Connection() {
        if (fd_ >= 0) ::close(fd_);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool connected() const { return connected_; }

    /// Sends raw bytes; false when the peer stopped reading.
    bool send_all(const std::string& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

    /// Reads one answer; `head_request` when the request was HEAD (no body follows).
    Answer read_answer(bool head_request = false) {
        Answer answer;
        std::size_t end;
        while ((end = pending_.find("\r\n\r\n")) == std::string::npos)
            if (!fill()) return answer;
        std::string head = pending_.substr(0, end);
        pending_.erase(0, end + 4);
        std::size_t line_end = head.find("\r\n");
        std::string status_line = head.substr(0, line_end);
        if (status_line.size() < 12) return answer;
        answer.status = std::stoi(status_line.substr(9, 3));
        std::size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
        while (pos < head.size()) {
            std::size_t next = head.find("\r\n", pos);
            if (next == std::string::npos) next = head.size();
            std::string line = head.substr(pos, next - pos);
            auto colon = line.find(':');
            std::string name = line.substr(0, colon);
            for (char& c : name)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            std::string value = colon == std::string::npos ? "" : line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ')
                value.erase(0, 1);
            answer.headers.emplace_back(name, value);
            pos = next + 2;
        }
        if (answer.status == 100) return read_answer(head_request);
        std::size_t length = 0;
        if (auto cl = answer.header("content-length")) length = std::stoul(*cl);
        if (head_request) length = 0;
        while (pending_.size() < length)
            if (!fill()) return answer;
        answer.body = pending_.substr(0, length);
        pending_.erase(0, length);
        answer.ok = true;
        return answer;
    }

    /// Reads raw bytes (a streamed body) until what was read holds `marker`; returns everything
    /// read so far, also when the connection ended or stayed silent for 10 s first.
    std::string read_until(const std::string& marker) {
        while (pending_.find(marker) == std::string::npos)
            if (!fill()) break;
        return pending_;
    }

    /// Sends one request and reads its answer.
    Answer request(const std::string& method, const std::string& target,
                   std::vector<std::pair<std::string, std::string>> headers = {},
                   const std::string& body = {}) {
        std::string text = method + " " + target + " HTTP/1.1\r\n";
        bool has_host = false;
        for (const auto& [name, value] : headers) {
            if (name == "Host") has_host = true;
            text += name + ": " + value + "\r\n";
        }
        if (!has_host) text += "Host: 127.0.0.1\r\n";
        if (!body.empty() || method == "POST" || method == "PUT")
            text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
        text += "\r\n";
        text += body;
        if (!send_all(text)) {
            // The server may answer before taking the whole body; read what it said.
        }
        return read_answer(method == "HEAD");
    }

private:
    bool fill() {
        char buffer[65536];
        ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n <= 0) return false;
        pending_.append(buffer, static_cast<std::size_t>(n));
        return true;
    }

    int fd_ = -1;
    bool connected_ = false;
    std::string pending_;
};

/// The body of a chunked answer (`raw`: the bytes after the head) joined again; nothing when
/// it is malformed or lacks its last chunk (an answer cut short).
inline std::optional<std::string> dechunk(const std::string& raw) {
    std::string body;
    std::size_t at = 0;
    for (;;) {
        const std::size_t line_end = raw.find("\r\n", at);
        if (line_end == std::string::npos || line_end == at) return std::nullopt;
        std::size_t size = 0;
        try {
            size = std::stoul(raw.substr(at, line_end - at), nullptr, 16);
        } catch (...) {
            return std::nullopt;
        }
        at = line_end + 2;
        if (size == 0) return raw.compare(at, 2, "\r\n") == 0 ? std::optional(body) : std::nullopt;
        if (raw.size() < at + size + 2 || raw.compare(at + size, 2, "\r\n") != 0)
            return std::nullopt;
        body.append(raw, at, size);
        at += size + 2;
    }
}

/// One request on a fresh connection.
inline Answer fetch(std::uint16_t port, const std::string& method, const std::string& target,
                    std::vector<std::pair<std::string, std::string>> headers = {},
                    const std::string& body = {}) {
    Connection connection(port);
    return connection.request(method, target, std::move(headers), body);
}

} // namespace test_http
