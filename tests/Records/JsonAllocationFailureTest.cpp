#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <ombrex/Records/SystemInfo.h>
#include <ombrex/Records/VideoPreviewMaster.h>
#include <ombrex/Records/VideoPreviewSub.h>
#include "Records/DclogRsp.h"
#include "tests/Records/JsonMembers.h"

// toJSON when cJSON runs out of memory: the allocation number `gFailAt` fails, every other one
// succeeds. Whatever fails, the result must hold no stray blocks once it is deleted.
namespace {

using recordstest::Member;
using recordstest::membersOf;

// Counts failed attempts as well, starting from 1, so 0 is free to mean "no failure".
int gAttempts = 0;
int gFailAt = 0;  // 0: nothing fails
// Blocks handed out by failingMalloc and not yet given back to countingFree.
long gLive = 0;

void* failingMalloc(size_t size) {
    ++gAttempts;
    // The attempt is counted before the comparison, so gFailAt = 1 hits the very first allocation
    // of a build.
    if (gAttempts == gFailAt)
        return nullptr;
    void* block = std::malloc(size);
    if (block)
        ++gLive;
    return block;
}

void countingFree(void* block) {
    // A null pointer was never counted, so it must not lower gLive.
    if (!block)
        return;
    --gLive;
    std::free(block);
}

class JsonAllocationFailure : public ::testing::Test {
  protected:
    void SetUp() override {
        cJSON_Hooks hooks{failingMalloc, countingFree};
        // cJSON copies the two function pointers, so the local struct may go out of scope.
        cJSON_InitHooks(&hooks);
        gLive = 0;
    }
    // Null restores the standard malloc and free; otherwise later tests in the same program would
    // keep using these hooks.
    void TearDown() override { cJSON_InitHooks(nullptr); }

    // Runs `build` with allocation `failAt` failing; gives the members of what it built (or
    // null) and checks that deleting the result leaves no block behind.
    static cJSON* buildFailing(const std::function<cJSON*()>& build, int failAt) {
        // Only the attempt count starts over. gLive is left alone, and the returned tree belongs
        // to the caller, which deletes it and then checks gLive.
        gAttempts = 0;
        gFailAt = failAt;
        cJSON* tree = build();
        // Disarmed before returning, so no allocation outside `build` can fail.
        gFailAt = 0;
        return tree;
    }
};

// True when `part` is `whole` with exactly one member taken out.
bool isWholeLessOne(const std::vector<Member>& part, const std::vector<Member>& whole) {
    // The size check also keeps whole[i + 1] below in range, because i is less than whole.size() -
    // 1.
    if (part.size() + 1 != whole.size())
        return false;
    // Becomes 1 once the gap is passed. For whole {a, b, c, d} and part {a, c, d}, c differs from
    // b at i = 1 but equals whole[2], so from there on the part is compared one place further
    // along.
    size_t skipped = 0;
    for (size_t i = 0; i < part.size(); ++i) {
        if (!(part[i] == whole[i + skipped])) {
            // A second mismatch means that more than one member differs.
            if (skipped != 0 || !(part[i] == whole[i + 1]))
                return false;
            skipped = 1;
        }
    }
    // Reached without any mismatch when the missing member is the last one.
    return true;
}

// The claim holds whichever of a member's allocations fails, be it for its node, name or text:
// that member is dropped whole and the others stay unchanged and in order.
TEST_F(JsonAllocationFailure, RecordsDropOnlyTheMemberThatFailed) {
    protocol::VideoPreviewMaster master;
    master.clientType = 82;
    master.sn = "ABC123";
    master.pw = "liveTotal:2, quentaLive:1, cycle:5";
    protocol::VideoPreviewSub sub;
    sub.flow = "4096";
    sub.err = 5;
    protocol::SystemInfo host;
    host.cpuId = "host-1";
    protocol::DclogRsp reply;
    reply.state = 200;
    reply.outbuf = "ok";

    struct Case {
        const char* name;
        // Captures the records by reference; they live until the end of the test.
        std::function<cJSON*()> build;
    };
    const Case cases[] = {
        {"Master", [&] { return master.toJSON(); }},
        {"Sub", [&] { return sub.toJSON(); }},
        {"Host", [&] { return host.toJSON(); }},
        {"Reply", [&] { return reply.toJSON(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cJSON* complete = buildFailing(c.build, 0);
        ASSERT_NE(complete, nullptr);
        const std::vector<Member> whole = membersOf(complete);
        // Read before the next build resets it. membersOf allocates nothing through cJSON, so the
        // number is that of the build alone.
        const int needed = gAttempts;
        cJSON_Delete(complete);
        // Stops here if the complete build already leaves blocks, since the checks below would
        // then blame the wrong allocation.
        ASSERT_EQ(gLive, 0);

        for (int failAt = 1; failAt <= needed; ++failAt) {
            SCOPED_TRACE("allocation " + std::to_string(failAt) + " of " + std::to_string(needed) +
                         " fails");
            cJSON* tree = buildFailing(c.build, failAt);
            if (failAt == 1) {
                EXPECT_EQ(tree, nullptr);  // the object itself
            } else {
                ASSERT_NE(tree, nullptr);
                EXPECT_TRUE(isWholeLessOne(membersOf(tree), whole));
            }
            // The tree is null when the first allocation failed; cJSON_Delete accepts that.
            cJSON_Delete(tree);
            EXPECT_EQ(gLive, 0) << "blocks left behind";
            // Reset so that blocks left in one round do not fail the rounds after it.
            gLive = 0;
        }
    }
}

// A nested object fails on two levels: a failure inside the reply costs it one member, while a
// failure to make or attach the reply leaves the envelope empty.
TEST_F(JsonAllocationFailure, EnvelopeWithoutItsReplyWhenTheReplyCannotBeWritten) {
    protocol::DclogRspData envelope;
    envelope.dclogRsp.state = 200;
    const auto build = [&] { return envelope.toJSON(); };

    cJSON* complete = buildFailing(build, 0);
    ASSERT_NE(complete, nullptr);
    const int needed = gAttempts;
    cJSON_Delete(complete);

    // Allocation 1 is the envelope, 2 the reply's object; the last one is the last thing made.
    for (int failAt = 1; failAt <= needed; ++failAt) {
        SCOPED_TRACE("allocation " + std::to_string(failAt) + " of " + std::to_string(needed) +
                     " fails");
        cJSON* tree = buildFailing(build, failAt);
        if (failAt == 1) {
            EXPECT_EQ(tree, nullptr);
        } else {
            ASSERT_NE(tree, nullptr);
            const cJSON* reply = cJSON_GetObjectItemCaseSensitive(tree, "dclogRsp");
            // Failure 2 leaves no reply to attach, and the last failure strikes after the reply is
            // complete, so the finished reply must be freed and not leaked. Those in between leave
            // the reply with two members.
            if (failAt == 2 || failAt == needed) {
                EXPECT_EQ(tree->child, nullptr) << "no reply member when the reply is not there";
            } else {
                ASSERT_NE(reply, nullptr);
                EXPECT_EQ(membersOf(reply).size(), 2u);
            }
        }
        cJSON_Delete(tree);
        EXPECT_EQ(gLive, 0) << "blocks left behind";
        gLive = 0;
    }
}

}  // namespace
