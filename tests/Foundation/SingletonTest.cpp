#include <atomic>
#include <chrono>
#include <cstddef>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/thread/barrier.hpp>

#include <ombrex/Foundation/Singleton.h>

#include "Foundation/KeptUntilUnload.h"

namespace {

// Test-local singletons. Each distinct Tag is a separate singleton with its own counters, so
// every test starts from a singleton that has never been created.

// Slow to construct, so that concurrent first callers overlap with the construction.
template <int Tag>
class SlowSingleton : public Base::CSingleton<SlowSingleton<Tag>> {
  public:
    static std::atomic<int> constructions;

  private:
    friend class Base::CSingleton<SlowSingleton<Tag>>;
    // Counts at the start and sets ready last, so a caller handed the object during the sleep
    // would read ready as false.
    SlowSingleton() {
        constructions.fetch_add(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ready = true;
    }

  public:
    // A plain bool on purpose: threads that did not construct the object depend on Instance() to
    // make this write visible to them.
    bool ready = false;
};
template <int Tag>
std::atomic<int> SlowSingleton<Tag>::constructions{0};

template <class T>
void expectOneObjectForConcurrentFirstCalls() {
    constexpr int kThreads = 16;
    // Releases the threads only once all 16 have arrived, so their first calls fall within the 20
    // ms construction.
    boost::barrier start(kThreads);
    std::vector<T*> seen(kThreads, nullptr);
    std::vector<char> readySeen(kThreads, 0);  // not vector<bool>: one byte per thread
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            start.wait();
            T& object = T::Instance();
            seen[i] = &object;
            readySeen[i] = object.ready ? 1 : 0;
        });
    }
    // Joining makes the threads' plain writes to seen and readySeen visible here; the checks must
    // come after it.
    for (auto& thread : threads) {
        thread.join();
    }

    EXPECT_EQ(T::constructions.load(), 1);
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_EQ(seen[i], seen[0]) << "thread " << i;
        EXPECT_EQ(readySeen[i], 1) << "thread " << i << " saw an unfinished object";
    }
    // A later call from the main thread must find the same object and build nothing.
    EXPECT_EQ(&T::Instance(), seen[0]);
    EXPECT_EQ(T::constructions.load(), 1);
}

TEST(SingletonCreation, ConcurrentFirstCallsCreateOneFinishedObject) {
    // Several independent singletons, each raced once from its very first call.
    expectOneObjectForConcurrentFirstCalls<SlowSingleton<0>>();
    expectOneObjectForConcurrentFirstCalls<SlowSingleton<1>>();
    expectOneObjectForConcurrentFirstCalls<SlowSingleton<2>>();
    expectOneObjectForConcurrentFirstCalls<SlowSingleton<3>>();
}

// Counts what a singleton's failed constructions leave behind: members built and destroyed,
// and (for heap-allocated singletons) memory taken and given back.
struct Counters {
    int attempts = 0;
    int membersAlive = 0;
    int allocations = 0;
    int deallocations = 0;
};

struct Member {
    explicit Member(Counters& c) : counters(c) { ++counters.membersAlive; }
    ~Member() { --counters.membersAlive; }
    Counters& counters;
};

// Throws from its constructor while failuresLeft is positive.
template <bool Kept>
class FlakySingleton : public Base::CSingleton<FlakySingleton<Kept>> {
  public:
    static Counters counters;
    static int failuresLeft;

    // Counts only allocations made by a new-expression for this class; an object placed in static
    // storage leaves both counters at 0.
    static void* operator new(std::size_t size) {
        ++counters.allocations;
        return ::operator new(size);
    }
    static void operator delete(void* p) noexcept {
        ++counters.deallocations;
        ::operator delete(p);
    }

  private:
    friend class Base::CSingleton<FlakySingleton<Kept>>;
    // member_ is complete before the body can throw, so unwinding destroys it and membersAlive
    // returns to 0, although the destructor of the singleton itself does not run.
    FlakySingleton() : member_(counters) {
        ++counters.attempts;
        if (failuresLeft > 0) {
            --failuresLeft;
            throw std::runtime_error("construction failed");
        }
    }

