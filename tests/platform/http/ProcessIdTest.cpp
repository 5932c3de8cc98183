// thisProcess() must tell a forked child from its parent: the transport trusts it to keep a
// child off the connections it inherited.

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/http/ProcessId.h"

namespace ombrex::http {
namespace {

// What thisProcess() says in a child of fork(), compared with getpid() there: 0 when they
// agree, 1 when they differ, 2 or more when the child could not report.
int childVerdict() {
    const pid_t child = fork();
    if (child < 0)
        return 3;
    if (child == 0)
        _exit(thisProcess() == getpid() ? 0 : 1);
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return 2;
    return WEXITSTATUS(status);
}

TEST(ProcessId, IsThisProcessInParentsAndInChildrenOfEveryGeneration) {
    const pid_t parent = getpid();
    ASSERT_EQ(thisProcess(), parent);  // asked before the fork, so a cached one would be wrong
    EXPECT_EQ(childVerdict(), 0) << "a child was told its parent's id";
    EXPECT_EQ(thisProcess(), parent) << "the parent's answer changed after the fork";

    // A grandchild: the child's own answer must not be inherited either.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const bool childRight = thisProcess() == getpid();
        _exit(childRight && childVerdict() == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

}  // namespace
}  // namespace ombrex::http
