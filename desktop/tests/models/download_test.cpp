// Resource transfers against the local HTTPS resource service: resume, restart, stale partial
// files, cuts with their back-offs, a foreign certificate and refused specs.
#include "desktop/models/download.hpp"

#include "core/download/installed.hpp"
#include "core/hash/sha256.hpp"
#include "core/tests/support/zip_builder.hpp"
#include "core/net/http_client.hpp"
#include "desktop/models/progress.hpp"
#include "core/tests/support/resource_server.hpp"

namespace {

namespace fs = std::filesystem;
using testing_support::ServiceEnv;
using testing_support::read_file;
using testing_support::write_file;

// A ".pak" resource of `bytes` served at "/packs/01ef96.pak".
download::ResourceSpec serve_pak(ServiceEnv& service, const std::string& bytes,
                                 const std::string& mode = "normal", int cut = 0) {
    // The file and its route are in place before the spec is returned, so a test can download
    // straight away. `cut` is passed on only when positive.
    write_file(service.server.file("01ef96.pak"), bytes);
    nlohmann::json route{{"file", "01ef96.pak"}, {"mode", mode}};
    if (cut > 0) route["cut"] = cut;
    service.server.set_routes({{"/packs/01ef96.pak", route}});
    // Id, version and file names come from the embedded manifest, while digest and size are
    // replaced by those of the served bytes. Without that the digest check would refuse the test
    // payload.
    auto spec = *download::ModelManifest::embedded().by_id("detector-onnx");
    spec.sha256 = hash::sha256_hex(bytes);
    spec.size = bytes.size();
    return spec;
}

// Runs one real transfer per call against the local service, with the back-offs recorded instead
// of slept. The 1, 3 and 3 seconds of the cut test therefore cost no time.
class Transfer : public testing::Test {
protected:
    Transfer() {
        server::set_backoff_sleeper(
            [this](std::chrono::seconds s) { waits_.push_back(s.count()); });
    }
    // The sleeper captures `this`, so it has to be removed before the fixture goes, or a later
    // back-off would call into a destroyed object.
    ~Transfer() override { server::set_backoff_sleeper({}); }

    Result<void> download(const download::ResourceSpec& spec) {
        auto client = net::HttpClient::create(std::chrono::seconds(60));
        EXPECT_TRUE(client) << client.error().message;
        // Puts the spec in the progress record before the transfer starts; the tests read that
        // entry back through `progress_snapshot`.
        server::start_files(std::span(&spec, 1));
        return server::download_one(*client, spec, service_.models());
    }

    ServiceEnv service_;
    std::vector<long> waits_;
    // 150000 bytes in two runs of letters, so a piece that is lost, repeated or misplaced during a
    // resume changes the content and with it the digest.
    const std::string payload_ = std::string(100000, 'a') + std::string(50000, 'b');
};

TEST_F(Transfer, ResumesFromThePartialFileOn206) {
    auto spec = serve_pak(service_, payload_);
    fs::create_directories(service_.models());
    // The partial file is named after the resource id, not after the final file. Its size alone
    // sets the range: 1000 bytes on disk ask for "bytes=1000-".
    write_file(service_.models() / "detector-onnx.part", payload_.substr(0, 1000));
    ASSERT_TRUE(download(spec));
    const auto requests = service_.server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["range"], "bytes=1000-");
    EXPECT_EQ(read_file(service_.models() / "01ef96.pak"), payload_);
    EXPECT_FALSE(fs::exists(service_.models() / "detector-onnx.part"));
    EXPECT_EQ(download::InstalledState::load(service_.models()).version_of("detector-onnx"), "3");
    const auto progress = server::progress_snapshot();
    ASSERT_EQ(progress.files.size(), 1u);
    EXPECT_EQ(progress.files[0].state, "done");
    // Received includes the 1000 bytes already on disk: 150000, not the 149000 that came over the
    // wire.
    EXPECT_EQ(progress.files[0].received, payload_.size());
    EXPECT_TRUE(waits_.empty());
}

