// Watches singletons while a process exits (foundation_singleton_child).
#include <chrono>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/ChildProcess.h"

namespace {

using ombrex::test::ChildResult;
using ombrex::test::countOccurrences;
using ombrex::test::runChild;

ChildResult runMode(const std::string& mode) {
    return runChild(OMBREX_SINGLETON_CHILD, {mode}, {}, std::chrono::seconds(10));
}

void expectCleanExit(const ChildResult& result) {
    ASSERT_TRUE(result.finished) << "killed after the time-out; stderr:\n" << result.err;
    ASSERT_TRUE(result.exited) << "ended by signal " << result.signal << "; stderr:\n"
                               << result.err;
    EXPECT_EQ(result.exitCode, 0) << result.err;
}

TEST(SingletonAtExit, PlainSingletonIsDestroyedAndKeptOneIsNot) {
    const ChildResult result = runMode("destroy");
    expectCleanExit(result);
    EXPECT_EQ(countOccurrences(result.err, "plain destroyed\n"), 1u) << result.err;
    EXPECT_EQ(countOccurrences(result.err, "kept destroyed"), 0u) << result.err;
}

TEST(SingletonAtExit, KeptSingletonServesDestructorsThatRunAfterItsStatics) {
    const ChildResult result = runMode("exit-use");
    expectCleanExit(result);
    EXPECT_THAT(result.err, ::testing::HasSubstr("exit-use same=1 constructions=1\n"));
    EXPECT_EQ(countOccurrences(result.err, "kept destroyed"), 0u) << result.err;
}

// Objects kept until unload serve exit-time destructors, then the finaliser destroys them,
// the one made last first.
TEST(KeptUntilUnloadAtExit, ServesStaticDestructorsThenIsDestroyedLastMadeFirst) {
    const ChildResult result = runMode("finalise");
    expectCleanExit(result);
    EXPECT_EQ(result.err, "exit-use second alive\nsecond destroyed\nfirst destroyed\n");
}

// A singleton obtained by another's constructor outlives that other, though its Instance() was
// first called later.
TEST(SingletonAtExit, OneObtainedByAConstructorIsDestroyedAfterIt) {
    const ChildResult result = runMode("nested");
    expectCleanExit(result);
    EXPECT_EQ(result.err, "outer destroyed inner-alive=1\ninner destroyed\n");
}

}  // namespace
