#include "trteg/rfwg/gwimplaa.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "support/testsupport.hpp"
#include "tavrinrte/api/cdefs.hpp"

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
    auto r = HMAIF(Req(E::eIsCurTaskErrorFree));
    EXPECT_TRUE(std::any_cast<bool>(r.value));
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
    (void)HMAIF(Req(E::eGetDefaultRunPhaseFrequencyMS));
    EXPECT_TRUE(GImpDpy::_Binder().isFirstSetBound());
    EXPECT_FALSE(GImpDpy::_Binder().isSecondSetBound());
}

}  // namespace
}  // namespace trte
