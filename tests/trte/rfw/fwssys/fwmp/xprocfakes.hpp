#pragma once

// Test doubles of the connection's partners: a process agent that owns its
// connection and polls it as the real agent does, a process manager that
// accepts or refuses registrations, and a life-cycle delegate whose mode the
// test sets. Plus the environment the connection needs (master guide,
// injected process manager).

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "trte/rfw/fwssys/fwcore/ipc/tsk/tasktools.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcdefs.hpp"
#include "trte/rfw/fwssys/fwmp/xprocconn.hpp"
#include "trte/rfw/fwssys/fwmp/xproctestutil.hpp"

namespace trte {

struct XProcConnKeyTestIssuer {
    static XProcConnAccessKey Key() { return XProcConnAccessKey{}; }
};

namespace xproctest {

struct FakeDelegate : ILcDelegate {
    FakeDelegate(CtorKey key_, std::optional<std::int64_t> ppass_) : ILcDelegate(key_, ppass_) {}
    std::atomic<bool> normal{true};
    std::optional<bool> _PxyIsLcDelegateModeNormal() const override { return normal.load(); }
    std::optional<bool> _PxyIsLcDelegateModeShutdown() const override { return false; }
    std::optional<ELcOperationModeID> _PxyGetLcDelegateOperationMode() const override {
        return ELcOperationModeID::eLcNormal;
    }
};

struct FakePM : ISvcProcMngr {
    std::shared_ptr<FakeDelegate> dg = ProtAbsSlotsObject::Create<FakeDelegate>(0);
    std::atomic<bool> accept{true};
    std::atomic<int> adds{0};
    bool _AddProcess(const std::shared_ptr<IXProcConn>& c_, std::int64_t puid_) override {
        ++adds;
        if (!accept.load() || puid_ >= 0) return false;
        auto c = std::dynamic_pointer_cast<XProcConn>(c_);
        if (!c || !c->_xprocessAgent()) return false;
        c->_PcSetLcDelegate(dg);
        c->_ConfirmPUID();
        return true;
    }
};

// Owns its connection while attached; each state query polls it (without the
// agent's lock, as the connection requires); the end report drops the
// connection.
struct FakeAgent : IXProcessAgent, std::enable_shared_from_this<FakeAgent> {
    mutable std::recursive_mutex m;
    std::shared_ptr<XProcConn> conn;
    mutable std::optional<EPState> last;
    std::optional<EPState> tst;
    std::optional<std::int64_t> xc;
    XProcExitData sd{Value()};
    std::atomic<int> reports{0};

    void Refresh_() const {
        std::shared_ptr<XProcConn> c;
        {
            std::lock_guard lk(m);
            if (!conn || tst) return;
            c = conn;
        }
        const auto st = c->_GetPState();
        std::lock_guard lk(m);
        if (!tst) last = st;
    }
    bool _isAttachedToFW() const override {
        std::lock_guard lk(m);
        return conn != nullptr;
    }
    bool _isStarted() const override {
        Refresh_();
        std::lock_guard lk(m);
        return tst || (last && isPStarted(*last));
    }
    bool _isTerminated() const override {
        Refresh_();
        std::lock_guard lk(m);
        return tst.has_value();
    }
    void _OnPTerminated(EPState tst_, std::optional<std::int64_t> xc_, const XProcExitData& sd_) override {
        std::lock_guard lk(m);
        ++reports;
        tst = tst_;
        xc = xc_;
        sd = sd_;
        conn.reset();
    }
    std::shared_ptr<XProcConn> Conn() {
        std::lock_guard lk(m);
        return conn;
    }
};

inline std::shared_ptr<FakeAgent> MakeAgent(const XProcTarget& t_, std::optional<std::string> alias_ = std::nullopt,
                                           std::optional<std::string> pname_ = std::nullopt,
                                           std::optional<std::int64_t> maxSD_ = std::nullopt) {
    auto a = std::make_shared<FakeAgent>();
    auto c = XProcConn::Create(a, t_, std::move(alias_), std::move(pname_), maxSD_);
    std::lock_guard lk(a->m);
    a->conn = std::move(c);
    return a;
}

// Polls through the agent until it reports an end (each poll of a live child
// is one non-blocking check); false past the bound.
inline bool AwaitEnd(FakeAgent& a_, std::chrono::seconds bound_ = std::chrono::seconds(30)) {
    const auto end = std::chrono::steady_clock::now() + bound_;
    while (!a_._isTerminated()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Master guide and an injected process manager; afterwards no child and no
// block of this process is left.
class ConnEnv : public ::testing::Test {
protected:
    static constexpr bool kTracking = true;
    void SetUpEnv(bool bTracking_) {
        if (PxsTokenGuide::_mstr() && PxsTokenGuide::_mstr()->_isTrackingProcessXcp() != bTracking_) {
            GTEST_SKIP() << "needs a process of its own";
        }
        ASSERT_TRUE(FwPxsTokenMgr::_DepInjection(EDepInjCmd::eInject, !bTracking_));
        if (!XProcConn::_IsAvailable()) {
            ASSERT_TRUE(XProcConn::_ClsDepInjection(EDepInjCmd::eInject, XProcConnKeyTestIssuer::Key(), pm));
        }
    }
    void SetUp() override { SetUpEnv(kTracking); }
    void TearDown() override {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (HostProcess::_ReapDropped() != 0 && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        EXPECT_TRUE(Children().empty());
        EXPECT_TRUE(OwnBlocks().empty());
    }
    static inline std::shared_ptr<FakePM> pm = std::make_shared<FakePM>();
};

}  // namespace xproctest
}  // namespace trte
