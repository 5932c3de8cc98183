/*
 * Checks that KeySet and KeyList behave like the std containers they stand for, yet allocate only
 * when written to. The tests follow a container through its states: never written, written, copied
 * or moved, sharing another set, and compared. Where cost matters they read the count of live
 * blocks before and after a step, so no other thread may allocate meanwhile. Records are included
 * because they hold both kinds.
 */
#include <iterator>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ombrex/Records/KeyList.h>
#include <ombrex/Records/KeySet.h>
#include <ombrex/Records/VideoPreviewMaster.h>
#include <ombrex/Records/VideoPreviewSub.h>
#include "tests/support/AllocationCounter.h"

namespace {

using protocol::KeyList;
using protocol::KeySet;
using Set = std::unordered_set<std::string>;
using List = std::vector<std::string>;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
using ::testing::UnorderedElementsAreArray;

// Compiles only if a KeySet can be passed as a const std set; a never-written one has to read as
// empty.
size_t sizeThroughSet(const Set& keys) {
    return keys.size();
}
// Takes a writable reference, so the KeySet must supply a real set of its own for the insertion to
// land in.
void addThroughSet(Set& keys, const std::string& key) {
    keys.insert(key);
}
size_t sizeThroughList(const List& items) {
    return items.size();
}
// The list counterpart: the added item must be visible in the KeyList afterwards.
void addThroughList(List& items, const std::string& item) {
    items.push_back(item);
}

TEST(LazyContainer, NeverWrittenAllocatesNothing) {
    // Taken before anything is built; later readings are compared with it because the process
    // already holds other blocks.
    const long before = ombrex::test::liveAllocations();
    {
        KeySet keys;
        // A const view selects the const forms of find and end, which are separate from the ones
        // called on `keys`.
        const KeySet& view = keys;
        EXPECT_TRUE(keys.empty());
        EXPECT_EQ(keys.size(), 0u);
        EXPECT_EQ(keys.count("pw"), 0u);
        EXPECT_EQ(keys.erase("pw"), 0u);
        EXPECT_TRUE(keys.find("pw") == keys.end());
        EXPECT_TRUE(view.find("pw") == view.end());
        EXPECT_TRUE(keys.begin() == keys.end());
        EXPECT_EQ(sizeThroughSet(keys), 0u);
        EXPECT_TRUE(keys == Set());
        // Clearing, copying and assigning a set that was never written must not create one either.
        keys.clear();
        KeySet copy = keys;
        copy = KeySet{};
        KeyList items;
        EXPECT_TRUE(items.empty());
        EXPECT_TRUE(items.begin() == items.end());
        EXPECT_EQ(sizeThroughList(items), 0u);
        EXPECT_TRUE(items == List());
        KeyList listCopy = items;
        EXPECT_TRUE(listCopy.empty());
        // Read while the containers are still alive; after the closing brace their blocks would be
        // freed and an allocation would go unnoticed.
        EXPECT_EQ(ombrex::test::liveAllocations(), before);
    }
    // A record is one block: neither its keys nor its ignore list exists until written.
    auto master = std::make_unique<protocol::VideoPreviewMaster>();
    auto sub = std::make_unique<protocol::VideoPreviewSub>();
    // One block for each make_unique. A container made by a record's constructor would raise the
    // difference above 2.
    EXPECT_EQ(ombrex::test::liveAllocations() - before, 2);
    EXPECT_FALSE(master->isIgnored("pw"));
    EXPECT_FALSE(master->toQueryString().empty());
    // The query string was a temporary and is gone by now, so a higher count would mean that
    // reading had created a container in the record.
    EXPECT_EQ(ombrex::test::liveAllocations() - before, 2);
}

TEST(LazyContainer, WritesMakeTheContainer) {
    KeySet keys;
    EXPECT_TRUE(keys.insert("pw").second);
    EXPECT_FALSE(keys.insert(std::string("pw")).second);
    // The arguments go to the string's constructor: 3 and 'x' make "xxx".
    EXPECT_TRUE(keys.emplace(3, 'x').second);
    EXPECT_THAT(keys, UnorderedElementsAre("pw", "xxx"));
    EXPECT_EQ(keys.count("pw"), 1u);
    keys.erase(keys.find("xxx"));
    EXPECT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys.erase("pw"), 1u);
    // The set exists by now and has lost both of its keys, which differs from never having been
    // written but must look the same.
    EXPECT_THAT(keys, IsEmpty());

    KeySet throughReference;
    addThroughSet(throughReference, "sn");  // a client's function taking the std type
    EXPECT_THAT(throughReference, UnorderedElementsAre("sn"));

