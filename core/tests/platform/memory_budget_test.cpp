// The memory this process may use and the whole-read bound drawn from it: the machine's memory,
// a lower cgroup limit (v2 or v1, on the group or a parent), the 8 GiB cap, and the bound's text.
#include "core/platform/large_file_turn.hpp"
#include "core/platform/memory_budget.hpp"
#include "core/platform/regular_file.hpp"
#include "core/tests/support/test_support.hpp"
#include "core/tests/support/wait.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

namespace memory_budget_test {

namespace fs = std::filesystem;
// Checks how the usable memory sets the limit for reading a file whole and the size above which
// files are read one at a time. The first limit is a quarter of the memory, capped at 8 GiB, and
// the second a tenth. One test works the memory out from cgroup files under a fake root; the
// others put a figure in place with MemoryFigureOverride, which applies until the object goes out
// of scope.
constexpr std::uint64_t GiB = 1ull << 30;
constexpr std::uint64_t MiB = 1ull << 20;

// The lowest of the machine's memory and the group limits counts. With 16 GiB, "max" on the
// service and 1073741824 on its parent, the parent's 1 GiB wins and a quarter of it is 256 MiB.
// The huge v1 figure lies above the machine's memory and so changes nothing.
TEST(MemoryBudget, BoundOfTheMachineOrItsMemoryGroup) {
    struct Case {
        const char* name;
        std::uint64_t physical;
        // The paths have no leading slash because they are joined to the temporary root; an
        // absolute path would replace it.
        std::vector<std::pair<std::string, std::string>> files; // under the fake root
        const char* bound;
    };
    const Case cases[] = {
        {"no memory group", 16 * GiB, {}, "4 GiB"},
        {"a machine of 24 GiB", 24 * GiB, {{"proc/self/cgroup", "0::/\n"}}, "6 GiB"},
        {"a large machine stays at the cap",
         64 * GiB,
         {{"proc/self/cgroup", "0::/user.slice\n"},
          {"sys/fs/cgroup/user.slice/memory.max", "max\n"}},
         "8 GiB"},
        {"a v2 group of 1.5 GiB",
         16 * GiB,
         {{"proc/self/cgroup", "0::/app.slice/wrenlo.service\n"},
          {"sys/fs/cgroup/app.slice/wrenlo.service/memory.max", "1610612736\n"}},
         "384 MiB"},
        {"a lower limit on the parent holds",
         16 * GiB,
         {{"proc/self/cgroup", "0::/app.slice/wrenlo.service\n"},
          {"sys/fs/cgroup/app.slice/wrenlo.service/memory.max", "max\n"},
          {"sys/fs/cgroup/app.slice/memory.max", "1073741824\n"}},
         "256 MiB"},
        {"a limit above the machine changes nothing",
         6 * GiB,
         {{"proc/self/cgroup", "0::/box\n"}, {"sys/fs/cgroup/box/memory.max", "68719476736\n"}},
         "1.5 GiB"},
        {"a container's own root",
         32 * GiB,
         {{"proc/self/cgroup", "0::/../outside\n"}, {"sys/fs/cgroup/memory.max", "3221225472\n"}},
         "768 MiB"},
        {"a v1 memory group",
         16 * GiB,
         {{"proc/self/cgroup", "4:cpu,cpuacct:/x\n3:memory:/docker/abc\n"},
          {"sys/fs/cgroup/memory/docker/abc/memory.limit_in_bytes", "2147483648\n"}},
         "512 MiB"},
        {"a v1 group without a limit",
         16 * GiB,
         {{"proc/self/cgroup", "3:memory:/\n"},
          {"sys/fs/cgroup/memory/memory.limit_in_bytes", "9223372036854771712\n"}},
         "4 GiB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new root for each case keeps the limit files of one case from lowering the next.
        testing_support::TempDir root;
        for (const auto& [path, text] : c.files) {
            fs::create_directories((root.path() / path).parent_path());
            testing_support::write_file(root.path() / path, text);
        }
        const std::uint64_t memory =
            platform::usable_memory_under(c.physical, root.path().string());
        // Comparing the text checks the choice of unit as well: a quarter of 6 GiB reads "1.5
        // GiB", a quarter of 1.5 GiB "384 MiB".
        EXPECT_EQ(platform::memory_size_text(platform::whole_read_bound_of(memory)), c.bound);
    }
}

TEST(MemoryBudget, TheInjectedFigureSetsBothBounds) {
    {
        // 1.5 GiB is 1610612736 bytes: a quarter is exactly 384 MiB, and a tenth is 161061273.6,
        // cut to whole bytes.
        const platform::MemoryFigureOverride memory(GiB + GiB / 2);
        EXPECT_EQ(platform::whole_read_bound(), 384 * MiB);
        EXPECT_EQ(platform::one_at_a_time_size(), 161'061'273u);
        {
            // A quarter of 100 GiB would be 25 GiB, so the cap applies. Overrides nest, and the
            // outer figure returns when this one ends.
            const platform::MemoryFigureOverride inner(100 * GiB);
            EXPECT_EQ(platform::whole_read_bound(), 8 * GiB);
        }
        EXPECT_EQ(platform::whole_read_bound(), 384 * MiB);
    }
    // No override is left here, so the figure is that of the machine running the test and only its
    // range can be checked.
    EXPECT_GT(platform::usable_memory(), 0u);
    EXPECT_LE(platform::whole_read_bound(), 8 * GiB);
}

TEST(MemoryBudget, LargeFilesTakeTurnsAndTheHolderNeverWaitsOnItself) {
    const platform::MemoryFigureOverride memory(10 * GiB); // one at a time above 1 GiB
    EXPECT_FALSE(platform::LargeFileTurn::take(GiB).held()) << "a file of the tenth runs freely";

    platform::LargeFileTurn outer = platform::LargeFileTurn::take(2 * GiB);
    ASSERT_TRUE(outer.held());
    // The same step reading its file again takes the turn it holds.
    EXPECT_TRUE(platform::LargeFileTurn::take(2 * GiB).held());

    std::atomic<bool> other_took{false};
    // The waiting needs a thread of its own, since a second take on the holder's thread succeeds
    // at once.
    std::thread other([&] {
        const platform::LargeFileTurn turn = platform::LargeFileTurn::take(3 * GiB);
        // Set only after take() has returned, so a false value while one taker is counted as
        // waiting shows that it is still blocked.
        other_took = true;
    });
    // The other step waits while the turn is held; released, it takes it.
    EXPECT_TRUE(testing_support::wait_until([] { return platform::LargeFileTurn::waiting() == 1; },
                                            std::chrono::seconds(30)));
    EXPECT_FALSE(other_took.load());
    { platform::LargeFileTurn released = std::move(outer); }
    // The turn has to be released before this join; otherwise the other thread would never finish.
    other.join();
    EXPECT_TRUE(other_took.load());
}

// A photo-sized read follows the memory; a model pack the program installed does not.
TEST(MemoryBudget, PhotoReadsFollowTheBoundAndResourcePacksDoNot) {
    // The file of 12 MiB is larger than this bound, so the plain read must refuse it and
    // read_resource() must not.
    const platform::MemoryFigureOverride memory(40 * MiB); // a bound of 10 MiB
    testing_support::TempDir dir;
    const fs::path file = dir.path() / "twelve.bin";
    testing_support::write_file(file, std::string(12 * MiB, 'x'));
    // Cleared first, so that the EFBIG checked below can only come from this read.
    errno = 0;
    EXPECT_FALSE(platform::read_regular_bytes(file));
    EXPECT_EQ(errno, EFBIG);
    platform::RegularFile pack = platform::RegularFile::open(file);
    const auto whole = pack.read_resource();
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->size(), 12 * MiB);
}

} // namespace memory_budget_test
