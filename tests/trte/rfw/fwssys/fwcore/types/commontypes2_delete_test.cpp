// Deletion of framework objects held in containers (AbsSlotsObject::Delete).

#include "trte/rfw/fwssys/fwcore/types/commontypes2.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <list>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/testsupport.hpp"
#include "trte/rfw/fwssys/fwcore/logging/vlogapi.hpp"
#include "trte/rfw/fwssys/fwcore/types/commontypes2_fixture.hpp"

namespace trte {
namespace {

using commontypes2test::Owned;
using vlogapi::ReportCapture;

// ---------------------------------------------------------------------------
// Item deletion
// ---------------------------------------------------------------------------

// Appends its name to a shared trail when cleaned up.
class Item : public AbsSlotsObject {
public:
    Item(std::string n_, std::vector<std::string>* trail_) : n(std::move(n_)), trail(trail_) {}
    std::string n;
    std::vector<std::string>* trail;
    // Left empty it does nothing. Tests set it to throw or to change the walked list.
    std::function<void()> onCleanUp;
    bool operator<(const Item& o_) const { return n < o_.n; }

protected:
    // The name goes into the trail before the callback runs, so an item whose callback throws is
    // still recorded. The trail pointer is used unchecked and must outlive the item's clean-up.
    void _CleanUp() override {
        trail->push_back(n);
        if (onCleanUp) onCleanUp();
    }
};
using ItemPtr = std::shared_ptr<Item>;

TEST(Delete, WholeContainersDepthFirst) {
    std::vector<std::string> trail;
    auto mk = [&](const char* n) { return std::make_shared<Item>(n, &trail); };

    std::vector<ItemPtr> flat{mk("a"), mk("b"), mk("c")};
    AbsSlotsObject::Delete(flat);
    EXPECT_TRUE(flat.empty());
    EXPECT_EQ(trail, (std::vector<std::string>{"a", "b", "c"}));

    trail.clear();
    std::vector<std::map<std::string, std::vector<ItemPtr>>> nested(2);
    nested[0]["x"] = {mk("x1"), mk("x2")};
    nested[1]["y"] = {mk("y1")};
    // Three container levels are walked in order. The leaves of the first map come before those of
    // the second, and only the outermost container is checked for being empty afterwards.
    AbsObject::Delete(nested);
    EXPECT_TRUE(nested.empty());
    EXPECT_EQ(trail, (std::vector<std::string>{"x1", "x2", "y1"}));

    trail.clear();
    // Ordering by name makes the walk predictable. The default order of a map keyed by shared
    // pointers follows addresses, which would let k1 and k2 change places between runs.
    struct ByName {
        bool operator()(const ItemPtr& a_, const ItemPtr& b_) const { return a_->n < b_->n; }
    };
    std::map<ItemPtr, ItemPtr, ByName> keyed{{mk("k1"), mk("v1")}, {mk("k2"), mk("v2")}};
    AbsSlotsObject::Delete(keyed);
    EXPECT_TRUE(keyed.empty());
    // All keys are cleaned up before the first value, so the trail is not k1, v1, k2, v2.
    EXPECT_EQ(trail, (std::vector<std::string>{"k1", "k2", "v1", "v2"}));

    // Owner-protected items with their ban on are not cleaned up.
    std::vector<std::shared_ptr<Owned>> prot{ProtAbsSlotsObject::Create<Owned>(1)};
    // A second reference keeps the object alive once the container has let go of it, so its flag
    // can still be read.
    auto keep = prot[0];
    AbsSlotsObject::Delete(prot);
    EXPECT_TRUE(prot.empty());
    EXPECT_FALSE(keep->isCleanedUp());
}

TEST(Delete, ObjectsHeldByValueAreCleanedUpWhereTheyLie) {
    std::vector<std::string> trail;
    // Joins the trail into one text and empties it, so the next case starts with no names left
    // over.
    auto names = [&] {
        std::string r;
        for (auto& t : trail) r += t;
        trail.clear();
        return r;
    };
    struct Case {
        const char* name;
        std::function<void()> run;  // builds, deletes and drops its container
        std::string cleaned;
    };
    const Case cases[] = {
        {"vector",
         [&] {
             std::vector<Item> v;
             // With room for three items up front, emplace_back does not relocate the ones already
             // built, so the objects constructed here are those that Delete meets.
             v.reserve(3);
             for (const char* n : {"a", "b", "c"}) v.emplace_back(n, &trail);
             AbsSlotsObject::Delete(v);
             EXPECT_TRUE(v.empty());
         },
         "abc"},
        {"list, one by position",
         [&] {
             std::list<Item> l;
             for (const char* n : {"a", "b", "c", "d"}) l.emplace_back(n, &trail);
             // The end is exclusive: positions 1 and 2 go (b, c) and a and d stay. Then position 0
             // removes a and the last call removes d, which gives "bcad".
             AbsSlotsObject::Delete(l, 1, 3);
             ASSERT_EQ(l.size(), 2u);
             EXPECT_EQ(l.front().n + l.back().n, "ad");
             AbsSlotsObject::Delete(l, 0);
             AbsSlotsObject::Delete(l);
         },
         "bcad"},
        {"deque of optionals",
         [&] {
             std::deque<std::optional<Item>> d;
             d.emplace_back(std::in_place, "a", &trail);
             // An optional without a value sits between the two items. It must be passed over and
             // adds nothing to the trail.
             d.emplace_back();
             d.emplace_back(std::in_place, "b", &trail);
             AbsSlotsObject::Delete(d);
         },
         "ab"},
        {"map values and keys",
         [&] {
             std::map<std::string, Item> m;
             m.try_emplace("x", "vx", &trail);
             m.try_emplace("y", "vy", &trail);
             // Deleting by key first puts vy ahead of vx, although the map's own order is x before
             // y.
             AbsSlotsObject::Delete(m, "y");
             EXPECT_EQ(m.count("y"), 0u);
             AbsSlotsObject::Delete(m);
         },
         "vyvx"},
        {"nested",
         [&] {
             std::vector<std::map<int, std::list<Item>>> nested(1);
             nested[0][1].emplace_back("n", &trail);
             AbsSlotsObject::Delete(nested);
         },
         "n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = AOCommon::totalNumMissingManagedCleanup();
        c.run();
        EXPECT_EQ(names(), c.cleaned);
        // By now the container, local to the run, has been destroyed. An item dropped without
        // clean-up would have raised the counter above its earlier value.
        EXPECT_EQ(AOCommon::totalNumMissingManagedCleanup(), before);
    }
}

TEST(Delete, ThrowingCleanUpOfObjectsHeldByValuePutsThemBack) {
    std::vector<std::string> trail;
    const auto before = AOCommon::totalNumMissingManagedCleanup();
    {
        std::vector<Item> v;
        v.reserve(3);
        for (const char* n : {"a", "b", "c"}) v.emplace_back(n, &trail);
        // Only the middle item throws, so the three items show the three outcomes: done, failed
        // and not reached.
        v[1].onCleanUp = [] { throw std::runtime_error("no"); };
        EXPECT_THROW(AbsSlotsObject::Delete(v), std::runtime_error);
        ASSERT_EQ(v.size(), 3u);
        EXPECT_TRUE(v[0].isCleanedUp());
        // The failed item counts as cleaned up, because its flag stays set when the hook throws.
        EXPECT_TRUE(v[1].isCleanedUp());
        EXPECT_FALSE(v[2].isCleanedUp());
        // The item that was not reached has to be cleaned up by hand. Otherwise its destruction
        // with the vector would count as a missing clean-up and fail the last check. This call
        // also adds the "c" expected in the trail.
        v[2].CleanUp();
    }
    EXPECT_EQ(trail, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(AOCommon::totalNumMissingManagedCleanup(), before);
}

TEST(Delete, SetsAreLeftAlone) {
    std::vector<std::string> trail;
    std::set<ItemPtr> s{std::make_shared<Item>("a", &trail)};
    ReportCapture cap;
    AbsSlotsObject::Delete(s);
    EXPECT_EQ(s.size(), 1u);
    // A position given for a set is refused with a report, and the item is still not cleaned up.
    AbsSlotsObject::Delete(s, 0);
    EXPECT_TRUE(cap.Has(EFwErrorCode::VFE_00474));
    EXPECT_TRUE(trail.empty());
    (*s.begin())->CleanUp();
}

// A list that is itself a framework object.
class ObjList : public std::vector<ItemPtr>, public AbsSlotsObject {
public:
    // Must be set before the clean-up, which writes through it without a check.
    std::vector<std::string>* trail = nullptr;

protected:
    void _CleanUp() override { trail->push_back("list"); }
};

TEST(Delete, ContainerThatIsAnObjectIsCleanedUpLast) {
    std::vector<std::string> trail;
    ObjList l;
    l.trail = &trail;
    l.push_back(std::make_shared<Item>("a", &trail));
    // The list plays two parts here, container and object. Its items go first, so its own hook
    // runs when they are already cleaned up.
    AbsSlotsObject::Delete(l);
    EXPECT_EQ(trail, (std::vector<std::string>{"a", "list"}));
}

TEST(Delete, CleanUpChangingTheWalkedListIsSafe) {
    std::vector<std::string> trail;
    std::vector<ItemPtr> l;
    for (const char* n : {"a", "b", "c", "d"}) l.push_back(std::make_shared<Item>(n, &trail));
    // The first clean-up shortens the list and appends to it.
    l[0]->onCleanUp = [&] {
        // This drops the list's own references to b, c and d in the middle of the walk. They still
        // appear in the trail, so Delete cannot depend on the caller's list to keep them or to
        // find the next one.
        l.clear();
        l.push_back(std::make_shared<Item>("late", &trail));
    };
    AbsSlotsObject::Delete(l);
    EXPECT_EQ(trail, (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_TRUE(l.empty());  // items added meanwhile are dropped
}

TEST(Delete, ThrowingCleanUpPutsRemainingItemsBack) {
    std::vector<std::string> trail;
    std::vector<ItemPtr> l;
    for (const char* n : {"a", "b", "c"}) l.push_back(std::make_shared<Item>(n, &trail));
    l[1]->onCleanUp = [] { throw std::runtime_error("no"); };
    EXPECT_THROW(AbsSlotsObject::Delete(l), std::runtime_error);
    ASSERT_EQ(l.size(), 3u);
    // Slots already handled come back as null, including the one that threw, so positions do not
    // shift and c is still at index 2. Objects held by value stay in place instead, marked as
    // cleaned up.
    EXPECT_EQ(l[0], nullptr);
    EXPECT_EQ(l[1], nullptr);
    ASSERT_NE(l[2], nullptr);
    EXPECT_EQ(l[2]->n, "c");
    EXPECT_FALSE(l[2]->isCleanedUp());
}

TEST(Delete, ByPosition) {
    struct Case {
        // Every row sets a start, since the loop reads it without a check. A missing end selects
        // the form that deletes a single item.
        std::optional<DeletePos> from;
        std::optional<DeletePos> to;
        std::string left;  // names left in the list
        std::string removed;
        std::optional<EFwErrorCode> report;
    };
    // Start and end form a half-open range, and a reversed pair is swapped: 1 to 3 and 3 to 1 both
    // remove b and c. The end may equal the size (5) but not exceed it, while a start of 5 is
    // already refused. In the row 0 to -3 the end falls on the last position, 4, and not on 5 - 3
    // = 2, so only e is left.
    const Case cases[] = {
        {1, {}, "acde", "b", {}},
        {1, 3, "ade", "bc", {}},
        {3, 1, "ade", "bc", {}},
        {0, 5, "", "abcde", {}},
        {0, 6, "abcde", "", EFwErrorCode::VFE_00484},
        {5, {}, "abcde", "", EFwErrorCode::VFE_00481},
        {-1, {}, "abcd", "e", {}},
        {"", {}, "abcd", "e", {}},
        {"", "", "abcde", "", {}},
        {0, "", "e", "abcd", {}},
        {2, 2, "abcde", "", {}},
        {0, -3, "e", "abcd", {}},
        {"x", {}, "abcde", "", EFwErrorCode::VFE_00479},
        {0, "x", "abcde", "", EFwErrorCode::VFE_00482},
    };
    for (const auto& c : cases) {
        std::vector<std::string> trail;
        std::vector<ItemPtr> l;
        for (const char* n : {"a", "b", "c", "d", "e"}) l.push_back(std::make_shared<Item>(n, &trail));
        ReportCapture cap;
        if (c.to)
            AbsSlotsObject::Delete(l, *c.from, *c.to);
        else
            AbsSlotsObject::Delete(l, *c.from);
        std::string left, removed;
        for (auto& i : l) left += i->n;
        for (auto& t : trail) removed += t;
        SCOPED_TRACE(left + "/" + removed);
        EXPECT_EQ(left, c.left);
        EXPECT_EQ(removed, c.removed);
        // A refused position gives exactly one report and leaves the list whole. Accepted rows
        // must stay silent, even when the range is empty, as for 2 to 2.
        if (c.report) {
            EXPECT_EQ(cap.Count(), 1u);
            EXPECT_TRUE(cap.Has(*c.report));
        } else {
            EXPECT_EQ(cap.Count(), 0u);
        }
    }
}

TEST(Delete, ByKeyAndRefusals) {
    std::vector<std::string> trail;
    std::map<std::string, ItemPtr> m{{"k", std::make_shared<Item>("v", &trail)}, {"j", nullptr}};
    {
        ReportCapture cap;
        // A key names one entry, so a range end beside it is refused. The entry stays, as the size
        // check below shows for this call and for the absent key.
        AbsSlotsObject::Delete(m, "k", 1);
        EXPECT_TRUE(cap.Has(EFwErrorCode::VFE_00478));
        AbsSlotsObject::Delete(m, "absent");
        EXPECT_TRUE(cap.Has(EFwErrorCode::VFE_00477));
        EXPECT_EQ(m.size(), 2u);
    }
    AbsSlotsObject::Delete(m, "k");
    EXPECT_EQ(m.count("k"), 0u);
    EXPECT_EQ(trail, (std::vector<std::string>{"v"}));
    // A table entry set to none first goes without cleaning anything up.
    AbsSlotsObject::Delete(m, "j");
    EXPECT_TRUE(m.empty());

    // A new capture starts from zero, which the count of 2 further down relies on.
    ReportCapture cap;
    std::vector<ItemPtr> empty;
    AbsSlotsObject::Delete(empty, 0);
    EXPECT_TRUE(cap.Has(EFwErrorCode::VFE_00476));
    int notAContainer = 3;
    AbsSlotsObject::Delete(notAContainer, 0);
    EXPECT_TRUE(cap.Has(EFwErrorCode::VFE_00474));
    std::shared_ptr<std::vector<ItemPtr>> none;
    AbsSlotsObject::Delete(none, 0);
    AbsSlotsObject::Delete(none);
    // The two reports are those of the empty list and the integer. Both calls on the null
    // container pointer added none.
    EXPECT_EQ(cap.Count(), 2u);

    // An end without a start deletes the whole container.
    std::vector<ItemPtr> l{std::make_shared<Item>("w", &trail)};
    AbsSlotsObject::Delete(l, std::nullopt, 3);
    EXPECT_TRUE(l.empty());
}

}  // namespace
}  // namespace trte