    KeyList items;
    items.push_back("pw");
    items.emplace_back(2, 'y');
    addThroughList(items, "sn");
    EXPECT_THAT(items, ElementsAre("pw", "yy", "sn"));
    items[1] = "cn";
    // The cast picks the const index operator, which has to see the change made through the
    // writable one.
    EXPECT_EQ(static_cast<const KeyList&>(items)[1], "cn");
    // Assignment from a std list and, below, from a braced list replaces the contents instead of
    // appending.
    items = List{"a", "b"};
    EXPECT_THAT(items, ElementsAre("a", "b"));
    items = {"c"};
    EXPECT_THAT(items, ElementsAre("c"));
    items.clear();
    EXPECT_TRUE(items.empty());
}

// After each copy both sides are changed in different ways, so storage that was still shared would
// show up on one side or the other.
TEST(LazyContainer, CopiesAreDeepAndMovedFromIsEmptyAndUsable) {
    KeySet keys = {"pw", "sn"};
    KeySet copy = keys;
    copy.insert("cn");
    keys.erase("pw");
    EXPECT_THAT(keys, UnorderedElementsAre("sn"));
    EXPECT_THAT(copy, UnorderedElementsAre("pw", "sn", "cn"));
    copy = keys;  // assignment replaces, deeply as well
    keys.insert("r");
    // The three keys the copy held are gone, and the "r" inserted into the source after the
    // assignment did not reach it.
    EXPECT_THAT(copy, UnorderedElementsAre("sn"));

    KeySet moved = std::move(keys);
    EXPECT_THAT(moved, UnorderedElementsAre("sn", "r"));
    // This promises more than the std containers, whose moved-from state is valid but unspecified.
    // The lookup and insertion that follow rely on it.
    EXPECT_TRUE(keys.empty());  // NOLINT: a moved-from set is specified empty
    EXPECT_TRUE(keys.find("sn") == keys.end());
    keys.insert("v1");
    EXPECT_THAT(keys, UnorderedElementsAre("v1"));

    KeyList items = {"pw"};
    KeyList itemsCopy = items;
    itemsCopy.push_back("sn");
    EXPECT_THAT(items, ElementsAre("pw"));
    KeyList itemsMoved;
    // Move assignment into an existing list, where the set above was moved by construction.
    itemsMoved = std::move(items);
    EXPECT_THAT(itemsMoved, ElementsAre("pw"));
    EXPECT_TRUE(items.empty());  // NOLINT
    items.push_back("cn");
    EXPECT_THAT(items, ElementsAre("cn"));

    // Records copy with their containers: the copy's changes stay in the copy.
    protocol::VideoPreviewMaster master;
    master.ignoreItems = {"pw"};
    master.presentKeys = {"sn"};
    protocol::VideoPreviewMaster masterCopy = master;
    masterCopy.ignoreItems.push_back("sn");
    masterCopy.presentKeys.insert("cn");
    EXPECT_FALSE(master.isIgnored("sn"));
    // The copy starts in mode 0 with "pw" listed, so adding "sn" makes it ignored there and only
    // there.
    EXPECT_TRUE(masterCopy.isIgnored("sn"));
    EXPECT_THAT(master.presentKeys, UnorderedElementsAre("sn"));
}

