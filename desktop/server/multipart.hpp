// A streaming reader of multipart/form-data bodies: parts are read piece by piece from the
// request's body reader, so an upload is never held whole in memory by the frame.
#pragma once

#include "desktop/server/request.hpp"

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace server {

/// The head of one part.
struct PartHead {
    std::string name;                    ///< form field name, from Content-Disposition
    std::optional<std::string> filename; ///< when the part is a file
    std::optional<std::string> content_type;
    Headers headers; ///< every header of the part, lower-case names
};

/// The boundary of a "multipart/form-data; boundary=..." content type; nothing when absent.
std::optional<std::string> multipart_boundary(std::string_view content_type);

class MultipartReader {
public:
    /// A reader over `body` with `boundary`. The reader does not own `body`.
    MultipartReader(BodyReader& body, std::string boundary);

    /// Moves to the next part and returns its head; nothing after the last part. Fails with
    /// Errc::parse on a malformed body, or with the body reader's error (Errc::too_large at the
    /// route's limit).
    Result<std::optional<PartHead>> next_part();

    /// Reads up to `out.size()` bytes of the current part; 0 at its end. Same failures.
    Result<std::size_t> read(std::span<char> out);

    /// The rest of the current part; Errc::too_large when it is longer than `max_bytes`.
    Result<std::string> read_all(std::size_t max_bytes);

private:
    Result<bool> fill(std::size_t at_least);
    Result<void> skip_rest_of_part();

    BodyReader& body_;
    std::string delimiter_; ///< "\r\n--" + boundary
    std::string buffer_;
    std::size_t start_ = 0; ///< first unread byte of buffer_
    std::size_t next_piece_ = 0; ///< size of the next read of the body (see `fill`)
    bool eof_ = false;
    bool started_ = false;
    bool in_part_ = false;
    bool finished_ = false;
};

} // namespace server
