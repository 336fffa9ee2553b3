#pragma once

// What the dispatcher's tests share: a scripted receiver, the dispatcher with
// its running and cease states set by the test, and the fixture that injects
// the services and makes both.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/msgtestsupport.hpp"
#include "support/rtecfgtestsupport.hpp"
#include "trte/rfw/fwssys/assys/fwsubsysshare.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/fws/svcdisp.hpp"
#include "trte/rfw/fwssys/fwcore/logging/vlogapi.hpp"
#include "trte/rfw/fwssys/fwmsg/disp/dispatchfilter.hpp"
#include "trte/rfw/fwssys/fwmsg/msg/fwmesg.hpp"
#include "trte/rfw/fwssys/fwmsg/msg/msgpayload.hpp"

namespace trte::svcdisptest {

using namespace std::chrono_literals;
using testsupport::MsgEnvGuard;
using vlogapi::ReportCapture;
using E = EFwErrorCode;
using P = EMessagePeer;
using X = EExecutionCmdID;
using RetryMap = SvcDispatcher::DeliveryRetryMap;
using Item = SvcDispatcher::DispBackLogItem;
using Dict = RetryMap::Dict;

// Reports whose text holds part_.
inline std::size_t ReportsWith(const ReportCapture& cap_, const std::string& part_) {
    std::size_t n = 0;
    for (const auto& r : cap_.Records()) n += r.msg && r.msg->find(part_) != std::string::npos;
    return n;
}

inline std::string UidPart(const std::shared_ptr<IFwMesg>& m_) {
    return "(unique ID " + std::to_string(m_->uniqueID().value_or(-1)) + ")";
}

inline std::shared_ptr<MsgPayload> Payload(Value v_, bool bSkipSerDes_ = false) {
    return std::make_shared<MsgPayload>(std::make_shared<Value>(std::move(v_)), true, bSkipSerDes_);
}

using testsupport::TestRteConfig;

// A receiver: answers the pushes from a script (OK once the script is used
// up), tells whether its queue has room as the test sets it, and records
// what it was handed.
struct Agent : IDispAgent {
    explicit Agent(std::int64_t tid_, bool bFw_ = false) : tid(tid_), bFw(bFw_) {}
    std::int64_t tid;
    bool bFw;
    std::atomic<bool> operating{true};
    std::atomic<bool> taskGone{false};  // its task let go of: no task ID any more
    std::deque<X> script;
    struct Push {
        std::shared_ptr<IFwMesg> msg;
        MsgDump dump;
        PushMessageArgs args;
    };
    std::vector<Push> pushes;
    std::vector<std::int64_t> uids;  // unique numbers of what was taken
    std::function<void()> onPush;
    std::atomic<std::uint64_t> handled{0};
    std::atomic<bool> room{true};  // whether its queue has room
    std::atomic<std::int64_t> backLogged{0};  // as the dispatcher told it last
    mutable std::mutex m;

    void _SetBackLogged(std::int64_t n_) override { backLogged = n_; }

    std::uint64_t _handledCount() const override { return handled; }
    bool _isOperating() const override { return operating; }
    bool _hasQueueRoom() const override { return room; }
    bool _isFwAgent() const override { return bFw; }
    bool _isXTaskAgent() const override { return !bFw; }
    std::optional<std::int64_t> _agentTaskID() const override {
        return taskGone ? std::nullopt : std::optional<std::int64_t>(tid);
    }
    std::optional<std::string> _agentTaskName() const override { return "Rx" + std::to_string(tid); }
    EExecutionCmdID _PushMessage(const std::shared_ptr<IFwMesg>& msg_, const MsgDump& msgDump_,
                                 const PushMessageArgs& args_) override {
        std::lock_guard lk(m);
        if (onPush) onPush();
        X r = X::OK();
        if (!script.empty()) {
            r = script.front();
            script.pop_front();
        }
        pushes.push_back({msg_, msgDump_, args_});
        if (!r.isAbort() && !r.isNOK()) uids.push_back(msg_->uniqueID().value_or(0));
        return r;
    }
    std::size_t NumPushes() const {
        std::lock_guard lk(m);
        return pushes.size();
    }
};

// The dispatcher with its running and cease states set by the test.
class TestDisp : public SvcDispatcher {
public:
    explicit TestDisp(CtorKey_ key_) : SvcDispatcher(key_) {}
    std::atomic<bool> running{true}, cease{false};
    bool _isRunning() const override { return running; }
    bool _isInLcCeaseMode() const override { return cease; }
    // Whether the task takes a user error, asked once per check; true when unset.
    std::function<bool()> takes;
    bool _TakesUserErrors() override { return takes ? takes() : true; }
    static std::shared_ptr<TestDisp> Make() { return _CreateSvc<TestDisp>(); }
};

class SvcDispTest : public ::testing::Test {
public:
    void SetUp() override {
        fwsubsysshare::SetRteConfigSource([c = cfg] { return c; });
        FwSubsysShare::_DepInjection(EDepInjCmd::eDeInject);
        FwSubsysShare::_DepInjection(EDepInjCmd::eInject);
        AbsFwService::_ClsDepInjection(EDepInjCmd::eDeInject);
        AbsFwService::_ClsDepInjection(EDepInjCmd::eInject, std::nullopt,
                                       std::vector<EFwsID>{EFwsID::eSvcMain, EFwsID::eSvcDisp});
    }
    void TearDown() override {
        if (d) d->CleanUp();
        d.reset();
        AbsFwService::_ClsDepInjection(EDepInjCmd::eDeInject);
        fwsubsysshare::SetRteConfigSource({});
    }
    void MakeDisp() {
        d = TestDisp::Make();
        ASSERT_NE(d, nullptr);
    }
    std::shared_ptr<Agent> AddAgent(std::int64_t tid_, bool bFw_ = false) {
        auto a = std::make_shared<Agent>(tid_, bFw_);
        auto f = DispatchFilter::_CreateDefaultDispatchFilter({.receiverID_ = tid_});
        EXPECT_TRUE(d->_RegisterAgentDispatchFilter(f, a));
        agents.push_back(a);
        return a;
    }
    std::shared_ptr<FwMesg> Msg(MsgID rcv_ = 1006) {
        auto m = FwMesg::CreateMessage(P::ePDontCare, rcv_);
        EXPECT_NE(m, nullptr);
        return m;
    }

    MsgEnvGuard env;
    std::shared_ptr<TestRteConfig> cfg = std::make_shared<TestRteConfig>(testsupport::RteFlags{.bFrozen = true});
    std::shared_ptr<TestDisp> d;
    std::vector<std::shared_ptr<Agent>> agents;
};

}  // namespace trte::svcdisptest