// A shared set is read where it is and copied on the first change only; no change, of this
// set or of a copy of it, reaches the shared one.
TEST(LazyContainer, ASharedSetIsCopiedOnItsFirstChangeOnly) {
    // Static, so it outlives the key sets that refer to it: share keeps the address and does not
    // copy.
    static const Set usual = {"state", "outbuf"};
    struct Change {
        const char* name;
        // A plain function pointer is enough because the lambdas capture nothing.
        void (*apply)(KeySet&);
        std::vector<std::string> after;  // this set's keys after the change
        // Whether the change raises the number of live blocks. Inserting a key that is already
        // there copies all the same, while erasing an absent key does not, and clear just lets go
        // of the shared set.
        bool copies;
    };
    const Change changes[] = {
        {"insert", [](KeySet& k) { k.insert("url"); }, {"state", "outbuf", "url"}, true},
        {"insert of a key it holds",
         [](KeySet& k) { k.insert("state"); },
         {"state", "outbuf"},
         true},
        {"emplace", [](KeySet& k) { k.emplace(3, 'x'); }, {"state", "outbuf", "xxx"}, true},
        {"erase of a key", [](KeySet& k) { EXPECT_EQ(k.erase("state"), 1u); }, {"outbuf"}, true},
        {"erase of a key it lacks",
         [](KeySet& k) { EXPECT_EQ(k.erase("url"), 0u); },
         {"state", "outbuf"},
         false},
        {"erase at a place", [](KeySet& k) { k.erase(k.find("outbuf")); }, {"state"}, true},
        {"clear", [](KeySet& k) { k.clear(); }, {}, false},
        {"through the std type",
         [](KeySet& k) { addThroughSet(k, "cn"); },
         {"state", "outbuf", "cn"},
         true},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.name);
        KeySet keys;
        keys.share(usual);
        // Read after share, so that the count covers only the reads, the copy and the change that
        // follow.
        const long before = ombrex::test::liveAllocations();
        const KeySet& view = keys;
        EXPECT_EQ(keys.size(), 2u);
        EXPECT_EQ(keys.count("state"), 1u);
        EXPECT_TRUE(view.find("outbuf") != view.end());
        EXPECT_TRUE(keys.find("outbuf") != keys.end());
        // begin and end are called on the non-const set: merely walking through it must not
        // trigger the copy.
        EXPECT_EQ(std::distance(keys.begin(), keys.end()), 2);
        // Compares addresses, not contents: the std view has to be the shared set itself.
        EXPECT_EQ(&static_cast<const Set&>(view), &usual);
        EXPECT_TRUE(keys == usual);
        KeySet copy = keys;  // shared as well: nothing to copy
        EXPECT_EQ(ombrex::test::liveAllocations(), before) << "reading or copying allocated";

        c.apply(keys);
        EXPECT_THAT(keys, UnorderedElementsAreArray(c.after));
        // Only "more than before" is checked, since the number of blocks in a std set depends on
        // the library.
        EXPECT_EQ(ombrex::test::liveAllocations() > before, c.copies);
        EXPECT_THAT(usual, UnorderedElementsAre("state", "outbuf"));
        // The copy was made before the change and still refers to the shared set, so it keeps the
        // two original keys.
        EXPECT_THAT(copy, UnorderedElementsAre("state", "outbuf"));
        // The copy's own first change must also leave the shared set alone.
        copy.insert("r");
        EXPECT_THAT(usual, UnorderedElementsAre("state", "outbuf"));
    }
    // Moving hands the shared set on; the moved-from one is empty and usable.
    KeySet keys;
    keys.share(usual);
    KeySet moved = std::move(keys);
    // The address is unchanged, so moving passed on the reference without copying any keys.
    EXPECT_EQ(&static_cast<const Set&>(moved), &usual);
    EXPECT_TRUE(keys.empty());  // NOLINT: a moved-from set is specified empty
    keys.insert("v1");
    EXPECT_THAT(keys, UnorderedElementsAre("v1"));
    // Sharing replaces what a set held, its own set freed.
    KeySet own = {"pw"};
    own.share(usual);
    // "pw" is gone: sharing replaces the old contents and does not merge with them.
    EXPECT_TRUE(own == usual);
}

// Equality depends on content alone, not on whether a set was ever created.
TEST(LazyContainer, ComparesByContentWhateverItHolds) {
    struct Case {
        const char* name;
        KeySet ours;
        // The std type, so that comparisons between the two types are covered in both operand
        // orders.
        Set theirs;
        bool equal;
    };
    const Case cases[] = {
        {"never written, empty", KeySet(), Set(), true},
        {"never written, one key", KeySet(), Set{"pw"}, false},
        {"same keys, other order", KeySet{"pw", "sn", "cn"}, Set{"cn", "sn", "pw"}, true},
        {"letter case counts", KeySet{"pw"}, Set{"PW"}, false},
        {"bytes after a NUL count", KeySet{std::string("pw\0a", 4)}, Set{std::string("pw\0b", 4)},
         false},
        {"one key more", KeySet{"pw", "sn"}, Set{"pw"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The same keys as a KeySet, which lets each case also compare two KeySets.
        const KeySet same(c.theirs);
        EXPECT_EQ(c.ours == c.theirs, c.equal);
        EXPECT_EQ(c.theirs == c.ours, c.equal);
        // Inequality is checked separately, as it may be an operator of its own and must stay the
        // exact opposite of equality.
        EXPECT_EQ(c.ours != c.theirs, !c.equal);
        EXPECT_EQ(c.theirs != c.ours, !c.equal);
        EXPECT_EQ(c.ours == same, c.equal);
        EXPECT_EQ(c.ours != same, !c.equal);
        EXPECT_EQ(sizeThroughSet(c.ours), c.ours.size());
    }
    KeySet emptied = {"pw"};
    emptied.erase("pw");  // a set that exists and is empty equals one that never existed
    // Tried in both orders, since the never-created set may stand on either side.
    EXPECT_TRUE(emptied == KeySet() && KeySet() == emptied && emptied == Set());
    EXPECT_TRUE((KeyList() == KeyList{} && KeyList() == List()));
    EXPECT_TRUE((KeyList{"pw", "sn"} != List{"sn", "pw"}));  // a list keeps its order
    EXPECT_TRUE((List{"pw"} == KeyList{"pw"}));
}

}  // namespace
