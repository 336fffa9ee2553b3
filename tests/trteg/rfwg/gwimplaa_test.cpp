#include "trteg/rfwg/gwimplaa.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "support/testsupport.hpp"
#include "tavrinrte/api/cdefs.hpp"
#include "trte/rfw/fwssys/assys/ifs/iffwgateconn.hpp"
#include "trte/rfw/fwssys/fwcore/base/gentimeout.hpp"

namespace trte {
namespace {

using E = EApiFuncID;
namespace api = tavrinrte::api;

ApiRequest Req(E id_, ApiArgList pos_ = {}, ApiKwArgs kw_ = {}) {
    ApiRequest r;
    r.funcID = id_;
    r.posArgs = std::move(pos_);
    r.kwArgs = std::move(kw_);
    return r;
}

using Msg = std::optional<std::string>;
using EC = std::optional<std::int64_t>;

// Each second-group operation of the run time, called with arguments that
// fit it, carries the request out (no framework runs: the answers are the
// refusals and neutral values of the operations themselves).
TEST(GImpDpyTest, SecondSetOperationsTakeTheirArguments) {
    static const std::runtime_error xcp("boom");
    struct Case {
        E id;
        ApiArgList pos;
        ApiKwArgs kw;
    };
    const Case cases[] = {
        {E::eStopTavFW, {}, {}},
        {E::eJoinTavFW, {}, {}},
        {E::eJoinTasks, {std::optional<std::vector<XTaskUID>>(std::vector<XTaskUID>{std::int64_t{501001}})}, {}},
        {E::eJoinProcesses, {}, {{"timeout_", Timeout::CreateTimeoutMS(10)}}},
        {E::eTerminateProcesses, {}, {}},
        {E::eIsFwAvailable, {}, {}},
        {E::eIsLcFailureFree, {}, {}},
        {E::eIsTaskRunning, {XTaskUID{std::int64_t{501001}}}, {}},
        {E::eIsFTPythonVersion, {}, {}},
        {E::eGetLcFailure, {}, {}},
        {E::eGetTavrinFeVersion, {}, {}},
        {E::eGetTavrinRteVersion, {true}, {}},
        {E::eGetPythonVersion, {}, {}},
        {E::eGetPlatform, {}, {}},
        {E::eGetAvailableCpuCoresCount, {}, {}},
        {E::eIsCurTaskErrorFree, {}, {}},
        {E::eIsCurTaskFatalErrorFree, {}, {}},
        {E::eGetCurTaskError, {}, {}},
        {E::eClearCurTaskError, {}, {}},
        {E::eSetCurTaskError, {Msg("m")}, {}},
        {E::eSetCurTaskErrorEC, {Msg("m"), EC(3)}, {}},
        {E::eSetCurTaskFatalError, {}, {{"msg_", Msg("m")}}},
        {E::eSetCurTaskFatalErrorEC, {Msg("m")}, {{"errCode_", std::int64_t{3}}}},
        {E::eLogTrace, {Msg("t")}, {}},
        {E::eLogDebug, {Msg("d")}, {}},
        {E::eLogInfo, {Msg("i")}, {}},
        {E::eLogWarning, {std::string("w")}, {}},
        {E::eLogError, {Msg("e")}, {}},
        {E::eLogErrorEC, {Msg("e")}, {}},
        {E::eLogXcp, {Msg("x"), static_cast<const std::exception*>(&xcp)}, {}},
        {E::eLogXcpEC, {Msg("x"), static_cast<const std::exception*>(&xcp), EC(4)}, {}},
        {E::eIsCurrentStartMethod, {api::EProcessStartMethodID::Fork}, {}},
        {E::eGetSystemDefaultStartMethodID, {}, {}},
        {E::eIsValidStartMethodName, {std::optional<std::string>("fork")}, {}},
        {E::eGetDefinedStartMethdsNameList, {}, {}},
        {E::eGetCurrentStartMethodID, {}, {}},
        {E::eGetCurrentStartMethodName, {}, {}},
        {E::eMapStartMethodToID, {}, {}},
        {E::eCurrentProcessStartMethodAsString, {}, {}},
        {E::eGetCTask, {1, 2}, {{"ignored", 3}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(apifid::funcName(c.id)));
        vlogapi::ReportCapture cap;
        auto r = HMAIF(Req(c.id, c.pos, c.kw));
        EXPECT_FALSE(r.bFailed) << r.text;
        EXPECT_FALSE(cap.Has(EFwErrorCode::UE_00273));
    }
    EXPECT_TRUE(GImpDpy::_Binder().isSecondSetBound());
    // Typed answers reach the caller as they are.
    EXPECT_TRUE(std::any_cast<bool>(HMAIF(Req(E::eIsCurTaskErrorFree)).value));
    EXPECT_EQ(std::any_cast<std::string>(HMAIF(Req(E::eGetTavrinRteVersion)).value), "v1.0");
    std::vector<std::any> lst{1};
    auto jr = Req(E::eJoinTasks);
    jr.lstUnjoined = &lst;
    EXPECT_EQ(std::any_cast<std::int64_t>(HMAIF(std::move(jr)).value), 0);
    EXPECT_TRUE(lst.empty());
}

// Send and broadcast reach the message manager, which refuses them without
// a framework: 0 sent, reported by the manager, not a gateway failure.
TEST(GImpDpyTest, SendAndBroadcastReachTheMessageManager) {
    for (E id : {E::eSendMessage, E::eBroadcastMessage}) {
        SCOPED_TRACE(std::string(apifid::funcName(id)));
        vlogapi::ReportCapture cap;
        ApiArgList pos{std::int64_t{501001}};
        if (id == E::eSendMessage) pos.push_back(std::int64_t{5});
        auto r = HMAIF(Req(id, std::move(pos)));
        EXPECT_FALSE(r.bFailed) << r.text;
        EXPECT_EQ(std::any_cast<std::int64_t>(r.value), 0);
        EXPECT_FALSE(cap.Has(EFwErrorCode::UE_00273));
    }
    // A wrong count is the manager's argument error: logged once, failed.
    vlogapi::ReportCapture cap;
    ApiArgList many(6, std::any{std::int64_t{1}});
    auto r = HMAIF(Req(E::eSendMessage, std::move(many)));
    EXPECT_TRUE(r.bFailed);
    EXPECT_TRUE(cap.Has(EFwErrorCode::UE_00273));
}

TEST(GImpDpyTest, MismatchedArgumentIsLoggedOnceAndFails) {
    vlogapi::ReportCapture cap;
    auto r = HMAIF(Req(E::eIsCurrentStartMethod, {std::string("fork")}));
    EXPECT_TRUE(r.bFailed);
    EXPECT_NE(r.text.find("smID_"), std::string::npos) << r.text;
    EXPECT_EQ(testsupport::Codes(cap), std::vector<EFwErrorCode>{EFwErrorCode::UE_00273});
}

// A first-group request before the finalize command binds the first set
// itself; its failure log is written.
TEST(GImpDpyTest, FirstGroupBeforeFinalizeBindsItsSet) {
    ASSERT_FALSE(GImpDpy::_Binder().isFirstSetBound());
    vlogapi::ReportCapture cap;
    auto r = HMAIF(Req(E::eGetDefaultRunPhaseFrequencyMS));
    EXPECT_TRUE(GImpDpy::_Binder().isFirstSetBound());
    EXPECT_EQ(std::any_cast<std::int64_t>(r.value), 100);
    EXPECT_EQ(std::any_cast<std::int64_t>(HMAIF(Req(E::eGetDefaultRunPhaseMaxProcessingTimeMS)).value), 50);
    // The operation takes no argument.
    EXPECT_TRUE(HMAIF(Req(E::eGetDefaultRunPhaseFrequencyMS, {1})).bFailed);
    EXPECT_EQ(testsupport::Codes(cap), std::vector<EFwErrorCode>{EFwErrorCode::UE_00273});
    EXPECT_FALSE(GImpDpy::_Binder().isSecondSetBound());
}

}  // namespace
}  // namespace trte
