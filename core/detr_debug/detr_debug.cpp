// Dump files (PNG pictures, raw tensor) and the tab-separated manifest of detector runs.
#include "core/detr_debug/detr_debug.hpp"

#include "core/hash/blake3.hpp"
#include "core/inference/detector.hpp"

#include <png.h>

#include <fmt/format.h>

#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace detr_debug {

namespace {

// Writes the source picture, network input and manifest lines of detector runs into a dump folder.
// The calls without a folder argument take folder and tag from two values resolved on first use
// and kept for the process, then hand over to the "_to" versions. The dump name returned for an
// input is what the detections line needs to refer to the same run, so the input is dumped first.
// Picture and tensor files are written only when absent, while the manifest gets a new line on
// each call. Failures are printed to stderr and don't stop the remaining steps.
constexpr int kSide = inference::kInputSide;

bool valid_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const unsigned char c = s[i];
        // n is the number of continuation bytes the lead byte announces; 4 marks a byte that can't
        // start a sequence. For C3 A9, n is 1 and A9 has the top bits 10, so i moves on by 2.
        const std::size_t n = c < 0x80             ? 0
                              : (c & 0xE0) == 0xC0 ? 1
                              : (c & 0xF0) == 0xE0 ? 2
                              : (c & 0xF8) == 0xF0 ? 3
                                                   : 4;
        // This bounds check keeps the loop below inside the text: a lone C3 at the end has i + 1
        // equal to the size and fails.
        if (n == 4 || (n > 0 && i + n >= s.size())) return false;
        for (std::size_t k = 1; k <= n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += n + 1;
    }
    return true;
}

std::optional<std::string> env_text(const char* name) {
    const char* v = std::getenv(name);
    // Unset and badly encoded values both give nothing, but a variable set to an empty string
    // comes back as an empty string.
    if (!v || !valid_utf8(v)) return std::nullopt;
    return std::string(v);
}

bool write_png(const std::filesystem::path& path, const std::uint8_t* pixels, std::uint32_t width,
               std::uint32_t height, bool alpha) {
    // The braces zero the whole struct, which libpng requires before the version is set.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
    // A row stride of 0 tells libpng that rows are tightly packed. No buffer length is passed, so
    // the caller must have checked that the pixels cover width, height and channels.
    if (!png_image_write_to_file(&image, path.c_str(), 0, pixels, 0, nullptr)) {
        fmt::print(stderr, "[wrenlo] detr_debug: save {}: {}\n", path.string(), image.message);
        png_image_free(&image);
        return false;
    }
    return true;
}

std::string hash_hex(std::span<const std::uint8_t> bytes) {
    return hash::to_hex(hash::blake3(bytes));
}

std::string tensor_hash_hex(std::span<const float> tensor) {
    // Little-endian bytes of each value in order: the same bytes as the raw tensor file.
    static_assert(std::endian::native == std::endian::little);
    return hash_hex(std::span(reinterpret_cast<const std::uint8_t*>(tensor.data()),
                              tensor.size() * sizeof(float)));
}

std::string four(float v) {
    return fmt::format("{:.4f}", v);
}

} // namespace

const std::optional<std::filesystem::path>& dump_dir() {
    // A function-local static is initialised once, even with several threads calling. The messages
    // inside therefore appear at most once, and later changes of the variable have no effect.
    static const std::optional<std::filesystem::path> dir =
        []() -> std::optional<std::filesystem::path> {
        auto value = env_text("WRENLO_DETR_DUMP");
        if (!value) return std::nullopt;
        std::filesystem::path path(*value);
        std::error_code ec;
        // An empty value skips the creation and leaves ec clear, so the returned path is empty and
        // the dump files land in the current directory.
        if (!value->empty()) std::filesystem::create_directories(path, ec);
        if (ec) {
            fmt::print(stderr, "[wrenlo] detr_debug: cannot create {}: {}\n", *value, ec.message());
            return std::nullopt;
        }
        fmt::print(stderr, "[wrenlo] detr_debug: dumping RT-DETR inputs to {}\n", *value);
        return path;
    }();
    return dir;
}

const std::string& tag() {
    // The default replaces an unset or badly encoded tag; an empty one stays empty.
    static const std::string value = env_text("WRENLO_DETR_TAG").value_or("untagged");
    return value;
}

bool enabled() {
    return dump_dir().has_value();
}

void append(const std::filesystem::path& dir, std::string_view line) {
    const auto path = dir / "manifest.tsv";
    // O_APPEND moves each write to the current end of the file, so earlier lines are kept when
    // several runs or processes use the same manifest.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        fmt::print(stderr, "[wrenlo] detr_debug: open {}: {}\n", path.string(),
                   std::strerror(errno));
        return;
    }
    std::size_t done = 0;
    while (done < line.size()) {
        // A write may take only part of the line, so the loop goes on from the bytes done. An
        // interrupted call is repeated, and a result of 0 ends the loop, which could otherwise
        // spin forever.
        const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            fmt::print(stderr, "[wrenlo] detr_debug: append {}: {}\n", path.string(),
                       n < 0 ? std::strerror(errno) : "write returned 0");
            break;
        }
        done += std::size_t(n);
    }
    ::close(fd);
}

