// Files a library opens by its path (the database engine, the model pack reader), the digest
// that checks a resources move and the source probe's sample: a FIFO or a device at the path is
// refused at once, never waited on. Each call runs on a thread of its own with a bounded wait; a
// writer that opens and closes the FIFO lets a reader that would still wait go, so the test always
// ends.
#include "core/crypto/model_pack.hpp"
#include "core/db/duckdb_connection.hpp"
#include "core/resources_dir/resources_dir.hpp"
#include "core/source_health/io_class.hpp"
#include "core/tests/support/test_support.hpp"
#include "core/tests/support/wait.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <future>

namespace library_files_test {

namespace fs = std::filesystem;

struct Opener {
    const char* name;
    std::function<std::string(const fs::path&)> run; ///< what the opener says of the path
};

const Opener kOpeners[] = {
    {"database engine",
     [](const fs::path& p) {
         auto opened = db::Database::open(p, {.read_only = true});
         return opened ? std::string("opened") : opened.error().message;
     }},
    {"model pack reader",
     [](const fs::path& p) {
         auto read = crypto::load_encrypted_model(p, crypto::ModelKey{});
         return read ? std::string("read") : read.error().message;
     }},
    {"resources move digest",
     [](const fs::path& p) {
         auto digest = resources_dir::blake3_file(p);
         return digest ? std::string("hashed") : digest.error().message;
     }},
    {"source probe",
     [](const fs::path& p) {
         auto failure = source_health::probe_source(p.parent_path(), p);
         return failure ? failure->message : std::string("healthy");
     }},
};

TEST(LibraryFiles, AFifoOrADeviceIsRefusedBeforeTheLibraryOpensIt) {
    testing_support::TempDir dir;
    const fs::path fifo = dir.path() / "fifo.bin";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path zero = dir.path() / "zero.bin";
    fs::create_symlink("/dev/zero", zero);
    const Opener& engine = kOpeners[0];
    const Opener& pack = kOpeners[1];
    const Opener& digest = kOpeners[2];
    const Opener& probe = kOpeners[3];
    struct Case {
        const Opener& opener;
        const fs::path& path;
        std::string said;
    };
    const Case cases[] = {
        {engine, fifo, "duckdb: cannot open database " + fifo.string() + ": not a regular file"},
        {engine, zero, "duckdb: cannot open database " + zero.string() + ": not a regular file"},
        {pack, fifo, "read model pack " + fifo.string() + ": not a regular file"},
        {pack, zero, "read model pack " + zero.string() + ": not a regular file"},
        {digest, fifo, "not a regular file"},
        {digest, zero, "not a regular file"},
        {probe, fifo, "not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.opener.name) + " of " + c.path.filename().string());
        auto said = std::async(std::launch::async, [&] { return c.opener.run(c.path); });
        EXPECT_EQ(said.wait_for(std::chrono::seconds(1)), std::future_status::ready)
            << "still waiting in the open";
        // A reader still waiting for a writer goes on.
        if (const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC); fd >= 0)
            ::close(fd);
        EXPECT_EQ(said.get(), c.said);
    }
}

} // namespace library_files_test
