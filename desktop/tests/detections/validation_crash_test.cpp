// A batch validation killed between its commit and its file writes: the photos wait in the file
// sync backlog, say so, and the backlog's first pass after the restart writes the new species
// into every sidecar; while the batch's own routing runs, the backlog leaves its photos alone.
#include "desktop/detections/batch_validate.hpp"
#include "desktop/detections/batch_validate_steps.hpp"
#include "desktop/detections/delete_detection.hpp"
#include "desktop/detections/restore_detection.hpp"
#include "desktop/detections/validate_detection.hpp"

#include "core/db/duckdb_connection.hpp"
#include "core/tests/support/migrated_template.hpp"
#include "core/tests/support/test_support.hpp"
#include "core/xmp/files.hpp"
#include "desktop/metadata/file_sync.hpp"
#include "desktop/metadata/metadata_routing.hpp"
#include "desktop/metadata/own_writes.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/tests/detections/sync_rig.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace validation_crash_test {

namespace fs = std::filesystem;
using json = nlohmann::json;

// The order matters: add_foxes returns boxes in it, so boxes.front() belongs to t1.tif. The
// expected totals, such as 5 replayed or 4 done and 1 pending, depend on there being five names.
const std::vector<std::string> kPhotos = {"t1.tif", "t2.tif", "t3.tif", "p1.png", "p2.png"};

/// The shared rig with the five fox photos.
class Rig : public sync_rig::Rig {
public:
    using sync_rig::Rig::Rig;

    /// The folder photos, each with one fox box whose keywords are in its sidecar already.
    std::vector<std::int64_t> add_foxes() {
        // Each fox is written to its sidecar before any test acts, so a sidecar that still reads
        // "fox" later shows that the new decision has not reached it.
        std::vector<std::int64_t> boxes;
        for (const std::string& name : kPhotos) {
            // The length is given because the bytes hold NULs: built from the literal alone, the
            // string would end after its first three characters. The .png names get the same
            // bytes.
            boxes.push_back(add_fox(name, std::string("II*\0\x08\0\0\0", 8)));
            EXPECT_TRUE(server::resync_photo_files(state(), name)) << name;
        }
        return boxes;
    }

    // Validates all the boxes in one batch and returns its answer, whose fileSync part totals the
    // outcome per photo. A refused batch fails the test and yields a null json.
    json validate_as_wolf(const std::vector<std::int64_t>& boxes) {
        server::BatchValidateBody body;
        body.detection_ids = boxes;
        body.species = "Canis lupus";
        auto answer = server::batch_validate_blocking(state(), body, 0);
        EXPECT_TRUE(answer) << answer.error().message;
        return answer ? *answer : json();
    }

    /// `sidecar` of every photo, each after its name.
    std::vector<std::string> sidecars() {
        // The name in front of each word makes a failed vector comparison show which photo
        // differs.
        std::vector<std::string> out;
        for (const std::string& name : kPhotos)
            out.push_back(name + ": " + sidecar(name));
        return out;
    }
    // The expected counterpart of sidecars(), in the same order: all("fox") starts with "t1.tif:
    // fox".
    std::vector<std::string> all(const std::string& word) {
        std::vector<std::string> out;
        for (const std::string& name : kPhotos)
            out.push_back(name + ": " + word);
        return out;
    }
};

/// In a child process: the photos, then a batch validation killed by SIGKILL as its routing
/// starts, after the commit and before any file write.
[[noreturn]] void validate_and_die(const fs::path& dir, bool written_hierarchical,
                                   bool hierarchical) {
    // The rig is built in the child, after the fork, so its database dies with the process and the
    // parent never shares an open handle to it.
    Rig rig(dir, true, written_hierarchical, "taxonomy");
    const std::vector<std::int64_t> boxes = rig.add_foxes();
    // Exit codes 3 and 4 tell the parent how the child missed its kill. ::_exit runs no
    // destructors or exit handlers, so the child neither removes the temporary folder nor carries
    // on with the parent's test run.
    if (rig.sidecars() != rig.all("fox")) ::_exit(3);
    // Set after the foxes are written and before the validation, so the two can run under
    // different settings, as in the third case.
    rig.set_hierarchical(hierarchical);
    // SIGKILL cannot be caught, so nothing is unwound or flushed. What the parent finds afterwards
    // is only what the commit had made durable.
    server::before_kw_routing_for_tests = [](const keywords::KwAction&) { ::raise(SIGKILL); };
    (void)rig.validate_as_wolf(boxes);
    ::_exit(4); // the routing never ran
}