TEST_F(Transfer, IgnoredRangeRewritesFromZero) {
    auto spec = serve_pak(service_, payload_, "ignore_range");
    fs::create_directories(service_.models());
    write_file(service_.models() / "detector-onnx.part", "garbage that is not a prefix");
    ASSERT_TRUE(download(spec));
    // The garbage is 28 bytes long, hence the range. The service answers with the whole object, so
    // the partial file has to be truncated first; appending would leave the garbage in front and
    // fail the digest.
    EXPECT_EQ(service_.server.requests().at(0)["range"], "bytes=28-");
    EXPECT_EQ(read_file(service_.models() / "01ef96.pak"), payload_);
}

TEST_F(Transfer, StalePartialAnswered416RestartsAtOnce) {
    auto spec = serve_pak(service_, payload_);
    fs::create_directories(service_.models());
    // 150000 bytes plus 20 more give the 150020 in the message, an offset beyond the end of the
    // object, which the service answers with 416.
    write_file(service_.models() / "detector-onnx.part", payload_ + "more than the object");
    testing::internal::CaptureStderr();
    auto done = download(spec);
    const auto err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(done) << done.error().message;
    EXPECT_NE(err.find("[wrenlo] detector-onnx : 416 sur une reprise à 150020 octets — partiel "
                       "périmé, on repart de zéro\n"),
              std::string::npos)
        << err;
    const auto requests = service_.server.requests();
    ASSERT_EQ(requests.size(), 2u);
    // The second request carries no range, as the partial file was given up. The restart also
    // skips the back-off, so no wait is recorded.
    EXPECT_TRUE(requests[1]["range"].is_null());
    EXPECT_TRUE(waits_.empty());
    EXPECT_EQ(read_file(service_.models() / "01ef96.pak"), payload_);
}

TEST_F(Transfer, CutsGiveThreeAttemptsWithTheirBackOffs) {
    auto spec = serve_pak(service_, payload_, "cut", 70000);
    auto done = download(spec);
    ASSERT_FALSE(done);
    // There is a wait after each failed attempt, the last one included, which gives three waits
    // for three requests.
    EXPECT_EQ(waits_, (std::vector<long>{1, 3, 3}));
    const auto requests = service_.server.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_TRUE(requests[0]["range"].is_null());
    // The first attempt leaves 70000 bytes. The second gains nothing, so the third asks for the
    // same offset and the partial file ends at that size.
    EXPECT_EQ(requests[1]["range"], "bytes=70000-");
    EXPECT_EQ(requests[2]["range"], "bytes=70000-");
    // The bytes received stay for the next job to resume from.
    EXPECT_EQ(fs::file_size(service_.models() / "detector-onnx.part"), 70000u);
    EXPECT_FALSE(fs::exists(service_.models() / "01ef96.pak"));
}

TEST_F(Transfer, DigestMismatchDownloadsThreeTimesFromZero) {
    auto spec = serve_pak(service_, payload_);
    // A well-formed digest that does not match: every transfer completes and fails only at the
    // check.
    spec.sha256 = std::string(64, 'f');
    auto done = download(spec);
    ASSERT_FALSE(done);
    EXPECT_TRUE(done.error().message.starts_with("sha256 mismatch for packs/01ef96.pak"));
    for (const auto& request : service_.server.requests())
        EXPECT_TRUE(request["range"].is_null());
    EXPECT_EQ(service_.server.requests().size(), 3u);
    // Bytes that failed the digest are deleted, unlike those of a cut transfer. Kept, they would
    // make the next attempt resume from bad content, so the requests above carry no range.
    EXPECT_FALSE(fs::exists(service_.models() / "detector-onnx.part"));
    EXPECT_FALSE(fs::exists(service_.models() / "01ef96.pak"));
}

TEST_F(Transfer, ForeignCertificateFailsAndInstallsNothing) {
    auto spec = serve_pak(service_, payload_);
    // Set before `download` creates its client. The service's own certificate does not chain to
    // this other authority, so the connection is refused and neither the file nor the installation
    // record may appear.
    service_.env().set("WRENLO_CA_FILE", service_.server.other_ca().string());
    auto done = download(spec);
    ASSERT_FALSE(done);
    EXPECT_FALSE(fs::exists(service_.models() / "01ef96.pak"));
    EXPECT_FALSE(fs::exists(service_.models() / "installed.json"));
}

