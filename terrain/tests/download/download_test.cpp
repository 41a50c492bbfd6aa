// Relief pack downloads against the local HTTPS stand-in: published checksums, announced sizes,
// base addresses, resumed and restarted transfers, their failures, and the progress shown while
// bytes arrive.
#include "terrain/download/download.hpp"

#include "core/database/database_migrations.hpp"
#include "core/net/http_client.hpp"
#include "core/tests/support/migrated_template.hpp"
#include "terrain/tests/download/relief_service.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace relief_download_test {

namespace download = terrain::download;
using nlohmann::json;
using relief_service::base_part;
using relief_service::ReliefService;

// These tests drive the download code from its small helpers up to whole transfers: reading a
// checksum, working out a total and choosing a base address, then fetching a part through
// download_part. The transfer tests set up a ReliefService, choose its routes, sometimes leave a
// partial file behind, and then compare the outcome, the files on disk, the Range headers received
// and the status in TerrainState. Most tests loop over a table of cases whose name is printed on
// failure. Expected messages hold marks such as {sum}, filled in here because addresses and
// digests are known only at run time.
std::string replaced(std::string text, const std::string& mark, const std::string& value) {
    // The search goes on after the inserted value, so a value that contains the mark is not
    // replaced again. The mark must not be empty, since an empty one is found at every position
    // and the loop would not end.
    for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at))
        text.replace(at, mark.size(), value), at += value.size();
    return text;
}

TEST(ReliefDownload, PublishedChecksumIsTheFirstWordOf64HexDigits) {
    const std::string digest =
        "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
    std::string upper = digest;
    // The cast matters because toupper is defined only for values that fit an unsigned char, or
    // EOF, while a plain char may be negative.
    for (char& c : upper)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    std::string non_hex = digest;
    // Index 10 holds an 'a', so the text keeps its 64 characters and only the check of the digits
    // can reject it.
    non_hex[10] = 'g';
    struct Case {
        const char* name;
        std::string text;
        bool accepted;
    };
    // What follows the digest decides the last accepted case and its counterpart: a no-break space
    // ends the word like a blank, while the lone byte 0xff stays part of it and spoils it.
    const Case cases[] = {
        {"bare", digest, true},
        {"tool output in upper case", upper + "  terrain-base.pack\n", true},
        {"leading blanks", "\n\t " + digest, true},
        {"followed by a no-break space", digest + "\u00a0terrain-base.pack", true},
        {"63 digits", digest.substr(0, 63), false},
        {"65 digits", digest + "a", false},
        {"a letter past f", non_hex, false},
        {"a byte that is no UTF-8 joined to it", digest + "\xff", false},
        {"empty", "", false},
    };
    for (const Case& c : cases) {
        auto parsed = download::parse_sha256(c.text);
        EXPECT_EQ(parsed.has_value(), c.accepted) << c.name;
        // The value is read only when parsing succeeded. The upper case input must come back equal
        // to the lower case digest, so the parser has to normalise case.
        if (c.accepted && parsed) {
            EXPECT_EQ(*parsed, digest) << c.name;
        }
    }
}

TEST(ReliefDownload, AnnouncedTotalFromContentRangeElseContentLength) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> headers;
        std::uint64_t already;
        std::optional<std::uint64_t> total;
    };
    // A readable Content-Range wins over Content-Length, which counts only the bytes still to
    // come: 1000 held plus 500 announced gives 1500. A total of "*" yields no total even with a
    // length of 10 beside it, whereas a range with non-ASCII bytes is passed over and the length
    // is used, 3 + 7 = 10.
    const Case cases[] = {
        {"whole file", {{"content-length", "90000000"}}, 0, 90'000'000},
        {"resumed range",
         {{"content-range", "bytes 1000-89999999/90000000"}, {"content-length", "89999000"}},
         1000,
         90'000'000},
        {"length after what is held", {{"content-length", "500"}}, 1000, 1500},
        {"neither", {}, 1000, std::nullopt},
        {"unsatisfied range", {{"content-range", "bytes */5000"}}, 5000, 5000},
        {"unknown total", {{"content-range", "bytes 0-9/*"}, {"content-length", "10"}}, 0,
         std::nullopt},
        {"plus and blanks", {{"content-range", "bytes 0-9/ +12 "}}, 0, 12},
        {"range that is not visible ASCII",
         {{"content-range", "bytes 0-9/1\xc3\xa9"}, {"content-length", "7"}},
         3,
         10},
        {"length that is no number", {{"content-length", "abc"}}, 0, std::nullopt},
    };
    for (const Case& c : cases) {
        // Every case carries status 206, even the whole file, so the differing results come from
        // the headers and the held byte count alone.
        net::Answer head;
        head.status = 206;
        head.headers = c.headers;
        EXPECT_EQ(download::total_from(head, c.already), c.total) << c.name;
    }
}

