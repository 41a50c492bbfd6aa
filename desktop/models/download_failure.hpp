// A failed add-on download as a person reads it: what failed and what to do, by the failure's
// kind; the downloader's own text (addresses, file names, digests) goes to the log.
#pragma once

#include "core/common/result.hpp"
#include "desktop/server/request.hpp"

#include <string>
#include <string_view>

namespace server {

/// The sentence for `error`, a failure of `run_download_id`. Its words stay within those the
/// page reads a download failure's kind from (connection, timed out, checksum, no space,
/// permissions).
std::string download_failure_sentence(const Error& error);

/// 502 {"error": the sentence}; `error`'s text is written once to standard error after `what`
/// ("the breed model download failed").
Response download_failed_answer(std::string_view what, const Error& error);

} // namespace server