// Each case forks a child that commits and dies, then reopens the same folder as a restarted
// application would and runs the backlog once.
TEST(ValidationCrash, TheBacklogWritesTheNewSpeciesAfterAKillBetweenCommitAndWrites) {
    struct Case {
        const char* name;
        bool written_hierarchical; // when the foxes went into the sidecars
        bool hierarchical;         // at the validation and after the restart
    };
    // The third case has the foxes written with lineages and the replay run without them. The
    // sidecars must still end as "wolf", so the replay also has to clear what the earlier setting
    // wrote.
    const Case cases[] = {
        {"hierarchical keywords on", true, true},
        {"hierarchical keywords off", false, false},
        {"fox lineages written, then hierarchical keywords off", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool hierarchical = c.hierarchical;
        testing_support::TempDir dir;
        // The fork comes before this iteration's rig exists, and the previous one is already
        // destroyed. A fork copies only the calling thread, so a live rig would reach the child in
        // a broken state.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The call never returns, so everything below runs in the parent only.
        if (child == 0) validate_and_die(dir.path(), c.written_hierarchical, hierarchical);
        int status = 0;
        // Waiting also makes sure the child has let go of the database: DuckDB lets one process at
        // a time open a file for writing.
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // A child that exits by itself fails here. On Linux, exit code 4 shows up as the raw
        // status 1024, which is 4 shifted left by 8 bits.
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            << "child ended with " << status;

        // The second argument is false here and true in the child: this rig takes up the rows the
        // child left instead of starting anew.
        Rig rig(dir.path(), false, hierarchical, "taxonomy-after");
        EXPECT_EQ(rig.sql("SELECT COUNT(*) FROM detections WHERE validated_species = "
                          "'Canis lupus'")
                      .get_int64(0, 0),
                  5)
            << "the commit holds";
        EXPECT_EQ(rig.sidecars(), rig.all("fox")) << "nothing was written before the kill";
        // The child died before it could mark anything after the commit, so these pending rows
        // must have been stored by then.
        for (const std::string& name : kPhotos)
            EXPECT_EQ(server::file_sync_status(rig.state(), name)["pending"], true) << name;

        testing::internal::CaptureStderr();
        const std::uint64_t replayed = server::run_file_sync_backlog(rig.state());
        testing::internal::GetCapturedStderr();
        // One for each photo, as each has its own pending row.
        EXPECT_EQ(replayed, 5u);
        EXPECT_EQ(rig.sidecars(), rig.all("wolf"));
        for (const std::string& name : kPhotos)
            EXPECT_EQ(server::file_sync_status(rig.state(), name)["pending"], false) << name;
    }
}

TEST(ValidationCrash, TheBatchsRowsAreHeldFromTheBacklogAndGoOnceWritten) {
    testing_support::TempDir dir;
    Rig rig(dir.path(), true, true, "taxonomy");
    const std::vector<std::int64_t> boxes = rig.add_foxes();
    // One photo already waited for an earlier write of its gull: that row stays for the replay.
    rig.sql("INSERT INTO detections (image_id, state, validated_species, candidates, "
            "candidates_geo, keywords_written) SELECT id, 'validated', 'Larus michahellis', '[]', "
            "'[]', TRUE FROM images WHERE lr_id = 't1.tif'");
    // Marked before the batch, so t1.tif has an older row that does not belong to it. The batch
    // may remove only its own.
    server::mark_file_sync_pending(rig.state(), "t1.tif");

    // Holds the name of the first routed photo, then one entry for each check that fails inside
    // the hook. A size of exactly 1 therefore means that the hook ran and found nothing wrong.
    std::vector<std::string> seen;
    // Starts at a value the test does not expect, so a hook that never ran cannot pass for a
    // backlog that replayed 0.
    std::uint64_t replayed_meanwhile = 99;
    std::mutex once;
    server::before_kw_routing_for_tests = [&](const keywords::KwAction& action) {
        // The hook is called for each routing, so the lock and the test on seen let only the first
        // call do the checks, even if calls come from several threads.
        std::lock_guard lock(once);
        if (!seen.empty()) return;
        seen.push_back(action.lr_id);
        for (const std::string& name : kPhotos) {
            if (!server::file_sync_is_pending(rig.state(), name))
                seen.push_back(name + " not pending");
            // An outcome asked meanwhile says so, and writes nothing of its own.
            const json outcome = server::file_sync_outcome(rig.state(), name);
            if (outcome["status"] != "pending") seen.push_back(name + " " + outcome.dump());
        }
        // Runs the backlog in the middle of the batch, when all five photos are pending. It must
        // skip them all, including t1.tif with its older row.
        replayed_meanwhile = server::run_file_sync_backlog(rig.state());
    };
    testing::internal::CaptureStderr();
    const json answer = rig.validate_as_wolf(boxes);
    testing::internal::GetCapturedStderr();
    // The hook captures local variables by reference, so it must be gone before they are, and
    // before the backlog run below routes keywords again.
    server::before_kw_routing_for_tests = nullptr;

    ASSERT_EQ(seen.size(), 1u) << "every photo of the batch waits while it is routed: "
                               << json(seen).dump();
    EXPECT_EQ(replayed_meanwhile, 0u) << "the backlog leaves the batch's photos to the batch";
    // The earlier row waits for the backlog, the batch's own rows went with their writes.
    EXPECT_EQ(answer["fileSync"], json::parse(R"({"done":4,"pending":1,"target":"sidecar"})"));
    EXPECT_EQ(rig.sidecars(), rig.all("wolf"));
    // The batch wrote t1.tif as well, but its older row remains, which is why the answer counts 4
    // done and 1 pending.
    for (const std::string& name : kPhotos)
        EXPECT_EQ(server::file_sync_is_pending(rig.state(), name), name == "t1.tif") << name;
    testing::internal::CaptureStderr();
    EXPECT_EQ(server::run_file_sync_backlog(rig.state()), 1u);
    testing::internal::GetCapturedStderr();
    // Looks for the gull by its common name; the row inserted above holds only the scientific one,
    // Larus michahellis.
    const auto first = xmp::read_keywords(xmp::sidecar_path(dir.path() / "t1.tif"));
    EXPECT_NE(std::find(first.begin(), first.end(), "Yellow-legged Gull"), first.end())
        << "the earlier row was replayed: " << json(first).dump();
    EXPECT_FALSE(server::file_sync_is_pending(rig.state(), "t1.tif"));
}

TEST(ValidationCrash, APhotoWhoseWriteFailsKeepsTheBatchsRow) {
    testing_support::TempDir dir;
    Rig rig(dir.path(), true, true, "taxonomy");
    const std::vector<std::int64_t> boxes = rig.add_foxes();
    // Blocked only after add_foxes, which needs to write this sidecar first.
    rig.block_sidecar("p1.png");
    testing::internal::CaptureStderr();
    const json answer = rig.validate_as_wolf(boxes);
    testing::internal::GetCapturedStderr();
    // One failed photo does not stop the batch: the other four are written and give up their rows,
    // and p1.png keeps its own for a later pass.
    EXPECT_EQ(answer["fileSync"], json::parse(R"({"done":4,"pending":1,"target":"sidecar"})"));
    for (const std::string& name : kPhotos)
        EXPECT_EQ(server::file_sync_is_pending(rig.state(), name), name == "p1.png") << name;
}

/// One edit of the first photo's fox box that commits, then writes the photo's files.
struct SingleEdit {
    const char* name;
    // Receives the id of t1.tif's fox box. The restore ignores it, as it creates a box of its own.
    std::function<void(server::ServerState&, std::int64_t box)> run;
    // The words name which of the two species the sidecar holds: "wolf" alone, "both", or
    // "neither".
    const char* sidecar_after; // what the replay leaves in t1.tif's sidecar
    const char* stored;        // a query that counts 1 once the edit is committed
};

// Runs one decision and reports a refusal with its JSON error. No species is passed for a
// rejection, and the default `by` stands for a decision made without a phone.
void validate_one(server::ServerState& state, std::int64_t box,
                  const std::optional<std::string>& species, const std::string& decision,
                  const server::DecidedBy& by = {}) {
    auto done = server::validate_detection(state, box, species, decision, std::nullopt, by);
    EXPECT_TRUE(done) << (done ? "" : done.error().second.dump());
}

// Both tests that walk this list give each edit its own folder and rig, so an entry can count on
// one fox box in t1.tif and no earlier edit.
const std::vector<SingleEdit>& single_edits() {
    static const std::vector<SingleEdit> edits = {
        {"validation",
         [](server::ServerState& s, std::int64_t box) {
             validate_one(s, box, "Canis lupus", "validated");
         },
         "wolf", "SELECT COUNT(*) FROM detections WHERE validated_species = 'Canis lupus'"},
        {"species override",
         [](server::ServerState& s, std::int64_t box) {
             validate_one(s, box, "Canis lupus", "overridden");
         },
         "wolf", "SELECT COUNT(*) FROM detections WHERE state = 'overridden'"},
        {"rejection",
         [](server::ServerState& s, std::int64_t box) {
             // Nothing replaces the fox here, so the replay has to take its keywords out and leave
             // neither species.
             validate_one(s, box, std::nullopt, "rejected");
         },
         "neither", "SELECT COUNT(*) FROM detections WHERE state = 'rejected'"},
        {"phone validation",
         [](server::ServerState& s, std::int64_t box) {
             // The query looks for the device and not the species, so it also shows that the
             // phone's name was part of the commit.
             validate_one(s, box, "Canis lupus", "validated", server::DecidedBy{"phone-7"});
         },
         "wolf", "SELECT COUNT(*) FROM detections WHERE validation_device = 'phone-7'"},
        {"box deletion",
         [](server::ServerState& s, std::int64_t box) {
             // Calls the handler directly, so the id that the route would take from the path is
             // put in params. The box is gone after the commit, so the query counts the photo that
             // has no box left.
             server::Request request;
             request.method = "DELETE";
             request.params = {{"id", std::to_string(box)}};
             auto done = server::handle_delete_detection(s, request);
             EXPECT_TRUE(done && done->status == 200);
         },
         "neither",
         "SELECT COUNT(*) FROM images i WHERE i.lr_id = 't1.tif' AND NOT EXISTS (SELECT 1 FROM "
         "detections d WHERE d.image_id = i.id)"},
        {"box restore",
         [](server::ServerState& s, std::int64_t) {
             // Adds a wolf box next to the fox box that is still there, so the sidecar ends with
             // both species. The content type is set by hand because the request does not pass
             // through the test store.
             server::Request request;
             request.method = "POST";
             request.headers = {{"content-type", "application/json"}};
             request.body = json{{"lr_id", "t1.tif"},
                                 {"bbox_x", 0.5},
                                 {"bbox_y", 0.5},
                                 {"bbox_w", 0.2},
                                 {"bbox_h", 0.2},
                                 {"state", "validated"},
                                 {"validated_species", "Canis lupus"},
                                 {"candidates", json::array()}}
                                .dump();
             auto done = server::handle_restore_detection(s, request);
             EXPECT_TRUE(done && done->status == 200) << (done ? done->body : "");
         },
         "both", "SELECT COUNT(*) FROM detections WHERE validated_species = 'Canis lupus'"},
    };
    return edits;
}

/// In a child process: the photos, then `edit` on t1.tif's box, killed by SIGKILL as its
/// keyword routing starts, after the commit and before any file write.
[[noreturn]] void edit_and_die(const fs::path& dir, const SingleEdit& edit) {
    // The parent may open this folder only once this process is dead, as in validate_and_die.
    Rig rig(dir, true, true, "taxonomy");
    const std::vector<std::int64_t> boxes = rig.add_foxes();
    if (rig.sidecars() != rig.all("fox")) ::_exit(3);
    server::before_kw_routing_for_tests = [](const keywords::KwAction&) { ::raise(SIGKILL); };
    // boxes.front() is t1.tif's box, the photo that the stored queries and the parent's checks
    // name.
    edit.run(rig.state(), boxes.front());
    ::_exit(4); // the routing never ran
}

// Covers the same gap as the batch test, for each kind of single edit: the row that marks the
// photo as pending must be committed together with the edit.
TEST(ValidationCrash, ASingleEditKilledBetweenCommitAndWritesIsReplayedByTheBacklog) {
    for (const SingleEdit& edit : single_edits()) {
        SCOPED_TRACE(edit.name);
        testing_support::TempDir dir;
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) edit_and_die(dir.path(), edit);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            << "child ended with " << status;

        Rig rig(dir.path(), false, true, "taxonomy-after");
        EXPECT_EQ(rig.sql(edit.stored).get_int64(0, 0), 1) << "the commit holds";
        EXPECT_EQ(rig.sidecar("t1.tif"), "fox") << "nothing was written before the kill";
        EXPECT_EQ(server::file_sync_status(rig.state(), "t1.tif")["pending"], true);
        // Only the edited photo is marked; one that the edit did not touch must not be queued.
        EXPECT_EQ(server::file_sync_status(rig.state(), "t2.tif")["pending"], false);

        testing::internal::CaptureStderr();
        const std::uint64_t replayed = server::run_file_sync_backlog(rig.state());
        testing::internal::GetCapturedStderr();
        // The other four photos are in the folder too, but only t1.tif has a row to replay.
        EXPECT_EQ(replayed, 1u);
        EXPECT_EQ(rig.sidecar("t1.tif"), edit.sidecar_after);
        EXPECT_EQ(server::file_sync_status(rig.state(), "t1.tif")["pending"], false);
    }
}