std::string dump_input_to(const std::filesystem::path& dir, std::string_view tag,
                          std::span<const std::uint8_t> rgba, std::uint32_t width,
                          std::uint32_t height, std::span<const float> tensor) {
    const std::string src_hash = hash_hex(rgba);
    const std::string tensor_hash = tensor_hash_hex(tensor);
    // The name depends on the tag and the tensor, not on the source pixels. With tag "a" and a
    // hash starting 1a2b3c4d it is "a-1a2b3c4d", and the same input under the same tag gives the
    // same name again.
    const std::string name = fmt::format("{}-{}", tag, tensor_hash.substr(0, 8));
    std::error_code ec;

    const auto src_path = dir / (name + "-src.png");
    if (!std::filesystem::exists(src_path, ec)) {
        // The cast comes first so that the product is computed in size_t and not in 32 bits. A 100
        // by 50 picture needs 20000 bytes; a larger buffer is accepted and its tail ignored.
        const std::size_t expected = std::size_t(width) * height * 4;
        if (rgba.size() >= expected)
            write_png(src_path, rgba.data(), width, height, true);
        else
            fmt::print(
                stderr,
                "[wrenlo] detr_debug: DIMENSION MISMATCH w={} h={} expects {} bytes, got {}\n",
                width, height, expected, rgba.size());
    }

    const auto in_png = dir / fmt::format("{}-in{}.png", name, kSide);
    if (!std::filesystem::exists(in_png, ec)) {
        // The tensor is turned back into RGB bytes for viewing. If that gives no picture, only the
        // PNG is skipped; the raw tensor and the manifest line still follow.
        auto rgb = inference::denormalize_input_tensor(tensor);
        const std::size_t needed = std::size_t(kSide) * kSide * 3;
        if (!rgb)
            fmt::print(stderr, "[wrenlo] detr_debug: input tensor is {} values, expected {}\n",
                       tensor.size(), inference::kInputValues);
        else if (rgb->size() >= needed)
            write_png(in_png, rgb->data(), kSide, kSide, false);
        else
            fmt::print(stderr, "[wrenlo] detr_debug: bad {} buffer\n", kSide);
    }

    const auto raw_path = dir / fmt::format("{}-in{}.f32", name, kSide);
    if (!std::filesystem::exists(raw_path, ec)) {
        FILE* f = std::fopen(raw_path.c_str(), "wb");
        const std::size_t bytes = tensor.size() * sizeof(float);
        // An empty tensor counts as written once the file is open, leaving an empty file.
        const bool ok = f && (bytes == 0 || std::fwrite(tensor.data(), 1, bytes, f) == bytes);
        // errno is copied before fclose can change it. The close result matters too, because
        // buffered data may only reach the file then.
        const int saved = errno;
        const bool closed = f && std::fclose(f) == 0;
        if (!ok || !closed)
            fmt::print(stderr, "[wrenlo] detr_debug: write {}: {}\n", raw_path.string(),
                       std::strerror(saved ? saved : EIO));
    }

    // The manifest holds 16 hash digits where the name holds 8, so runs whose names agree can
    // still be told apart.
    append(dir, fmt::format("{}\tINPUT\t{}\t{}x{}\tsrc={}\ttensor={}\n", tag, name, width, height,
                            src_hash.substr(0, 16), tensor_hash.substr(0, 16)));
    return name;
}

void log_detections_to(const std::filesystem::path& dir, std::string_view tag,
                       std::string_view dump_name,
                       const std::vector<inference::Detection>& detections) {
    std::string line = fmt::format("{}\tDETS\t{}\tn={}", tag, dump_name, detections.size());
    // At most three detections are listed, in the order given, while "n=" holds the full count:
    // five detections give n=5 and three boxes.
    for (std::size_t i = 0; i < detections.size() && i < 3; ++i) {
        const auto& d = detections[i];
        line += fmt::format("\t{}={}@[{},{},{},{}]", d.class_name, four(d.confidence), four(d.x1),
                            four(d.y1), four(d.x2), four(d.y2));
    }
    // append writes the line as it is, so the row must bring its own newline.
    line += '\n';
    append(dir, line);
}

void log_runtime_to(const std::filesystem::path& dir, std::string_view tag,
                    std::string_view model_name, std::string_view model_version) {
    // The fixed fields say what a remote reader needs to tell runs apart; this build runs on Linux.
    append(dir, fmt::format("{}\tRUNTIME\tmodel={}\tversion={}\tunits=-\tos=linux\tos_major=-\t"
                            "encrypted=no\n",
                            tag, model_name, model_version));
}

std::optional<std::string> dump_input(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                      std::uint32_t height, std::span<const float> tensor) {
    const auto& dir = dump_dir();
    // With dumps off this returns before any hashing is done.
    if (!dir) return std::nullopt;
    return dump_input_to(*dir, tag(), rgba, width, height, tensor);
}

void log_detections(std::string_view dump_name,
                    const std::vector<inference::Detection>& detections) {
    if (const auto& dir = dump_dir()) log_detections_to(*dir, tag(), dump_name, detections);
}

void log_runtime(std::string_view model_name, std::string_view model_version) {
    if (const auto& dir = dump_dir()) log_runtime_to(*dir, tag(), model_name, model_version);
}

} // namespace detr_debug