    Member member_;
};
template <bool Kept>
Counters FlakySingleton<Kept>::counters;
// Two failures: attempts 1 and 2 throw, attempt 3 succeeds.
template <bool Kept>
int FlakySingleton<Kept>::failuresLeft = 2;

}  // namespace

// Kept as the log facade is: in static storage until unload, never destroyed.
template <>
FlakySingleton<true>& Base::CSingleton<FlakySingleton<true>>::Instance() {
    static ombrex::detail::KeptUntilUnload<FlakySingleton<true>, ombrex::detail::AtUnload::Keep>
        kept;
    return *kept.get([] { return FlakySingleton<true>(); });
}

namespace {

// Needs a type whose failuresLeft is still 2, so it can run only once per type in a process.
template <class T>
void expectRetryAfterThrowingConstructor(bool heapAllocated) {
    const Counters& c = T::counters;
    EXPECT_THROW(T::Instance(), std::runtime_error);
    EXPECT_EQ(c.attempts, 1);
    EXPECT_EQ(c.membersAlive, 0);
    EXPECT_THROW(T::Instance(), std::runtime_error);
    EXPECT_EQ(c.attempts, 2);
    EXPECT_EQ(c.membersAlive, 0);
    // Two of each for the heap-allocated singleton, none of either for the kept one.
    EXPECT_EQ(c.allocations, c.deallocations);

    T* object = nullptr;
    ASSERT_NO_THROW(object = &T::Instance());
    EXPECT_EQ(c.attempts, 3);
    EXPECT_EQ(c.membersAlive, 1);
    EXPECT_EQ(&T::Instance(), object);
    EXPECT_EQ(c.attempts, 3);
    // Three attempts took memory three times; the two failed ones gave it back and the third
    // object is still alive.
    EXPECT_EQ(c.allocations, heapAllocated ? 3 : 0);
    EXPECT_EQ(c.deallocations, heapAllocated ? 2 : 0);
}

TEST(SingletonCreation, ThrowingConstructorLeavesNothingAndTheNextCallRetries) {
    expectRetryAfterThrowingConstructor<FlakySingleton<false>>(true);
}

TEST(SingletonCreation, KeptSingletonAlsoRetriesAfterAThrowingConstructor) {
    expectRetryAfterThrowingConstructor<FlakySingleton<true>>(false);
}

// Two singletons that record whether they were built; Outer's constructor reaches Inner.
template <int Tag>
class Recorded : public Base::CSingleton<Recorded<Tag>> {
  public:
    static int constructions;

  private:
    friend class Base::CSingleton<Recorded<Tag>>;
    Recorded() { ++constructions; }
};
template <int Tag>
int Recorded<Tag>::constructions = 0;

class Outer : public Base::CSingleton<Outer> {
  public:
    Recorded<20>* inner = nullptr;

  private:
    friend class Base::CSingleton<Outer>;
    // Runs inside Outer's own Instance() call, so creating one singleton must not block the
    // creation of another.
    Outer() : inner(&Recorded<20>::Instance()) {}
};

TEST(SingletonCreation, OneSingletonDoesNotCreateAnother) {
    Recorded<10>& a = Recorded<10>::Instance();
    EXPECT_EQ(Recorded<10>::constructions, 1);
    EXPECT_EQ(Recorded<11>::constructions, 0);
    Recorded<11>& b = Recorded<11>::Instance();
    EXPECT_EQ(Recorded<11>::constructions, 1);
    EXPECT_EQ(Recorded<10>::constructions, 1);
    // The two types are unrelated, so their addresses can be compared only as void pointers.
    EXPECT_NE(static_cast<void*>(&a), static_cast<void*>(&b));
}

TEST(SingletonCreation, ConstructorMayUseAnotherSingleton) {
    Outer& outer = Outer::Instance();
    EXPECT_EQ(Recorded<20>::constructions, 1);
    EXPECT_EQ(outer.inner, &Recorded<20>::Instance());
    EXPECT_EQ(&Outer::Instance(), &outer);
    EXPECT_EQ(Recorded<20>::constructions, 1);
}

}  // namespace