TEST(ValidationCrash, ASingleEditHoldsItsPhotoFromTheBacklogAndTakesItsRowBack) {
    for (const SingleEdit& edit : single_edits()) {
        SCOPED_TRACE(edit.name);
        testing_support::TempDir dir;
        Rig rig(dir.path(), true, true, "taxonomy");
        const std::vector<std::int64_t> boxes = rig.add_foxes();
        // An optional tells a hook that never ran, which leaves it empty, from one that found the
        // photo not pending.
        std::optional<bool> pending_meanwhile;
        std::uint64_t replayed_meanwhile = 99;
        // Acts as a backlog pass that starts while the edit is between its commit and its writes.
        // Skipping the photo prevents two writers from working on the same sidecar.
        server::before_kw_routing_for_tests = [&](const keywords::KwAction&) {
            pending_meanwhile = server::file_sync_is_pending(rig.state(), "t1.tif");
            replayed_meanwhile = server::run_file_sync_backlog(rig.state());
        };
        testing::internal::CaptureStderr();
        edit.run(rig.state(), boxes.front());
        testing::internal::GetCapturedStderr();
        // Cleared before the checks, since the hook refers to this iteration's local variables.
        server::before_kw_routing_for_tests = nullptr;

        EXPECT_EQ(pending_meanwhile, true) << "the commit wrote the photo's row";
        EXPECT_EQ(replayed_meanwhile, 0u) << "the backlog leaves the photo to its edit";
        EXPECT_EQ(rig.sidecar("t1.tif"), edit.sidecar_after);
        EXPECT_FALSE(server::file_sync_is_pending(rig.state(), "t1.tif"))
            << "the edit's writes took its row back";
    }
}

TEST(ValidationCrash, ASingleEditWhoseWriteFailsLeavesItsPhotoPending) {
    testing_support::TempDir dir;
    Rig rig(dir.path(), true, true, "taxonomy");
    const std::vector<std::int64_t> boxes = rig.add_foxes();
    // The fox is already in the database and the files by now, so the failure hits only the wolf's
    // write.
    const fs::path blocked = rig.block_sidecar("t1.tif");
    testing::internal::CaptureStderr();
    // validate_one expects success: a file that cannot be written does not make the decision fail,
    // it only leaves the photo pending.
    validate_one(rig.state(), boxes.front(), "Canis lupus", "validated");
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(server::file_sync_is_pending(rig.state(), "t1.tif"));
    // fs::remove deletes a folder only if it is empty and throws otherwise, so this step also
    // relies on nothing having been written inside it.
    fs::remove(blocked);
    testing::internal::CaptureStderr();
    EXPECT_EQ(server::run_file_sync_backlog(rig.state()), 1u);
    testing::internal::GetCapturedStderr();
    // The blocked sidecar is gone, so the replay has to write the file anew from the stored
    // decision.
    EXPECT_EQ(rig.sidecar("t1.tif"), "wolf");
}

} // namespace validation_crash_test