TEST_F(Transfer, RefusalsBeforeAnyTransfer) {
    auto spec = serve_pak(service_, payload_);
    spec.sha256.reset();
    auto unverified = download(spec);
    ASSERT_FALSE(unverified);
    EXPECT_EQ(unverified.error().message,
              "no sha256 for packs/01ef96.pak: refusing an unverified download");

    // The digest is restored so that the second refusal can come only from the service address.
    spec.sha256 = hash::sha256_hex(payload_);
    service_.env().set("WRENLO_RESOURCE_SERVICE", "http://127.0.0.1:1/");
    EXPECT_FALSE(download(spec));
    // Covers both refusals: the local service did not see a single request.
    EXPECT_TRUE(service_.server.requests().empty());
}

TEST_F(Transfer, ArchiveWithoutContentLengthUsesTheManifestSize) {
    testing_support::write_zip(service_.server.file("gate.zip"), {{"d4a1f8.onnx", payload_}});
    const std::string bytes = read_file(service_.server.file("gate.zip"));
    service_.server.set_routes(
        {{"/packs/d4a1f8.onnx.zip", {{"file", "gate.zip"}, {"mode", "no_length"}}}});
    auto spec = *download::ModelManifest::embedded().by_id("gate-insect");
    spec.sha256 = hash::sha256_hex(bytes);
    // Deliberately not the archive's size, so the total reported below can come only from the
    // spec. The transfer still succeeds, because the digest, not this number, decides whether the
    // bytes are accepted.
    spec.size = 123456;
    ASSERT_TRUE(download(spec));
    // The digest covers the archive, but what gets installed is the entry unpacked from it.
    EXPECT_EQ(read_file(service_.models() / "d4a1f8.onnx"), payload_);
    const auto progress = server::progress_snapshot();
    EXPECT_EQ(progress.files.at(0).total, 123456u);
}

TEST(DownloadJobs, OneJobAtATimeAndTheClaimIsReleasedOnEveryExit) {
    {
        // The claim lives until the end of this block and is never finished, so its destructor is
        // what releases the job. While it lives, a second `begin_job` comes back empty.
        auto claim = server::begin_job();
        ASSERT_TRUE(claim);
        EXPECT_FALSE(server::begin_job());
        auto refused = server::run_download_id("nothing-such");
        ASSERT_FALSE(refused);
    }
    // The abandoned claim let go of the record.
    EXPECT_FALSE(server::progress_snapshot().active);
    auto again = server::begin_job();
    ASSERT_TRUE(again);
    again->finish_ok();
    EXPECT_TRUE(server::progress_snapshot().done);
}

TEST(DownloadJobs, WithExtrasAddsOnlyWhatIsNeeded) {
    testing_support::TempDir models;
    const auto manifest = download::ModelManifest::embedded();
    const std::vector<download::ResourceSpec> plan = {*manifest.by_id("gate-fp")};
    auto ids = [](const std::vector<download::ResourceSpec>& specs) {
        std::vector<std::string> out;
        for (const auto& s : specs)
            out.push_back(s.id);
        return out;
    };
    // Extras go before the plan, and an id the manifest does not know is dropped without failing
    // the call.
    EXPECT_EQ(ids(server::with_extras(manifest, plan, {"index-insect", "unknown"}, models.path())),
              (std::vector<std::string>{"index-insect", "gate-fp"}));
    // An extra that is already planned is not added twice.
    EXPECT_EQ(ids(server::with_extras(manifest, plan, {"gate-fp"}, models.path())),
              (std::vector<std::string>{"gate-fp"}));
    // Both the file and its recorded version are put in place, so the extra counts as installed
    // and only the plan remains.
    write_file(models / "c1d9a4.usearch", "x");
    download::InstalledState state;
    state.versions["index-insect"] = "1";
    ASSERT_TRUE(state.save(models.path()));
    EXPECT_EQ(ids(server::with_extras(manifest, plan, {"index-insect"}, models.path())),
              (std::vector<std::string>{"gate-fp"}));
}

} // namespace