TEST(ReliefDownload, BaseAddressFromTheEnvironmentTheSettingOrTheResourceService) {
    struct Case {
        const char* name;
        std::optional<std::string> terrain_url; // WRENLO_TERRAIN_URL
        std::optional<std::string> setting;     // "terrain_url"
        std::optional<std::string> service;
        std::optional<std::string> expected; // none: the service root's error
    };
    // The order of precedence is the variable, then the setting, then the service root with
    // "terrain/" appended. A blank value counts as unset and falls through to the next source, and
    // a missing final slash is added so that file names can be appended directly.
    const Case cases[] = {
        {"own address gets its slash", "https://relief.test/packs", std::nullopt, std::nullopt,
         "https://relief.test/packs/"},
        {"own address kept", "https://relief.test/packs/", std::nullopt, "https://svc.test/",
         "https://relief.test/packs/"},
        {"blank address ignored", " \t ", std::nullopt, "https://svc.test/",
         "https://svc.test/terrain/"},
        {"unset", std::nullopt, std::nullopt, "https://svc.test/", "https://svc.test/terrain/"},
        {"the setting", std::nullopt, "https://set.test/relief", "https://svc.test/",
         "https://set.test/relief/"},
        {"the variable overrides the setting", "https://relief.test/packs/",
         "https://set.test/relief/", "https://svc.test/", "https://relief.test/packs/"},
        {"blank variable, the setting", " ", "https://set.test/relief/", std::nullopt,
         "https://set.test/relief/"},
        {"blank setting ignored", std::nullopt, "  ", "https://svc.test/",
         "https://svc.test/terrain/"},
        {"no address anywhere", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    auto made = testing_support::connect_migrated_memory();
    ASSERT_TRUE(made) << made.error().message;
    db::Connection& conn = *made;
    for (const Case& c : cases) {
        // Both variables are either set or unset in every case, so neither the previous case nor
        // the environment of the test run can influence the result.
        testing_support::ScopedEnv env;
        if (c.terrain_url) env.set("WRENLO_TERRAIN_URL", *c.terrain_url);
        else env.unset("WRENLO_TERRAIN_URL");
        if (c.service) env.set("WRENLO_RESOURCE_SERVICE", *c.service);
        else env.unset("WRENLO_RESOURCE_SERVICE");
        // The database is shared by all cases, so a setting stored by an earlier one has to go
        // before the next is tried.
        ASSERT_TRUE(conn.exec("DELETE FROM settings WHERE key = 'terrain_url'"));
        if (c.setting) {
            ASSERT_TRUE(database_migrations::set_setting(conn, "terrain_url", *c.setting));
        }
        auto address = download::base_url(conn);
        if (c.expected) {
            ASSERT_TRUE(address) << c.name << ": " << address.error().text();
            EXPECT_EQ(*address, *c.expected) << c.name;
            continue;
        }
        // With no address anywhere, base_url must pass on the error of the service root unchanged.
        // If the root resolves even without the variable, that error cannot be produced and the
        // test is skipped; this is the last case, so the others have already run.
        auto root = net::resource_service_root();
        if (root) GTEST_SKIP() << "this build names a resource service";
        ASSERT_FALSE(address) << c.name;
        EXPECT_EQ(address.error().text(), root.error().message) << c.name;
    }
}

TEST(ReliefDownload, TransfersResumeRestartAndFailAsTheServerAnswers) {
    // As long as the prefix of the real pack, so both lead to the same "bytes=1000-" request and
    // only the content differs.
    const std::string junk(1000, 'z');
    enum class Partial { none, prefix, whole, junk };
    struct Case {
        const char* name;
        Partial partial;
        json pack_route;
        json sum_route;
        const char* error; // nullptr: installed
        // An empty string stands for a request without a Range header, while an empty list means
        // the pack was not requested at all.
        std::vector<const char*> ranges; // of the pack requests; "{size}" is the pack's size
        bool partial_left;               // after a failure
    };
    // The checksum is fetched and validated before the pack: the cases with a missing or malformed
    // one expect no pack request, and a partial already held survives. When the range is ignored,
    // the junk must be discarded, or the digest of the finished file could not match.
    const Case cases[] = {
        {"fresh", Partial::none, nullptr, nullptr, nullptr, {""}, false},
        {"resumed", Partial::prefix, nullptr, nullptr, nullptr, {"bytes=1000-"}, false},
        {"range ignored: restarted", Partial::junk, {{"mode", "ignore_range"}}, nullptr, nullptr,
         {"bytes=1000-"}, false},
        {"already complete: 416", Partial::whole, nullptr, nullptr, nullptr, {"bytes={size}-"},
         false},
        {"corrupted partial", Partial::junk, nullptr, nullptr,
         "empreinte sha256 fausse pour terrain-base.pack (attendue {published}, reçue {computed})",
         {"bytes=1000-"}, false},
        {"pack missing", Partial::none, {{"status", 404}}, nullptr, "{pack} : HTTP 404", {""},
         false},
        {"checksum missing", Partial::prefix, nullptr, {{"status", 404}},
         "lecture de {sum}: HTTP status client error (404) for url ({sum})", {}, true},
        {"63 digits", Partial::none, nullptr, {{"body", std::string(63, 'a')}},
         "{sum} ne contient pas de sha256 valide", {}, false},
        {"65 digits", Partial::none, nullptr, {{"body", std::string(65, 'a')}},
         "{sum} ne contient pas de sha256 valide", {}, false},
        {"not hexadecimal", Partial::none, nullptr, {{"body", std::string(64, 'x')}},
         "{sum} ne contient pas de sha256 valide", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReliefService service;
        // A null route leaves the plain file route as it is, so cases name only what departs from
        // normal service.
        service.serve(c.pack_route, c.sum_route);
        const std::string& pack = service.pack(base_part());
        std::string held;
        if (c.partial == Partial::prefix) held = pack.substr(0, 1000);
        if (c.partial == Partial::whole) held = pack;
        if (c.partial == Partial::junk) held = junk;
        if (c.partial != Partial::none) service.write_partial(base_part(), held);

        auto state = terrain::TerrainState::open(service.folder.path());
        std::atomic<bool> cancel{false};
        auto done =
            download::download_part(service.folder.path(), service.base(), base_part(), cancel,
                                    *state);
        std::vector<std::string> expected_ranges;
        for (const char* range : c.ranges)
            expected_ranges.push_back(replaced(range, "{size}", std::to_string(pack.size())));
        // Checked before the split into success and failure, so the requests are verified for
        // both.
        EXPECT_EQ(service.ranges("/terrain/terrain-base.pack"), expected_ranges);
        if (!c.error) {
            ASSERT_TRUE(done) << done.error().text();
            EXPECT_EQ(*done, service.folder / "terrain-base.pack");
            EXPECT_EQ(testing_support::read_file(*done), pack);
            EXPECT_FALSE(std::filesystem::exists(service.partial(base_part())));
            const terrain::DownloadStatus status = state->download_status();
            // The count includes the bytes held before the transfer, so a resumed download also
            // ends at the full pack size. The state stays at installing because download_part only
            // delivers the file.
            EXPECT_EQ(status.done, pack.size());
            EXPECT_EQ(status.total, pack.size());
            EXPECT_EQ(status.state, terrain::DownloadState::installing);
            continue;
        }
        ASSERT_FALSE(done);
        std::string expected = replaced(c.error, "{pack}", service.address("terrain-base.pack"));
        expected = replaced(expected, "{sum}", service.address("terrain-base.pack.sha256"));
        expected = replaced(expected, "{published}", hash::sha256_hex(pack));
        // The server honoured the range, so the assembled file is the 1000 junk bytes followed by
        // the pack from byte 1000 on, and the reported digest must be that of this mixture.
        expected = replaced(expected, "{computed}", hash::sha256_hex(junk + pack.substr(1000)));
        EXPECT_EQ(done.error().text(), expected);
        // A partial that fails its checksum must be deleted, otherwise each later attempt would
        // resume from the same bad bytes.
        EXPECT_EQ(std::filesystem::exists(service.partial(base_part())), c.partial_left);
        if (c.partial_left) {
            EXPECT_EQ(testing_support::read_file(service.partial(base_part())), held);
        }
        EXPECT_FALSE(std::filesystem::exists(service.folder / "terrain-base.pack"));
    }
}

TEST(ReliefDownload, OnlyHttpsAddresses) {
    ReliefService service;
    auto state = terrain::TerrainState::open(service.folder.path());
    std::atomic<bool> cancel{false};
    const std::string plain = "http://127.0.0.1:1/terrain/";
    auto done = download::download_part(service.folder.path(), plain, base_part(), cancel, *state);
    ASSERT_FALSE(done);
    // The message ends with the base address exactly as passed, without a file name.
    EXPECT_EQ(done.error().text(), "adresse non https : " + plain);
    EXPECT_TRUE(service.server.requests().empty());
}

TEST(ReliefDownload, SilentServerFailsKeepsThePartialAndTheNextAttemptResumes) {
    // Must live through both attempts; it brings the idle limit down to one second, so the stall
    // is noticed quickly.
    relief_service::ShortIdleLimit short_limit;
    ReliefService service;
    service.serve({{"mode", "cut"}, {"cut", 5000}, {"stall", 60}}, nullptr);
    auto state = terrain::TerrainState::open(service.folder.path());
    std::atomic<bool> cancel{false};
    auto stalled =
        download::download_part(service.folder.path(), service.base(), base_part(), cancel, *state);
    ASSERT_FALSE(stalled);
    // The message is expected to say 60 s even under the shortened limit. Only its beginning is
    // compared.
    EXPECT_TRUE(stalled.error().text().starts_with("aucune donnée reçue depuis 60 s: "))
        << stalled.error().text();
    const std::string& pack = service.pack(base_part());
    EXPECT_EQ(testing_support::read_file(service.partial(base_part())), pack.substr(0, 5000));

    service.serve(nullptr, nullptr);
    auto resumed =
        download::download_part(service.folder.path(), service.base(), base_part(), cancel, *state);
    ASSERT_TRUE(resumed) << resumed.error().text();
    EXPECT_EQ(testing_support::read_file(*resumed), pack);
    // The server's request record spans both attempts: the first asked without a range, the second
    // from byte 5000, where the partial ended.
    EXPECT_EQ(service.ranges("/terrain/terrain-base.pack"),
              (std::vector<std::string>{"", "bytes=5000-"}));
}

TEST(ReliefDownload, ProgressFollowsTheAnnouncedSizeWhileBytesArrive) {
    // The part's approximate size stands in for a total nobody announced.
    static constexpr terrain::PartSpec small_base{"base", "terrain-base.pack", 1500, 0, 5};
    struct Case {
        const char* name;
        std::size_t held;
        json route;
        const terrain::PartSpec* part;
        std::uint64_t done; // 0: the pack's size
        std::uint64_t total;
        terrain::DownloadState state;
    };
    // Each route stalls after its last byte, so the transfer is still open while progress is read.
    // In the last case 1000 held bytes plus 2000 received make 3000, which passes the approximate
    // 1500, so the total rises with the count.
    const Case cases[] = {
        {"200 announcing 90,000,000 bytes", 0,
         {{"mode", "no_length"}, {"headers", {{"Content-Length", "90000000"}}}, {"stall", 60}},
         &base_part(), 0, 90'000'000, terrain::DownloadState::running},
        {"206 for 1000-89999999/90000000", 1000,
         {{"status", 206},
          {"mode", "cut"},
          {"cut", 0},
          {"stall", 60},
          {"headers", {{"Content-Range", "bytes 1000-89999999/90000000"}}}},
         &base_part(), 1000, 90'000'000, terrain::DownloadState::running},
        {"206 with neither header: the total follows", 1000,
         {{"status", 206}, {"mode", "no_length"}, {"body", std::string(2000, 'b')}, {"stall", 60}},
         &small_base, 3000, 3000, terrain::DownloadState::installing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReliefService service;
        service.serve(c.route, nullptr);
        const std::string& pack = service.pack(base_part());
        if (c.held) service.write_partial(base_part(), pack.substr(0, c.held));
        auto state = terrain::TerrainState::open(service.folder.path());
        std::atomic<bool> cancel{false};
        std::optional<terrain::TerrainResult<std::filesystem::path>> outcome;
        // The thread works on locals by reference, so it has to be joined before they go out of
        // scope. No ASSERT may stand between here and the join, since its early return would
        // destroy a running thread and terminate the program.
        std::thread transfer([&] {
            outcome = download::download_part(service.folder.path(), service.base(), *c.part,
                                              cancel, *state);
        });
        const std::uint64_t done = c.done ? c.done : pack.size();
        // All three values are compared within one snapshot, so a match cannot be pieced together
        // from different moments.
        const bool reached = testing_support::wait_until([&] {
            const terrain::DownloadStatus status = state->download_status();
            return status.done == done && status.total == c.total && status.state == c.state;
        });
        // Set whether or not the progress was reached, so that the stalled transfer ends and the
        // join returns.
        cancel = true;
        transfer.join();
        const terrain::DownloadStatus status = state->download_status();
        EXPECT_TRUE(reached) << status.done << " of " << status.total;
        ASSERT_TRUE(outcome && !*outcome);
        EXPECT_EQ(outcome->error().text(), "annulé");
        // Cancelling keeps the partial, and its size must agree with the reported count.
        EXPECT_EQ(std::filesystem::file_size(service.partial(base_part())), done);
    }
}

} // namespace relief_download_test
