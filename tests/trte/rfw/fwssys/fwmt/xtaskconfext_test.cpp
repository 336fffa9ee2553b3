/*
 * Exercises XTaskConfExt, the extended task configuration: its flag bits, construction from no
 * source, a plain XTaskConfImpl or another extension, cloning, assignment, booking of task IDs and
 * clean-up. A ReportCapture set up ahead of the calls gathers error reports, so a case can compare
 * the codes as well as the resulting object. Booked IDs come from a counter that runs on across
 * objects, so the cases compare them with each other and not with set numbers.
 */
#include "trte/rfw/fwssys/fwmt/xtaskconfext.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "support/testsupport.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/tasktools.hpp"
#include "trte/rfw/fwtdb/fwtxthelper.hpp"

namespace trte {
namespace {

using XF = XTaskConfExt::ETaskPrfExtFlag;
using testsupport::Codes;
using namespace std::chrono_literals;

struct RcTask : tavrinrte::api::IRCTask {};

// The extension only stores a mirror: a handle that is never dereferenced.
std::shared_ptr<UTaskMirror> SomeMirror() {
    // The aliasing constructor shares ownership of the int but points at it under another type.
    // The handle is non-null, and its last copy deletes an int, not a UTaskMirror.
    auto owner = std::make_shared<int>(0);
    return std::shared_ptr<UTaskMirror>(owner, reinterpret_cast<UTaskMirror*>(owner.get()));
}

// A task configuration whose validity turns false after the first question,
// so that the copy itself refuses it.
template <class Base>
struct FlakyConfig : Base {
    // Mutable because isValid() is const and still has to count. With a valid base the answers run
    // true, false, false; setting asked to 0 makes the next one true again.
    mutable int asked = 0;
    bool isValid() const override { return asked++ == 0 && Base::isValid(); }
};

TEST(XTaskConfExt, ExtensionFlags) {
    EXPECT_EQ(static_cast<std::uint32_t>(XF::bfRcTask), 1u);
    EXPECT_EQ(static_cast<std::uint32_t>(XF::bfUnitTest), 2u);
    EXPECT_EQ(compactName(XF::bfNone), "None");
    EXPECT_EQ(compactName(XF::bfRcTask), "RcTask");
    EXPECT_EQ(compactName(XF::bfUnitTest), "UnitTest");
    EXPECT_EQ(XTaskConfExt::AddTaskPrfFlag(XF::bfNone, XF::bfRcTask), XF::bfRcTask);
    EXPECT_EQ(XTaskConfExt::RemoveTaskPrfFlag(XF::bfRcTask, XF::bfRcTask), XF::bfNone);
    EXPECT_TRUE(XTaskConfExt::IsTaskPrfFlagSet(XF::bfRcTask, XF::bfRcTask));
    EXPECT_FALSE(XTaskConfExt::IsTaskPrfFlagSet(XF::bfRcTask, XF::bfUnitTest));
}

// Builds an extension from each kind of source. A refused source still leaves an object behind,
// but an invalid one without flags and without the RC task that was passed in.
TEST(XTaskConfExt, Construction) {
    const auto rct = std::make_shared<RcTask>();
    auto plain = std::make_shared<XTaskConfImpl>();
    plain->SetIsSetupPhaseEnabled(true);
    plain->SetAliasName("w");
    auto frozenPlain = std::make_shared<XTaskConfImpl>();
    frozenPlain->SetIsTeardownPhaseEnabled(true);
    frozenPlain->_Freeze();
    auto invalid = std::make_shared<XTaskConfImpl>();
    invalid->_CleanUp();
    // The flaky sources pass the constructor's own validity question, so they get past the check
    // that reports UE_00186 and fail in the copy step: UE_00187 for a plain source, UE_00235 for
    // an extension.
    auto flakyPlain = std::make_shared<FlakyConfig<XTaskConfImpl>>();
    auto flakyExt = std::make_shared<FlakyConfig<XTaskConfExt>>();

    struct Case {
        const char* name;
        std::shared_ptr<ITaskConfig> src;
        bool bMain;
        std::shared_ptr<tavrinrte::api::IRCTask> rct;
        std::vector<EFwErrorCode> codes;
        bool bValid, bMainTask, bRcTask, bFrozen;
    };
    const std::vector<EFwErrorCode> none;
    // The four booleans ending a row are valid, main task, RC task and frozen. The frozen row
    // shows that the main-task flag and RC task asked for are still put in place although the copy
    // comes out frozen.
    const Case cases[] = {
        {"default", nullptr, false, nullptr, none, true, false, false, false},
        {"callback task", nullptr, false, rct, none, true, false, true, false},
        {"callback main task", nullptr, true, rct, none, true, true, true, false},
        {"plain source", plain, false, nullptr, none, true, false, false, false},
        {"plain source as main task", plain, true, nullptr, none, true, true, false, false},
        {"frozen source as main task", frozenPlain, true, rct, none, true, true, true, true},
        {"invalid source", invalid, false, rct, {EFwErrorCode::UE_00186}, false, false, false, false},
        {"plain source refused", flakyPlain, true, nullptr, {EFwErrorCode::UE_00187}, false, false, false, false},
        {"extension source refused", flakyExt, false, rct, {EFwErrorCode::UE_00235}, false, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An earlier isValid() call would have used up the one true answer, so the count restarts
        // here. For the rows with a null source both casts give null and nothing happens.
        if (auto* f = dynamic_cast<FlakyConfig<XTaskConfImpl>*>(c.src.get())) f->asked = 0;
        if (auto* f = dynamic_cast<FlakyConfig<XTaskConfExt>*>(c.src.get())) f->asked = 0;
        vlogapi::ReportCapture cap;
        XTaskConfExt x(c.src, c.bMain, c.rct);
        EXPECT_EQ(Codes(cap), c.codes);
        EXPECT_EQ(x.isValid(), c.bValid);
        EXPECT_EQ(x.isMainTask(), c.bMainTask);
        EXPECT_EQ(x.isRcTask(), c.bRcTask);
        EXPECT_EQ(x.isFrozen(), c.bFrozen);
        EXPECT_EQ(x._rcTaskInst(), c.bValid ? c.rct : nullptr);
        EXPECT_FALSE(x._bookedTaskID().has_value());
        EXPECT_FALSE(x._bookedTaskIndex().has_value());
        EXPECT_EQ(x._utaskMirror(), nullptr);
        if (!c.codes.empty()) {
            // The text of the code, naming the class of the source.
            const EFwTxtID txt = c.codes[0] == EFwErrorCode::UE_00186 ? EFwTxtID::eLogMsg_XTaskConfExt_TID_001
                                                                      : EFwTxtID::eLogMsg_XTaskConfExt_TID_002;
            // The part of the text before the first {} is constant and is compared as a prefix;
            // the class name filled in behind it is searched for separately.
            const std::string msg = cap.Records()[0].msg.value_or("");
            const std::string head = Txt(txt).substr(0, Txt(txt).find("{}"));
            EXPECT_EQ(msg.substr(0, head.size()), head);
            // FlakyConfig is a template, so only the start of its name is looked for and the
            // spelling of its argument stays open.
            EXPECT_NE(msg.find(c.src == invalid ? "'XTaskConfImpl'" : "FlakyConfig<"), std::string::npos);
        }
        if (c.src == plain && c.bValid) {
            EXPECT_TRUE(x.isSetupPhaseEnabled());
            EXPECT_EQ(x.aliasName(), "w");
        }
        if (c.src == frozenPlain) {
            EXPECT_TRUE(x.isTeardownPhaseEnabled());
        }
    }
}

// Sends one booked source through the constructor, CloneProfile() and _AssignProfile(). The mirror
// stays behind in the first two, while booking and RC task go along.
TEST(XTaskConfExt, CopiesOfExtensions) {
    const auto rct = std::make_shared<RcTask>();
    auto src = std::make_shared<XTaskConfExt>(nullptr, true, rct);
    src->SetIsPrivilegedTask(true);
    src->_SetUTaskMirror(SomeMirror());
    src->_BookTaskID();
    const auto id = src->_bookedTaskID();
    ASSERT_TRUE(id.has_value());

    vlogapi::ReportCapture cap;
    // The constructor: settings, instance and booking; the main-task flag as asked.
    for (const bool bMain : {false, true}) {
        SCOPED_TRACE(bMain);
        // The source is a main task, yet the argument decides: with false the copy is none.
        XTaskConfExt x(src, bMain);
        EXPECT_TRUE(x.isValid());
        EXPECT_TRUE(x.isPrivilegedTask());
        EXPECT_EQ(x.isMainTask(), bMain);
        EXPECT_TRUE(x.isRcTask());
        EXPECT_EQ(x._rcTaskInst(), rct);
        EXPECT_EQ(x._bookedTaskID(), id);
        EXPECT_EQ(x._bookedTaskIndex(), src->_bookedTaskIndex());
        EXPECT_EQ(x._utaskMirror(), nullptr);
        // The copy already holds the source's ID, so booking again keeps it and draws no new
        // number.
        x._BookTaskID();
        EXPECT_EQ(x._bookedTaskID(), id);
    }
    // The clone keeps the main-task flag, also of a frozen source.
    src->_Freeze();
    const auto clone = std::dynamic_pointer_cast<XTaskConfExt>(src->CloneProfile());
    ASSERT_NE(clone, nullptr);
    EXPECT_TRUE(clone->isFrozen());
    EXPECT_TRUE(clone->isMainTask());
    EXPECT_TRUE(clone->isRcTask());
    EXPECT_EQ(clone->_bookedTaskID(), id);
    EXPECT_EQ(clone->_utaskMirror(), nullptr);
    {
        XTaskConfExt x(src, true);
        EXPECT_TRUE(x.isFrozen());
        EXPECT_TRUE(x.isMainTask());
    }
    // The capture has been open since before the loop, so this zero covers the constructors and
    // the clone alike.
    EXPECT_EQ(cap.Count(), 0u);

    // Assignment takes extensions only; a frozen target refuses.
    auto plain = std::make_shared<XTaskConfImpl>();
    plain->SetIsSetupPhaseEnabled(true);
    XTaskConfExt t;
    // A plain configuration is turned down by the return value alone, without a report, and the
    // target keeps its values and stays usable.
    EXPECT_FALSE(t._AssignProfile(plain));
    EXPECT_FALSE(t.isSetupPhaseEnabled());
    EXPECT_EQ(cap.Count(), 0u);
    // The clone is frozen and passes that on to t, which is why the next assignment fails with
    // UE_00185 although its source is an extension.
    EXPECT_TRUE(t._AssignProfile(clone));
    EXPECT_TRUE(t.isMainTask());
    EXPECT_TRUE(t.isFrozen());
    EXPECT_FALSE(t._AssignProfile(src));
    EXPECT_EQ(Codes(cap), std::vector{EFwErrorCode::UE_00185});
}

TEST(XTaskConfExt, BookingAndCleanUp) {
    XTaskConfExt a;
    XTaskConfExt b;
    a._BookTaskID();
    b._BookTaskID();
    ASSERT_TRUE(a._bookedTaskID() && b._bookedTaskID());
    // Holds as long as nothing else books between the two calls. ID and index advance together,
    // the ID being the index plus _UTASK_ID_BASE.
    EXPECT_EQ(*b._bookedTaskID(), *a._bookedTaskID() + 1);
    EXPECT_EQ(*b._bookedTaskIndex(), *a._bookedTaskIndex() + 1);
    EXPECT_EQ(*a._bookedTaskID() - *a._bookedTaskIndex(), TaskIDDefines::_UTASK_ID_BASE);
    const auto id = a._bookedTaskID();
    a._BookTaskID();
    EXPECT_EQ(a._bookedTaskID(), id);

    // Booking works on a frozen extension; the mirror is stored as given.
    XTaskConfExt f(nullptr, false, std::make_shared<RcTask>());
    f._Freeze();
    f._BookTaskID();
    // The repeated booking of a took no number from the counter: with a at n, b has n + 1 and f
    // gets n + 2.
    EXPECT_EQ(*f._bookedTaskID(), *b._bookedTaskID() + 1);
    const auto m = SomeMirror();
    f._SetUTaskMirror(m);
    EXPECT_EQ(f._utaskMirror(), m);

    vlogapi::ReportCapture cap;
    // The second round shows that cleaning up an already cleaned object gives the same state and
    // no report.
    for (int i = 0; i < 2; ++i) {
        f._CleanUp();
        EXPECT_FALSE(f.isValid());
        EXPECT_FALSE(f.isRcTask());
        EXPECT_EQ(f._rcTaskInst(), nullptr);
        EXPECT_EQ(f._utaskMirror(), nullptr);
        EXPECT_FALSE(f._bookedTaskID().has_value());
        EXPECT_FALSE(f._bookedTaskIndex().has_value());
        EXPECT_FALSE(f.ToString().has_value());
        EXPECT_EQ(f.CloneProfile(), nullptr);
        EXPECT_FALSE(f._AssignProfile(std::make_shared<XTaskConfExt>()));
    }
    EXPECT_EQ(cap.Count(), 0u);
}

TEST(XTaskConfExt, OneBookingFromManyThreads) {
    testsupport::RunWithTimeLimit(20s, [] {
        XTaskConfExt x;
        constexpr int kThreads = 8;
        // Sized before the threads start, so the vector does not reallocate; each thread writes
        // its own slot and needs no lock.
        std::vector<std::optional<std::int64_t>> seen(kThreads);
        std::vector<std::thread> ts;
        for (int i = 0; i < kThreads; ++i) {
            ts.emplace_back([&x, &seen, i] {
                x._BookTaskID();
                seen[i] = x._bookedTaskID();
            });
        }
        // The joins order the writes to seen before the reads below and keep the captured locals
        // alive for the threads.
        for (auto& t : ts) t.join();
        ASSERT_TRUE(x._bookedTaskID().has_value());
        for (const auto& s : seen) EXPECT_EQ(s, x._bookedTaskID());
    });
}

TEST(XTaskConfExt, TextForm) {
    for (const bool bRc : {false, true}) {
        SCOPED_TRACE(bRc);
        XTaskConfExt x(nullptr, false, bRc ? std::make_shared<RcTask>() : nullptr);
        XTaskConfImpl plain;
        // Built from the base class's own text plus one row, so the extension has to append its
        // row behind an unchanged base part.
        const std::string expected =
            *plain.ToString() + FmtTxt(EFwTxtID::eXTaskCfgBase_ToString_15, Txt(EFwTxtID::eXTaskConfExt_ToString_02),
                                       bRc ? "True" : "False");
        EXPECT_EQ(x.ToString(), expected);
        EXPECT_EQ(x.Str(), expected);
    }
}

}  // namespace
}  // namespace trte
