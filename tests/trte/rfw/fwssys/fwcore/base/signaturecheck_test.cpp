/*
 * Pins down which callables the signature check accepts for each predefined callable kind, how
 * refusals are reported and how parameter counts are judged. FwDescribe turns a bound method,
 * function, lambda, wrapper or plain value into a FwCallableDesc, and tables pair such descriptors
 * with the expected answers of CallableSignature. A vlogapi::ReportCapture set up before the calls
 * collects the reports, so a case can demand silence or exactly one error. The sample callables
 * matter through their parameter lists alone; the tests never call them.
 */
#include "trte/rfw/fwssys/fwcore/base/signaturecheck.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "trte/rfw/fwssys/fwcore/base/fwinvocable.hpp"
#include "trte/rfw/fwssys/fwcore/logging/vlogapi.hpp"
#include "trte/rfw/fwtdb/fwtxtdbengine.hpp"
#include "support/testsupport.hpp"

namespace trte {
namespace {

struct Msg {};
using MsgP = std::shared_ptr<Msg>;

// One method per parameter shape: none, a message, a message with optional, variadic or required
// extras, and the same extras without a message. The tables bind them to an instance, so the
// object itself does not count as a parameter.
struct Task {
    void NoArgs() {}
    void OnMsg(MsgP) {}
    void OnMsgOpt(MsgP, std::optional<int>) {}
    void OnMsgPack(MsgP, FwVarArgs, FwVarKwArgs) {}
    void OnMsgInt(MsgP, int) {}
    void TearOpt(std::optional<int>) {}
    void TearPack(FwVarArgs) {}
    void TearInt(int) {}
    void Three(int, int, int) {}
};
void FreeNone() {}
void FreeMsg(MsgP) {}
void FreePack(FwVarArgs) {}
void FreeKw(FwVarKwArgs) {}
void FreeTwo(int, int) {}
void FreeOne(int) {}
void FreeThree(int, int, int) {}
void FreeTwoOpt(int, int, std::optional<int>) {}
// A plain object with a visible call operator. The kind checks refuse it although its parameter
// would fit, whereas the parameter count check accepts it.
struct Functor {
    void operator()(MsgP) const {}
};

using K = EPredefinedCallableID;

TEST(CallableSignature, KindsAndPredicates) {
    // These numbers follow the column order of the tables below, from 0 for DontCare to 6 for
    // XProcessTgt, so renumbering one of the four fails here.
    EXPECT_EQ(static_cast<int>(K::eDontCare), 0);
    EXPECT_EQ(static_cast<int>(K::eTearDownXtbl), 2);
    EXPECT_EQ(static_cast<int>(K::eRunXtbl), 3);
    EXPECT_EQ(static_cast<int>(K::eXProcessTgt), 6);
    EXPECT_TRUE(isSetupExecutable(K::eSetupXtbl));
    EXPECT_FALSE(isRunExecutable(K::eSetupXtbl));
    // The compact name is the enumerator without its leading "e"; the traces below and the text of
    // a signature use this form.
    EXPECT_EQ(compactName(K::eDontCare), "DontCare");
    EXPECT_EQ(compactName(K::eXProcessTgt), "XProcessTgt");
}

TEST(CallableSignature, CallbacksAgainstKinds) {
    auto t = std::make_shared<Task>();
    // Columns: DontCare, Setup, TearDown, Run, ProcExt, ProcInt, XProcessTgt.
    struct Row {
        const char* name;
        FwCallableDesc desc;
        // Indexed in step with kinds[] below: match[2] is the answer for eTearDownXtbl. Reordering
        // one means reordering the other.
        std::array<bool, 7> match;
    };
    // The rows show three rules. Tear-down needs a callable that works with no argument, so an
    // optional or a pack passes and a required int fails. The two message kinds need one that
    // takes exactly one argument: no parameter fails, and so do two required ones, but a lone int
    // passes because the type is not compared. The other four kinds take any parameter list, as
    // long as the value is a function or bound method.
    const std::vector<Row> rows = {
        {"bound, message", FwDescribe(FwBind(t, &Task::OnMsg)), {1, 1, 0, 1, 1, 1, 1}},
        {"bound, no parameter", FwDescribe(FwBind(t, &Task::NoArgs)), {1, 1, 1, 1, 0, 0, 1}},
        {"bound, message and optional", FwDescribe(FwBind(t, &Task::OnMsgOpt)), {1, 1, 0, 1, 1, 1, 1}},
        {"bound, message and packs", FwDescribe(FwBind(t, &Task::OnMsgPack)), {1, 1, 0, 1, 1, 1, 1}},
        {"bound, message and int", FwDescribe(FwBind(t, &Task::OnMsgInt)), {1, 1, 0, 1, 0, 0, 1}},
        {"bound, optional only", FwDescribe(FwBind(t, &Task::TearOpt)), {1, 1, 1, 1, 1, 1, 1}},
        {"bound, pack only", FwDescribe(FwBind(t, &Task::TearPack)), {1, 1, 1, 1, 1, 1, 1}},
        {"bound, int only", FwDescribe(FwBind(t, &Task::TearInt)), {1, 1, 0, 1, 1, 1, 1}},
        {"bound, three ints", FwDescribe(FwBind(t, &Task::Three)), {1, 1, 0, 1, 0, 0, 1}},
        {"function, none", FwDescribe(&FreeNone), {1, 1, 1, 1, 0, 0, 1}},
        {"function, message", FwDescribe(&FreeMsg), {1, 1, 0, 1, 1, 1, 1}},
        {"function, pack", FwDescribe(&FreePack), {1, 1, 1, 1, 1, 1, 1}},
        {"function, keywords", FwDescribe(&FreeKw), {1, 1, 1, 1, 1, 1, 1}},
        {"wrapped bound method", FwDescribe(FwInvocable(FwBind(t, &Task::OnMsg))), {1, 1, 0, 1, 1, 1, 1}},
        {"functor object", FwDescribe(Functor{}), {0, 0, 0, 0, 0, 0, 0}},
        {"class", FwDescribe(FwClass<Functor>{}), {0, 0, 0, 0, 0, 0, 0}},
        {"not callable", FwDescribe(42), {0, 0, 0, 0, 0, 0, 0}},
    };
    const K kinds[] = {K::eDontCare,   K::eSetupXtbl,  K::eTearDownXtbl, K::eRunXtbl,
                       K::eProcExtMsg, K::eProcIntMsg, K::eXProcessTgt};
    vlogapi::ReportCapture cap;
    for (const auto& r : rows) {
        for (std::size_t k = 0; k < 7; ++k) {
            // The trace names row and kind, since the same EXPECT line runs for every pair in the
            // table.
            SCOPED_TRACE(std::string(r.name) + " / " + std::string(compactName(kinds[k])));
            // The last argument switches reporting off, which lets the refused pairs run without
            // an entry in the capture.
            EXPECT_EQ(CallableSignature::CheckSignature(kinds[k], r.desc, false), r.match[k]);
        }
    }
    EXPECT_EQ(cap.Count(), 0u);
    // The matchers are the general check of their kind.
    EXPECT_TRUE(CallableSignature::IsSignatureMatchingProcessExternalMessageCallback(FwBind(t, &Task::OnMsg), false));
    EXPECT_FALSE(CallableSignature::IsSignatureMatchingTearDownExecutableCallback(FwBind(t, &Task::TearInt), false));
    // Three required ints pass because this kind puts no limit on parameters; the same function
    // would fail as a message callback.
    EXPECT_TRUE(CallableSignature::IsSignatureMatchingXProcessTargetCallback(&FreeThree, false));
}

// Lambdas and std::function are functions for the kind checks; their
// parameters are those of their call operator.
TEST(CallableSignature, LambdasAgainstKinds) {
    std::string tag = "x";
    auto none = [] {};
    auto msg = [](MsgP) {};
    auto msgOpt = [&tag](MsgP, std::optional<int>) { (void)tag; };
    // A mutable lambda has a non-const call operator, so this row covers a different member
    // function type than the other lambdas do.
    auto intOnly = [tag](int) mutable { tag.clear(); };
    // Since C++17 noexcept is part of the function type, so the parameters must be readable from
    // that form too.
    auto three = [](int, int, int) noexcept {};
    // Its call operator is a template, which leaves no single parameter list to read. It is
    // therefore refused for all seven kinds, DontCare included.
    auto generic = [](auto) {};
    // Columns: DontCare, Setup, TearDown, Run, ProcExt, ProcInt, XProcessTgt.
    struct Row {
        const char* name;
        FwCallableDesc desc;
        std::array<bool, 7> match;
    };
    const std::vector<Row> rows = {
        {"no parameter", FwDescribe(none), {1, 1, 1, 1, 0, 0, 1}},
        {"message", FwDescribe(msg), {1, 1, 0, 1, 1, 1, 1}},
        {"capturing, message and optional", FwDescribe(msgOpt), {1, 1, 0, 1, 1, 1, 1}},
        {"mutable, int only", FwDescribe(intOnly), {1, 1, 0, 1, 1, 1, 1}},
        {"noexcept, three ints", FwDescribe(three), {1, 1, 0, 1, 0, 0, 1}},
        {"std::function, message", FwDescribe(std::function<void(MsgP)>(msg)), {1, 1, 0, 1, 1, 1, 1}},
        {"wrapped lambda", FwDescribe(FwInvocable(msg)), {1, 1, 0, 1, 1, 1, 1}},
        {"wrapped std::function", FwDescribe(FwInvocable(std::function<void()>(none))), {1, 1, 1, 1, 0, 0, 1}},
        {"generic lambda", FwDescribe(generic), {0, 0, 0, 0, 0, 0, 0}},
    };
    const K kinds[] = {K::eDontCare,   K::eSetupXtbl,  K::eTearDownXtbl, K::eRunXtbl,
                       K::eProcExtMsg, K::eProcIntMsg, K::eXProcessTgt};
    vlogapi::ReportCapture cap;
    for (const auto& r : rows) {
        for (std::size_t k = 0; k < 7; ++k) {
            SCOPED_TRACE(std::string(r.name) + " / " + std::string(compactName(kinds[k])));
            EXPECT_EQ(CallableSignature::CheckSignature(kinds[k], r.desc, false), r.match[k]);
        }
    }
    // The same capture is read again further down, so it has to be empty here for the two later
    // records to be the only ones.
    EXPECT_EQ(cap.Count(), 0u);
    EXPECT_TRUE(CallableSignature::IsFunction(FwDescribe(msg)));
    EXPECT_FALSE(CallableSignature::IsInstanceMethod(FwDescribe(msg)));
    // One argument is enough for msgOpt because its second parameter is optional.
    EXPECT_TRUE(CallableSignature::CheckSignatureParamsCount(msgOpt, 1, false));
    // Even without a minimum (-1) the generic lambda is refused, unlike the class in the count
    // table below.
    EXPECT_FALSE(CallableSignature::CheckSignatureParamsCount(generic, -1, false));

    // A refused lambda is named in the report; a generic one shows its auto parameter.
    EXPECT_FALSE(CallableSignature::IsSignatureMatchingTearDownExecutableCallback(three));
    EXPECT_FALSE(CallableSignature::IsSignatureMatchingRunExecutableCallback(generic));
    const auto recs = cap.Records();
    ASSERT_EQ(recs.size(), 2u);
    // Both messages are dereferenced next, so a missing one has to end the test here.
    ASSERT_TRUE(recs[0].msg.has_value() && recs[1].msg.has_value());
    // The search stops at "#", which leaves the number that follows it free to change.
    EXPECT_NE(recs[0].msg->find("{lambda(int, int, int)#"), std::string::npos) << *recs[0].msg;
    EXPECT_NE(recs[1].msg->find("{lambda(auto:"), std::string::npos) << *recs[1].msg;
}

TEST(CallableSignature, MismatchesAreReportedAsUserErrors) {
    auto t = std::make_shared<Task>();
    // The expected wording is fetched from the text database by ID, so rewording an entry does not
    // break the test.
    auto txt = [](EFwTxtID id_) { return FwTxtDbEngine::GetText(id_); };
    struct Row {
        const char* name;
        FwCallableDesc desc;
        std::string expectedPart;
    };
    // A bound method and a function with too few parameters get different texts; a functor is
    // refused for what it is, so its own description must appear in the message.
    const std::vector<Row> rows = {
        {"bound method", FwDescribe(FwBind(t, &Task::NoArgs)), txt(EFwTxtID::eLogMsg_CallableSignature_TID_007)},
        {"function", FwDescribe(&FreeNone), txt(EFwTxtID::eLogMsg_CallableSignature_TID_008)},
        {"functor", FwDescribe(Functor{}), FwDescribe(Functor{}).text},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // A new capture per row keeps the count at one report for each refusal.
        vlogapi::ReportCapture cap;
        // Without the second argument the matcher reports the mismatch.
        EXPECT_FALSE(CallableSignature::IsSignatureMatchingProcessExternalMessageCallback(r.desc));
        // Must hold before front() is used, which is undefined on an empty list.
        ASSERT_EQ(cap.Count("LogErrorEC"), 1u);
        const auto rec = cap.Records().front();
        EXPECT_EQ(rec.errCode, EFwErrorCode::UE_00034);
        ASSERT_TRUE(rec.msg.has_value());
        EXPECT_NE(rec.msg->find(r.expectedPart), std::string::npos) << *rec.msg;
    }
}

TEST(CallableSignature, ParameterCounts) {
    struct Row {
        const char* name;
        FwCallableDesc desc;
        // The number of arguments the callable must accept; -1 sets no minimum.
        std::int64_t min;
        bool bIgnoreTail;
        bool expected;
    };
    // With 2 wanted, one parameter is too few and three required ones are too many, unless the
    // tail is ignored. A trailing optional does no harm. With -1 a class or any function passes,
    // but the value 7 still fails because it is not callable.
    const std::vector<Row> rows = {
        {"two of two", FwDescribe(&FreeTwo), 2, false, true},
        {"one of two", FwDescribe(&FreeOne), 2, false, false},
        {"three of two", FwDescribe(&FreeThree), 2, false, false},
        {"three of two, tail ignored", FwDescribe(&FreeThree), 2, true, true},
        {"two plus optional", FwDescribe(&FreeTwoOpt), 2, false, true},
        {"callable object", FwDescribe(Functor{}), 1, false, true},
        {"class", FwDescribe(FwClass<Functor>{}), -1, false, true},
        {"no minimum", FwDescribe(&FreeThree), -1, false, true},
        {"not callable, no minimum", FwDescribe(7), -1, false, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        vlogapi::ReportCapture cap;
        EXPECT_EQ(CallableSignature::CheckSignatureParamsCount(r.desc, r.min, r.bIgnoreTail), r.expected);
        // Has to be checked before the next call, which adds a report to the same capture when the
        // row is refused.
        EXPECT_EQ(cap.Count(), 0u);
        EXPECT_EQ(CallableSignature::CheckSignatureParamsCount(r.desc, r.min, r.bIgnoreTail, true), r.expected);
        EXPECT_EQ(cap.Count("LogErrorEC"), r.expected ? 0u : 1u);
    }
}

TEST(CallableSignature, ModelQueries) {
    auto t = std::make_shared<Task>();
    EXPECT_TRUE(CallableSignature::IsCallback(&FreeNone));
    EXPECT_TRUE(CallableSignature::IsCallback(FwBind(t, &Task::OnMsg)));
    // By default only functions and bound methods count as callbacks. Passing false widens this to
    // callable objects and classes, but not to a plain number.
    EXPECT_FALSE(CallableSignature::IsCallback(Functor{}));
    EXPECT_TRUE(CallableSignature::IsCallback(Functor{}, false));
    EXPECT_TRUE(CallableSignature::IsCallback(FwClass<Functor>{}, false));
    EXPECT_FALSE(CallableSignature::IsCallback(5, false));
    EXPECT_FALSE(CallableSignature::IsFunction(FwDescribe(FwBind(t, &Task::OnMsg))));
    EXPECT_FALSE(CallableSignature::IsInstanceMethod(FwDescribe(&FreeNone)));

    auto sig = CallableSignature::CreateInstance_(K::eRunXtbl, FwDescribe(FwBind(t, &Task::OnMsg)));
    ASSERT_TRUE(sig.has_value());
    EXPECT_EQ(sig->parameters().size(), 1u);
    EXPECT_EQ(sig->callableID(), K::eRunXtbl);
    EXPECT_TRUE(sig->GetParameter_(0).has_value());
    // An index past the end or below zero gives an empty result instead of an error.
    EXPECT_FALSE(sig->GetParameter_(1).has_value());
    EXPECT_FALSE(sig->GetParameter_(-1).has_value());
    ASSERT_TRUE(sig->ToString().has_value());
    EXPECT_NE(sig->ToString()->find("RunXtbl"), std::string::npos);
    EXPECT_FALSE(CallableSignature::CreateInstance_(K::eRunXtbl, FwDescribe(3), false).has_value());
    // A default-constructed signature is empty: it has neither text nor parameters.
    EXPECT_FALSE(CallableSignature().ToString().has_value());
    EXPECT_FALSE(CallableSignature().GetParameter_(0).has_value());
}

}  // namespace
}  // namespace trte
