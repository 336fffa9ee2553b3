/*
 * Tests the clean-up protocol of framework objects, its owner-protected variant, the profile base
 * and the bit-mask helpers. Small classes defined here override one hook or another and count the
 * calls, and the tests compare those counts with the object's cleaned-up flag and with the reports
 * caught by a ReportCapture. The flag decides most outcomes: once it is set, further requests run
 * no hook until it is reset. The count of objects destroyed without clean-up is kept for the whole
 * process, so it is compared with an earlier reading, and most tests clean up their objects before
 * dropping them. Profile handlers are registered once per class name and serve several tests.
 */
#include "trte/rfw/fwssys/fwcore/types/commontypes2.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

#include "support/testsupport.hpp"
#include "trte/rfw/fwssys/fwcore/logging/vlogapi.hpp"
#include "trte/rfw/fwssys/fwcore/types/commontypes2_fixture.hpp"
#include "support/testsupport.hpp"

namespace trte {
namespace {

using commontypes2test::Owned;
using vlogapi::ReportCapture;

// ---------------------------------------------------------------------------
// Clean-up protocol
// ---------------------------------------------------------------------------

// Records hook calls; optional behaviour per hook.
class Probe : public AbsSlotsObject {
public:
    int nCleanUp = 0;
    int nOwner = 0;
    std::function<void(Probe&)> onCleanUp;

protected:
    // Counted before the callback, so a callback that throws or calls CleanUp again still leaves a
    // true count.
    void _CleanUp() override {
        ++nCleanUp;
        if (onCleanUp) onCleanUp(*this);
    }
    void _CleanUpByOwnerRequest() override { ++nOwner; }
};

class NoHooks : public AbsObject {};

TEST(CleanUpProtocol, Cases) {
    struct Case {
        const char* name;
        std::function<void(Probe&)> act;
        int nCleanUp;
        int nOwner;
        bool bCleanedUp;
        std::optional<EFwErrorCode> report;
    };
    // After the action each row lists the runs of the standard hook, the runs of the owner hook,
    // the flag and the report expected. A refused or unknown hook name still sets the flag
    // although no hook runs, and only the refused one is reported.
    const Case cases[] = {
        {"twice runs the hook once",
         [](Probe& p) {
             p.CleanUp();
             p.CleanUp();
         },
         1,
         0,
         true,
         {}},
        {"reset re-arms",
         [](Probe& p) {
             p.CleanUp();
             p.ResetCleanupFlag();
             p.CleanUp();
         },
         2,
         0,
         true,
         {}},
        {"reset before any clean-up", [](Probe& p) { p.ResetCleanupFlag(); }, 0, 0, false, {}},
        {"hook cleaning itself up does not recurse",
         [](Probe& p) {
             // The inner call has to find the flag already set. If the flag were set only after
             // the hook, this would recurse without end.
             p.onCleanUp = [](Probe& q) { q.CleanUp(); };
             p.CleanUp();
         },
         1,
         0,
         true,
         {}},
        {"owner name runs only the owner hook",
         [](Probe& p) { AOCommon::CleanUp(p, AOCommon::_CLEANUP_METHOD_PROTECTED()); },
         0,
         1,
         true,
         {}},
        {"other hook name is refused", [](Probe& p) { AOCommon::CleanUp(p, AOCommon::_CLEANUP_METHOD_STD()); }, 0, 0,
         true, EFwErrorCode::VFE_00473},
        {"unknown name is dropped", [](Probe& p) { AOCommon::CleanUp(p, "NoSuchMember"); }, 0, 0, true, {}},
        {"owner name after clean-up runs nothing",
         [](Probe& p) {
             p.CleanUp();
             AOCommon::CleanUp(p, AOCommon::_CLEANUP_METHOD_PROTECTED());
         },
         1,
         0,
         true,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the probe, so it is still listening while the probe is used and
        // destroyed.
        ReportCapture cap;
        Probe p;
        c.act(p);
        EXPECT_EQ(p.nCleanUp, c.nCleanUp);
        EXPECT_EQ(p.nOwner, c.nOwner);
        EXPECT_EQ(p.isCleanedUp(), c.bCleanedUp);
        if (c.report) {
            EXPECT_EQ(cap.Count(), 1u);
            EXPECT_TRUE(cap.Has(*c.report));
        } else {
            EXPECT_EQ(cap.Count(), 0u);
        }
        // Needed for the row that only resets the flag, which would otherwise leave an object
        // counted as never cleaned up. For the other rows the flag is set and the call does
        // nothing.
        p.CleanUp();
    }
}

TEST(CleanUpProtocol, ClassWithoutHookIsMarkedSilently) {
    ReportCapture cap;
    NoHooks o;
    o.CleanUp();
    EXPECT_TRUE(o.isCleanedUp());
    EXPECT_EQ(cap.Count(), 0u);
}

TEST(CleanUpProtocol, ThrowingHookKeepsFlagAndRunsOnce) {
    Probe p;
    p.onCleanUp = [](Probe&) { throw std::runtime_error("hook failed"); };
    EXPECT_THROW(p.CleanUp(), std::runtime_error);
    // The flag is not taken back when the hook throws, so the second CleanUp does not try again
    // and the count stays at 1.
    EXPECT_TRUE(p.isCleanedUp());
    p.CleanUp();
    EXPECT_EQ(p.nCleanUp, 1);
}

TEST(CleanUpProtocol, ConcurrentCleanUpRunsHookOnce) {
    Probe p;
    std::atomic<int> calls{0};
    p.onCleanUp = [&](Probe&) { ++calls; };
    std::vector<std::thread> ts;
    for (int i = 0; i < 8; ++i) ts.emplace_back([&] { p.CleanUp(); });
    // Joining all threads first makes the count final and keeps the probe alive for as long as a
    // thread may use it.
    for (auto& t : ts) t.join();
    EXPECT_EQ(calls.load(), 1);
}

// Supplies the text hook, which may also return nothing.
class Texty : public AbsSlotsObject {
public:
    std::optional<std::string> txt;

protected:
    std::optional<std::string> _ToString() const override { return txt; }
};

// Replaces ToString itself and not the hook behind it, so the missing hook is neither needed nor
// reported.
class OwnToString : public AbsObject {
public:
    std::string ToString() const override { return "own"; }
};

TEST(CleanUpProtocol, TextForm) {
    {
        ReportCapture cap;
        NoHooks o;
        EXPECT_EQ(o.ToString(), "");
        // Without any text hook the result is empty and reported. A hook that returns nothing, as
        // in the next block, also gives an empty text but no report.
        EXPECT_TRUE(cap.Has(EFwErrorCode::VFE_00471));
        o.CleanUp();
    }
    {
        ReportCapture cap;
        Texty t;
        EXPECT_EQ(t.ToString(), "");
        t.txt = "abc";
        EXPECT_EQ(t.ToString(), "abc");
        std::ostringstream os;
        os << t;
        EXPECT_EQ(os.str(), "abc");
        EXPECT_EQ(cap.Count(), 0u);
        t.CleanUp();
    }
    OwnToString ots;
    std::ostringstream os;
    os << ots;
    EXPECT_EQ(os.str(), "own");
    // The built-in text follows the object's own ToString, as the stream operator does.
    EXPECT_EQ(AOCommon::BuiltinStr(ots), "own");
    ots.CleanUp();
}

TEST(CleanUpProtocol, DestructionCountsOnlyObjectsNeverCleanedUp) {
    ReportCapture cap;
    // Other tests in the same process may have raised the counter already, so only the difference
    // from this reading means something.
    const auto base = AOCommon::totalNumMissingManagedCleanup();
    {
        Probe a;
        a.CleanUp();
    }
    EXPECT_EQ(AOCommon::totalNumMissingManagedCleanup(), base);
    { Probe b; }
    EXPECT_EQ(AOCommon::totalNumMissingManagedCleanup(), base + 1);
    {
        // The destructor never cleans up.
        auto c = std::make_unique<Probe>();
        int calls = 0;
        c->onCleanUp = [&](Probe&) { ++calls; };
        // Destroys the probe while the counter its callback refers to still exists. The count of 0
        // shows that destruction runs no hook, and the object is then counted as missing its
        // clean-up.
        c.reset();
        EXPECT_EQ(calls, 0);
    }
    EXPECT_EQ(AOCommon::totalNumMissingManagedCleanup(), base + 2);
    EXPECT_EQ(cap.Count(), 0u);
}

struct Injected : public AbsSlotsObject {
    // Shared with the derived class, which writes to the same list. The test empties it before
    // use.
    static inline std::vector<std::string> log;
    static int _ClsDepInjection(EDepInjCmd cmd_, const std::string& arg_) {
        log.push_back(std::string(cmd_.compactName()) + ":" + arg_);
        return 42;
    }
};

struct InjectedDerived : public Injected {
    // Static functions are not virtual: this one hides the one in the base. The values 42 and 43
    // show which of the two was reached.
    static int _ClsDepInjection(EDepInjCmd cmd_, const std::string& arg_) {
        log.push_back("derived " + std::string(cmd_.compactName()) + ":" + arg_);
        return 43;
    }
};

// Its own entry replaces the forwarding, also for derived classes.
struct OwnEntry : public AbsObject {
    static inline int calls = 0;
    // Takes only the command and returns text, unlike the functions above, so the free
    // DepInjection has to pass on whatever arguments and result type the class uses.
    static std::string _DepInjection(EDepInjCmd cmd_) {
        ++calls;
        return std::string(cmd_.compactName());
    }
};
struct OwnEntryDerived : public OwnEntry {};

// The class is named once: a member form naming it a second time is gone.
template <class X, class Y>
constexpr bool kHasMemberForm = requires {
    X::template _DepInjection<Y>(EDepInjCmd::eInject, std::string());
};
// Checked at compile time: if the two-class member form came back, this file would no longer
// build.
static_assert(!kHasMemberForm<Injected, InjectedDerived>);
static_assert(!kHasMemberForm<InjectedDerived, Injected>);

TEST(CleanUpProtocol, DepInjectionForwardsToTheClass) {
    Injected::log.clear();
    EXPECT_EQ(DepInjection<Injected>(EDepInjCmd::eReInject, std::string("x")), 42);
    EXPECT_EQ(DepInjection<InjectedDerived>(EDepInjCmd::eInject, std::string("y")), 43);
    EXPECT_EQ(Injected::log, (std::vector<std::string>{"ReInject:x", "derived Inject:y"}));
    EXPECT_EQ(DepInjection<OwnEntry>(EDepInjCmd::eDeInject), "DeInject");
    EXPECT_EQ(DepInjection<OwnEntryDerived>(EDepInjCmd::eFinalize), "Finalize");
    // Both calls reached the same function, the second one through the derived class.
    EXPECT_EQ(OwnEntry::calls, 2);
}

// ---------------------------------------------------------------------------
// Owner-protected objects
// ---------------------------------------------------------------------------

// The most derived class's hook must run on a refused pass.
class OwnedDerived : public Owned {
public:
    OwnedDerived(CtorKey key_, std::optional<std::int64_t> ppass_, ReportCapture* cap_) : Owned(key_, ppass_) {
        cap = cap_;
    }
    static inline int nDerivedCleanUp = 0;
    // Starts at a number the test does not expect, so reading 0 afterwards proves that the hook
    // ran and wrote it.
    static inline std::size_t reportsBefore = 99;

protected:
    void _CleanUp() override {
        ++nDerivedCleanUp;
        // Notes how many reports exist while the hook runs, which lets the test place the hook
        // before the report.
        reportsBefore = cap->Count();
        Owned::_CleanUp();
    }
};

// Overrides only the owner's hook. With the ban off this makes a plain CleanUp behave differently
// from that of a class with its own standard hook.
class OwnedNoStdHook : public ProtAbsSlotsObject {
public:
    OwnedNoStdHook(CtorKey key_, std::optional<std::int64_t> ppass_, bool bBan_ = true)
        : ProtAbsSlotsObject(key_, ppass_, bBan_) {}
    int nOwner = 0;

protected:
    void _CleanUpByOwnerRequest() override { ++nOwner; }
};

// Built on the other protected base, ProtAbsObject, which reports a refused pass under a code of
// its own.
class OwnedOpen : public ProtAbsObject {
public:
    OwnedOpen(CtorKey key_, std::optional<std::int64_t> ppass_) : ProtAbsObject(key_, ppass_) {}
    int nCleanUp = 0;

protected:
    void _CleanUp() override { ++nCleanUp; }
};

TEST(OwnerProtected, OnlyTheOwnersPassCleansUp) {
    ReportCapture cap;
    auto o = ProtAbsSlotsObject::Create<Owned>(7);
    // The ban is on by default, so a plain CleanUp changes nothing and reports nothing.
    o->CleanUp();
    EXPECT_FALSE(o->isCleanedUp());
    // Neither a wrong pass nor a missing one is accepted, and both are turned down silently. The
    // object stays whole with its pass unchanged.
    o->CleanUpByOwnerRequest(8);
    o->CleanUpByOwnerRequest(std::nullopt);
    EXPECT_EQ(o->nOwner, 0);
    EXPECT_EQ(o->_myPPass(), 7);
    EXPECT_EQ(o->_isCUB(), true);
    o->CleanUpByOwnerRequest(7);
    EXPECT_EQ(o->nOwner, 1);
    // An owner request runs the owner's hook in place of the standard one, not in addition to it.
    EXPECT_EQ(o->nCleanUp, 0);
    EXPECT_TRUE(o->isCleanedUp());
    // The pass and the ban are forgotten once the object is cleaned up, so repeating the right
    // pass runs nothing more.
    EXPECT_EQ(o->_myPPass(), std::nullopt);
    EXPECT_EQ(o->_isCUB(), std::nullopt);
    o->CleanUpByOwnerRequest(7);
    EXPECT_EQ(o->nOwner, 1);
    EXPECT_EQ(cap.Count(), 0u);

    // Zero is a valid pass and must not be confused with no pass at all.
    auto z = ProtAbsSlotsObject::Create<Owned>(0);
    z->CleanUpByOwnerRequest(0);
    EXPECT_EQ(z->nOwner, 1);
}

TEST(OwnerProtected, RefusedPassRunsMostDerivedHookBeforeTheReport) {
    ReportCapture cap;
    // Without a pass the object is cleaned up during creation. A virtual call from a base
    // constructor would not reach the derived hook, so a derived count of 1 means that the hook
    // ran after construction was complete.
    auto o = ProtAbsSlotsObject::Create<OwnedDerived>(std::nullopt, &cap);
    EXPECT_EQ(OwnedDerived::nDerivedCleanUp, 1);
    EXPECT_EQ(o->nCleanUp, 1);
    EXPECT_EQ(OwnedDerived::reportsBefore, 0u);
    EXPECT_TRUE(cap.Has(EFwErrorCode::VFE_00486));
    EXPECT_TRUE(o->isCleanedUp());
    EXPECT_EQ(o->_myPPass(), std::nullopt);
    // The object holds no pass and none is offered, yet two absent passes do not count as a match.
    o->CleanUpByOwnerRequest(std::nullopt);
    EXPECT_EQ(o->nOwner, 0);

    ReportCapture cap2;
    auto open = ProtAbsObject::Create<OwnedOpen>(std::nullopt);
    EXPECT_EQ(open->nCleanUp, 1);
    EXPECT_TRUE(cap2.Has(EFwErrorCode::VFE_00485));
}

TEST(OwnerProtected, BanOff) {
    // With its own standard hook: CleanUp cleans up, a later owner request runs no hook.
    auto a = ProtAbsSlotsObject::Create<Owned>(3, false);
    a->CleanUp();
    EXPECT_EQ(a->nCleanUp, 1);
    // The pass is the right one, but the object is already cleaned up, so the owner's hook must
    // not follow the standard one.
    a->CleanUpByOwnerRequest(3);
    EXPECT_EQ(a->nOwner, 0);
    EXPECT_EQ(a->_myPPass(), std::nullopt);

    // Without one: CleanUp leaves the flag, so the owner's hook still runs.
    auto b = ProtAbsSlotsObject::Create<OwnedNoStdHook>(3, false);
    b->CleanUp();
    EXPECT_FALSE(b->isCleanedUp());
    b->CleanUpByOwnerRequest(3);
    EXPECT_EQ(b->nOwner, 1);
    EXPECT_TRUE(b->isCleanedUp());
}

// Ways of providing the standard hook, told apart from the class alone.
class HookPrivate : public ProtAbsSlotsObject {
public:
    using ProtAbsSlotsObject::ProtAbsSlotsObject;
    int n = 0;

private:
    // Access plays no part in virtual dispatch, so a private override still counts as a standard
    // hook of the class.
    void _CleanUp() override { ++n; }
};
class HookPublic : public ProtAbsSlotsObject {
public:
    using ProtAbsSlotsObject::ProtAbsSlotsObject;
    int n = 0;
    void _CleanUp() override { ++n; }
};
// Adds no hook of its own. The one inherited from its base must be recognised although it is
// private there.
class HookInherited : public HookPrivate {
public:
    using HookPrivate::HookPrivate;
};
class HookNone : public OwnedNoStdHook {
public:
    using OwnedNoStdHook::OwnedNoStdHook;
};

TEST(OwnerProtected, BanOffTellsTheStandardHookFromTheClass) {
    auto priv = ProtAbsSlotsObject::Create<HookPrivate>(1, false);
    auto pub = ProtAbsSlotsObject::Create<HookPublic>(1, false);
    auto inh = ProtAbsSlotsObject::Create<HookInherited>(1, false);
    auto none = ProtAbsSlotsObject::Create<HookNone>(1, false);
    // The calls go through the common base pointer, so the outcome depends on what each object is
    // and not on the type it is called through.
    for (AOBase* o : std::initializer_list<AOBase*>{priv.get(), pub.get(), inh.get(), none.get()}) o->CleanUp();
    EXPECT_EQ(priv->n, 1);
    EXPECT_EQ(pub->n, 1);
    EXPECT_EQ(inh->n, 1);
    EXPECT_TRUE(inh->isCleanedUp());
    EXPECT_FALSE(none->isCleanedUp());
    none->CleanUpByOwnerRequest(1);
    EXPECT_EQ(none->nOwner, 1);
}

TEST(OwnerProtected, OwnerRequestRacingCleanUpIsNeverLost) {
    // Without a standard hook and with the ban off, CleanUp changes nothing, so
    // a racing owner request must always run its hook, and no thread may see
    // the object cleaned up before it.
    testsupport::RunWithTimeLimit(std::chrono::seconds(100), [] {
        constexpr int kRounds = 2000;
        std::vector<std::shared_ptr<OwnedNoStdHook>> objs;
        objs.reserve(kRounds);
        // The round number doubles as the pass, which the owner request below has to repeat.
        for (int i = 0; i < kRounds; ++i) objs.push_back(ProtAbsSlotsObject::Create<OwnedNoStdHook>(i, false));
        // Both sides meet at every round, then act at once; a side that comes
        // first waits without taking the CPU the other side needs.
        std::atomic<int> arrivedA{0}, arrivedB{0};
        std::thread other([&] {
            for (int i = 0; i < kRounds; ++i) {
                arrivedA.store(i + 1);
                arrivedA.notify_all();
                // Waiting for at least i + 1, and not for exactly that, matters: the other side
                // may already have left this round and stored i + 2 before this thread looks.
                testsupport::AwaitAtLeast(arrivedB, i + 1);
                objs[i]->CleanUp();
            }
        });
        int seenEarly = 0;
        for (int i = 0; i < kRounds; ++i) {
            arrivedB.store(i + 1);
            arrivedB.notify_all();
            testsupport::AwaitAtLeast(arrivedA, i + 1);
            // Several reads widen the span in which a flag set briefly by the other thread's
            // CleanUp would be noticed.
            for (int k = 0; k < 4; ++k)
                if (objs[i]->isCleanedUp()) ++seenEarly;
            objs[i]->CleanUpByOwnerRequest(i);
        }
        // The hook counters are plain integers, so they are summed up only once the other thread
        // has ended.
        other.join();
        int lost = 0;
        for (const auto& o : objs) {
            // A round is lost when the owner's hook did not run exactly once or the object was
            // left without its flag.
            if (o->nOwner != 1 || !o->isCleanedUp()) ++lost;
        }
        EXPECT_EQ(lost, 0);
        EXPECT_EQ(seenEarly, 0);
    });
}

// ---------------------------------------------------------------------------
// Profile base
// ---------------------------------------------------------------------------

struct HandlerCall {
    std::string key;
    std::any value;
    // One slot for each alternative name of the handler, in their registered order. A slot stays
    // empty when the attribute was not given.
    std::vector<std::any> opt;
};

class TestPrf : public AbsFwProfile {
public:
    TestPrf(CtorKey key_, const AttrTable* attrs_, std::optional<EProfileType> pt = EProfileType::eTask)
        : AbsFwProfile(key_, pt, attrs_) {}
    static inline std::vector<HandlerCall> calls;

    static void Register() {
        // The local static runs the registration once however often tests call this, because a
        // second list for the same class is refused with a report.
        static const bool once = [] {
            auto h = [](const char* key_) {
                // The inner lambda keeps only the pointer to the key. That holds because the keys
                // passed in are string literals, which live as long as the program.
                return [key_](AbsFwProfile& p_, const std::any& v_, const std::vector<std::any>& o_) {
                    calls.push_back({key_, v_, o_});
                    (*p_.profileAttributes())[key_] = v_;
                    // The handler itself declares the profile valid.
                    p_.SetProfileStatus(EValidationStatus::eValid);
                };
            };
            // "b" is registered before "a" on purpose for the order check: neither alphabetical
            // order nor the order of the attribute table would give it.
            return _SetProfileHandlersList(ClassNameOf<TestPrf>(), {{"b", h("b"), std::vector<std::string>{}},
                                                                    {"a", h("a"), std::vector<std::string>{"A", "B"}}});
        }();
        (void)once;
    }
};

// Handler lists belong to the exact class name, so this class does not inherit the one of its base
// and fails validation.
class UnregisteredPrf : public TestPrf {
public:
    using TestPrf::TestPrf;
};

TEST(ProfileBase, ValidationRunsHandlersInRegistrationOrder) {
    TestPrf::Register();
    TestPrf::calls.clear();
    ReportCapture cap;
    // Of the alternatives A and B of "a" only B is given, and "zz" has no handler at all. That
    // makes two handler calls, the second with one empty slot and one holding 2.
    const AbsFwProfile::AttrTable attrs{{"a", 1}, {"B", 2}, {"b", 3}, {"zz", 4}};
    auto p = AbsFwProfile::Create<TestPrf>(&attrs);
    ASSERT_EQ(TestPrf::calls.size(), 2u);
    EXPECT_EQ(TestPrf::calls[0].key, "b");
    EXPECT_TRUE(TestPrf::calls[0].opt.empty());
    EXPECT_EQ(TestPrf::calls[1].key, "a");
    ASSERT_EQ(TestPrf::calls[1].opt.size(), 2u);
    EXPECT_FALSE(TestPrf::calls[1].opt[0].has_value());
    EXPECT_EQ(std::any_cast<int>(TestPrf::calls[1].opt[1]), 2);
    EXPECT_TRUE(p->isValid());
    EXPECT_TRUE(p->isTaskProfile());
    EXPECT_EQ(std::any_cast<int>(p->_GetProfileAttr("a")), 1);
    EXPECT_EQ(p->ToString(), "TestPrf");
    EXPECT_TRUE(p->Freeze());
    // Freezing twice succeeds both times and leaves the profile valid.
    EXPECT_TRUE(p->Freeze());
    EXPECT_TRUE(p->isFrozen());
    EXPECT_TRUE(p->isValid());
    EXPECT_EQ(cap.Count(), 0u);

    // Validating again invalidates.
    p->_Validate(nullptr);
    EXPECT_EQ(p->profileStatus(), AbsFwProfile::EValidationStatus::eInvalid);
    EXPECT_TRUE(cap.Has(EFwErrorCode::FE_00827));

    p->CleanUp();
    EXPECT_EQ(p->profileStatus(), std::nullopt);
    EXPECT_EQ(p->profileAttributes(), nullptr);
    EXPECT_FALSE(p->isTaskProfile());
    p->CleanUp();
}

TEST(ProfileBase, Refusals) {
    TestPrf::Register();
    ReportCapture cap;
    auto empty = AbsFwProfile::Create<TestPrf>(nullptr);
    // Without attributes no validation takes place, so the status stays at none and freezing is
    // refused.
    EXPECT_EQ(empty->profileStatus(), AbsFwProfile::EValidationStatus::eNone);
    EXPECT_FALSE(empty->Freeze());
    EXPECT_TRUE(cap.Has(EFwErrorCode::FE_00417));

    const AbsFwProfile::AttrTable one{{"a", 1}};
    // The number 7 is forced into the type by a cast. The profile is created all the same, but it
    // gets no type and its attributes are not validated.
    auto badType = AbsFwProfile::Create<TestPrf>(&one, static_cast<AbsFwProfile::EProfileType>(7));
    EXPECT_TRUE(cap.Has(EFwErrorCode::FE_00416));
    EXPECT_FALSE(badType->isTaskProfile());
    EXPECT_EQ(badType->profileStatus(), AbsFwProfile::EValidationStatus::eNone);

    auto stored = AbsFwProfile::Create<TestPrf>(nullptr);
    (*stored->profileAttributes())["k"] = 5;
    // An attribute of a profile that was not validated is withheld by default. Passing true reads
    // the stored value regardless of the status.
    EXPECT_FALSE(stored->_GetProfileAttr("k").has_value());
    EXPECT_EQ(std::any_cast<int>(stored->_GetProfileAttr("k", true)), 5);

    auto derived = AbsFwProfile::Create<UnregisteredPrf>(&one);
    EXPECT_TRUE(cap.Has(EFwErrorCode::FE_00419));
    EXPECT_EQ(derived->profileStatus(), AbsFwProfile::EValidationStatus::eInvalid);
    EXPECT_EQ(derived->ToString(), "UnregisteredPrf");

    cap.Clear();
    EXPECT_FALSE(AbsFwProfile::_SetProfileHandlersList(AbsFwProfile::ClassNameOf<TestPrf>(), {}));
    EXPECT_TRUE(cap.Has(EFwErrorCode::FE_00826));
    // The refused second registration was an empty list, and the two handlers registered first are
    // still in place.
    EXPECT_EQ(stored->_GetProfileHandlersList()->size(), 2u);
    for (auto& p : {empty, badType, stored}) p->CleanUp();
    // Cleaned up apart from the others because its pointer type differs and cannot join their
    // list.
    derived->CleanUp();
}

TEST(ProfileBase, MutuallyExclusiveAttrs) {
    const AbsFwProfile::AttrTable m{{"x", 1}, {"y", 2}};
    ReportCapture cap;
    EXPECT_TRUE(AbsFwProfile::_CheckMutuallyExclusiveAttrs(m, {"x", "z"}));
    EXPECT_TRUE(AbsFwProfile::_CheckMutuallyExclusiveAttrs({}, {"x", "y"}));
    EXPECT_TRUE(AbsFwProfile::_CheckMutuallyExclusiveAttrs(m, {}));
    EXPECT_EQ(cap.Count(), 0u);
    EXPECT_FALSE(AbsFwProfile::_CheckMutuallyExclusiveAttrs(m, {"x", "y"}));
    // Names are counted as they are listed, so the same present attribute named twice is already a
    // conflict.
    EXPECT_FALSE(AbsFwProfile::_CheckMutuallyExclusiveAttrs(m, {"x", "x"}));
    EXPECT_EQ(cap.Count(), 2u);
    EXPECT_TRUE(cap.Has(EFwErrorCode::FE_00418));
}

TEST(ProfileBase, AttributeKeysAreDistinctNames) {
    const std::set<std::string> keys{AbsFwProfile::_ATTR_KEY_ARGS(),
                                     AbsFwProfile::_ATTR_KEY_AUTO_START_ENCLOSED_PYTHREAD(),
                                     AbsFwProfile::_ATTR_KEY_ENCLOSED_PYTHREAD(),
                                     AbsFwProfile::_ATTR_KEY_KWARGS(),
                                     AbsFwProfile::_ATTR_KEY_TASK_NAME(),
                                     AbsFwProfile::_ATTR_KEY_TASK_RIGHTS(),
                                     AbsFwProfile::_ATTR_KEY_TASK_ID()};
    // The set drops duplicates, so seven entries mean that no two keys share a text.
    EXPECT_EQ(keys.size(), 7u);
    EXPECT_EQ(keys.count(""), 0u);
}

// ---------------------------------------------------------------------------
// Bit-mask helpers
// ---------------------------------------------------------------------------

enum class EFlagA : std::uint32_t { eNone = 0, e1 = 1, e2 = 2, e4 = 4, e3 = 3, e5 = 5 };
enum class EFlagB : std::uint32_t { e1 = 1 };

TEST(EBitMask, EnumerationHelpers) {
    using A = EFlagA;
    struct Case {
        A mask;
        std::vector<A> flags;
        bool all, any;
        A added, removed;
    };
    // In the first row 5 and 3 share bit 1, which is enough for the flag to count as set. Adding
    // gives 5 | 3 = 7 and removing clears just the shared bit, leaving 4. With an empty list, all
    // flags are set is true and any flag is set is false.
    const Case cases[] = {
        {A::e5, {A::e3}, true, true, static_cast<A>(7), A::e4},  // one common bit counts
        {A::e5, {A::e1, A::e4}, true, true, A::e5, A::eNone},
        {A::e5, {A::e1, A::e2}, false, true, static_cast<A>(7), A::e4},
        {A::e5, {A::e2}, false, false, static_cast<A>(7), A::e5},  // removing an unset flag
        {A::e5, {A::eNone}, false, false, A::e5, A::e5},           // 0 is never set
        {A::e5, {}, true, false, A::e5, A::e5},
    };
    ReportCapture cap;
    for (const auto& c : cases) {
        EXPECT_EQ(EBitMask::IsEnumBitFlagSet(c.mask, c.flags), c.all);
        EXPECT_EQ(EBitMask::IsAnyEnumBitFlagSet(c.mask, c.flags), c.any);
        EXPECT_EQ(EBitMask::AddEnumBitFlag(c.mask, c.flags), c.added);
        EXPECT_EQ(EBitMask::RemoveEnumBitFlag(c.mask, c.flags), c.removed);
    }
    // One flag alone is the one-element list.
    EXPECT_TRUE(EBitMask::IsEnumBitFlagSet(A::e5, A::e1));
    // 1 | 2 | 4 gives 7, a value without a name in the enumeration. The fixed underlying type
    // makes it representable.
    EXPECT_EQ(EBitMask::AddEnumBitFlag(A::e1, {A::e2, A::e4}), static_cast<A>(7));
    EXPECT_EQ(cap.Count(), 0u);
}

TEST(EBitMask, FlagsOfAnotherEnumeration) {
    ReportCapture cap;
    EXPECT_FALSE(EBitMask::IsEnumBitFlagSet(EFlagA::e5, EFlagB::e1));
    EXPECT_TRUE(cap.Has(EFwErrorCode::FE_00424));
    // With the type check on, a foreign flag gives no result at all, so it cannot be mistaken for
    // an unchanged mask.
    EXPECT_EQ(EBitMask::AddEnumBitFlag(EFlagA::e4, EFlagB::e1), std::nullopt);
    EXPECT_TRUE(cap.Has(EFwErrorCode::FE_00425));
    EXPECT_EQ(EBitMask::RemoveEnumBitFlag(EFlagA::e5, EFlagB::e1), std::nullopt);
    EXPECT_TRUE(cap.Has(EFwErrorCode::FE_00426));
    cap.Clear();
    // Without the type check they are combined by value, in the mask's type.
    EXPECT_TRUE(EBitMask::IsEnumBitFlagSet(EFlagA::e5, EFlagB::e1, false));
    const std::optional<EFlagA> added = EBitMask::AddEnumBitFlag(EFlagA::e4, EFlagB::e1, false);
    // 4 | 1 = 5, given back in the mask's enumeration and not in the flag's.
    EXPECT_EQ(added, EFlagA::e5);
    EXPECT_EQ(EBitMask::RemoveEnumBitFlag(EFlagA::e5, EFlagB::e1, false), EFlagA::e4);
    EXPECT_EQ(cap.Count(), 0u);
}

TEST(EBitMask, IntegerHelpers) {
    struct Case {
        std::int64_t mask;
        std::vector<std::uint64_t> bits;
    };
    // 13 splits into 1 + 4 + 8. The negative mask -6 gives only its lowest set bit, 2, although in
    // two's complement higher bits are set as well.
    const Case cases[] = {{0, {}}, {13, {1, 4, 8}}, {-6, {2}}, {1, {1}}};
    for (const auto& c : cases) EXPECT_EQ(EBitMask::GetIntegerBitFlagsList(c.mask), c.bits);
    EXPECT_EQ(EBitMask::GetIntegerBitFlagsList(true), (std::vector<std::uint64_t>{1}));
    EXPECT_EQ(EBitMask::GetIntegerBitFlagsList(static_cast<EFlagA>(6)), (std::vector<std::uint64_t>{2, 4}));

    EXPECT_TRUE(EBitMask::IsIntegerBitFlagSet(true, 1));
    EXPECT_TRUE(EBitMask::IsIntegerBitFlagSet(5, {1, 4}));
    // All listed bits are required: 5 contains 1 but not 2. An empty list asks for nothing and
    // therefore passes.
    EXPECT_FALSE(EBitMask::IsIntegerBitFlagSet(5, {1, 2}));
    EXPECT_TRUE(EBitMask::IsIntegerBitFlagSet(5, std::vector<int>{}));
    EXPECT_EQ(EBitMask::AddIntegerBitFlag(5, 3), 7u);
    EXPECT_EQ(EBitMask::AddIntegerBitFlag(1, {2, 8}), 11u);
    // Only bits present in the mask can go: 3 is 1 + 2, the mask 5 holds just the 1, and 4 is
    // left.
    EXPECT_EQ(EBitMask::RemoveIntegerBitFlag(5, 3), 4u);
    EXPECT_EQ(EBitMask::RemoveIntegerBitFlag(15, {1, 8}), 6u);
}

enum class EWideFlag : std::uint64_t { eLow = 1, eTop = std::uint64_t{1} << 63 };

TEST(EBitMask, Bit63IsAnUnsignedFlag) {
    // The highest bit does not fit into a positive signed 64-bit number, so these checks fail if a
    // helper goes through a signed type on its way to the result.
    constexpr std::uint64_t kTop = std::uint64_t{1} << 63;
    constexpr std::uint64_t kAll = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        const char* name;
        std::vector<std::uint64_t> got;
        std::vector<std::uint64_t> want;
    };
    // Single results are wrapped in a list of one so that all rows share a type. Removing the top
    // bit from a full mask leaves the lower 63 bits, which equals the full mask shifted right by
    // one.
    const Case cases[] = {
        {"bit 63 alone", EBitMask::GetIntegerBitFlagsList(kTop), {kTop}},
        {"lowest and highest", EBitMask::GetIntegerBitFlagsList(kTop | 1), {1, kTop}},
        {"smallest signed", EBitMask::GetIntegerBitFlagsList(std::numeric_limits<std::int64_t>::min()), {kTop}},
        {"enumeration value", EBitMask::GetIntegerBitFlagsList(EWideFlag::eTop), {kTop}},
        {"add", {EBitMask::AddIntegerBitFlag(0, kTop)}, {kTop}},
        {"add a list", {EBitMask::AddIntegerBitFlag(std::uint64_t{1}, {kTop, std::uint64_t{2}})}, {kTop | 3}},
        {"remove", {EBitMask::RemoveIntegerBitFlag(kAll, kTop)}, {kAll >> 1}},
        {"add an enumeration value", {EBitMask::AddIntegerBitFlag(EWideFlag::eLow, EWideFlag::eTop)}, {kTop | 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.got, c.want);
    }
    EXPECT_TRUE(EBitMask::IsIntegerBitFlagSet(kTop | 1, kTop));
    // No enumerator has both bits, so the expected value is formed by a cast.
    const auto both = static_cast<EWideFlag>(kTop | 1);
    EXPECT_TRUE(EBitMask::IsEnumBitFlagSet(both, EWideFlag::eTop));
    EXPECT_EQ(EBitMask::AddEnumBitFlag(EWideFlag::eLow, EWideFlag::eTop), both);
    EXPECT_EQ(EBitMask::RemoveEnumBitFlag(both, EWideFlag::eLow), EWideFlag::eTop);
}

}  // namespace
}  // namespace trte
