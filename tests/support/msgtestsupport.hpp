#pragma once

// Test doubles for the message modules: a task manager that answers task
// identities from a table, a guard that installs it (with the two messaging
// switches) as the environment of the header's construction rules, and a
// message whose header answers what the test sets. The task manager's calls
// may come from several threads at once; the message is set before it is
// handed on. A race of readers against a message's clean-up.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "trte/rfw/fwssys/assys/ifs/iftaskmngrimpl.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskidentity.hpp"
#include "trte/rfw/fwssys/fwmsg/msg/fwmesghdr.hpp"
#include "trte/rfw/fwssys/fwmsg/msg/iffwmesg.hpp"
#include "trte/rfw/fwssys/fwmsg/msg/msgdefs.hpp"
#include "support/testsupport.hpp"

namespace trte::testsupport {

struct FakeTaskMngr : ITMgrImpl {
    std::shared_ptr<TaskIdentity> cur;
    std::map<std::int64_t, std::shared_ptr<TaskIdentity>> byID;
    std::mutex lookupsMutex;
    std::vector<std::int64_t> lookups;  // read once the calls have ended
    std::atomic<int> nCurCalls{0};

    static std::shared_ptr<TaskIdentity> Identity(std::int64_t id_, bool bXQ_, bool bIQ_) {
        return std::make_shared<TaskIdentity>(TaskIdentityArgs{.taskName_ = "T" + std::to_string(id_),
                                                               .taskID_ = id_,
                                                               .taskType_ = ETaskType::eCoreTask,
                                                               .bXQ_ = bXQ_,
                                                               .bIQ_ = bIQ_});
    }

    // Current task 1005 with both queues; 1006 with an external queue; 1007
    // without queues; the root peer is task 1010 (external queue), the timer
    // manager peer task 1011 (no queue).
    FakeTaskMngr() {
        byID[1005] = Identity(1005, true, true);
        byID[1006] = Identity(1006, true, false);
        byID[1007] = Identity(1007, false, false);
        byID[-504] = Identity(1010, true, false);
        byID[-505] = Identity(1011, false, false);
        cur = byID[1005];
    }
    ~FakeTaskMngr() override {
        for (auto& [id, ti] : byID) ti->CleanUp();
    }

    std::shared_ptr<TaskIdentity> _GetCurTaskIdentity() override {
        ++nCurCalls;
        return cur;
    }
    std::shared_ptr<TaskIdentity> _GetTaskIdentity(std::int64_t taskID_, bool /*bDoWarn_*/) override {
        {
            const std::lock_guard<std::mutex> lock(lookupsMutex);
            lookups.push_back(taskID_);
        }
        const auto it = byID.find(taskID_);
        return it == byID.end() ? nullptr : it->second;
    }
};

// Installs a FakeTaskMngr and the switches for its lifetime.
struct MsgEnvGuard {
    std::shared_ptr<FakeTaskMngr> tm = std::make_shared<FakeTaskMngr>();
    bool bTaskMngr = true;
    bool bAnonymous = false;
    bool bSenderExtMandatory = false;

    MsgEnvGuard() {
        fwmesghdr::SetEnv(std::make_shared<const MsgHeaderEnv>(MsgHeaderEnv{
            .taskMngr = [this]() -> std::shared_ptr<ITMgrImpl> { return bTaskMngr ? tm : nullptr; },
            .isAnonymousAddressingEnabled = [this] { return bAnonymous; },
            .isSenderExternalQueueSupportMandatory = [this] { return bSenderExtMandatory; },
        }));
    }
    ~MsgEnvGuard() { fwmesghdr::SetEnv(nullptr); }
    MsgEnvGuard(const MsgEnvGuard&) = delete;
    MsgEnvGuard& operator=(const MsgEnvGuard&) = delete;
};

// A valid header with the type, channel and internal flag the test sets.
struct FakeMsgHeader : IFwMesgHeader {
    std::optional<MsgID> ty, ch;
    bool bInternal = false;
    bool isValid() const override { return true; }
    bool isInternalMsg() const override { return bInternal; }
    std::optional<MsgID> typeID() const override { return ty; }
    std::optional<MsgID> channelID() const override { return ch; }
};
struct FakeFwMesg : IFwMesg {
    std::shared_ptr<FakeMsgHeader> h = std::make_shared<FakeMsgHeader>();
    bool isValid() const override { return true; }
    std::shared_ptr<IFwMesgHeader> header() const override { return h; }
};
[[nodiscard]] inline std::shared_ptr<FakeFwMesg> MsgOn(EMessageType ty_, EMessageChannel ch_, bool bInternal_ = false) {
    auto m = std::make_shared<FakeFwMesg>();
    m->h->ty = MsgID(ty_);
    m->h->ch = MsgID(ch_);
    m->h->bInternal = bInternal_;
    return m;
}

// Four readers run read_ while msg_ stays valid, then after_, while this
// thread cleans msg_ up once they all run; within 20 s.
template <class Msg>
void RaceReadersWithCleanUp(const std::shared_ptr<Msg>& msg_, const std::function<void()>& read_,
                            const std::function<void()>& after_ = {}) {
    constexpr int kReaders = 4;
    RunWithTimeLimit(std::chrono::seconds(20), [&] {
        std::atomic<int> started{0};
        std::vector<std::thread> readers;
        for (int i = 0; i < kReaders; ++i) {
            readers.emplace_back([&] {
                ++started;
                while (msg_->isValid()) read_();
                if (after_) after_();
            });
        }
        while (started.load() < kReaders) std::this_thread::yield();
        msg_->CleanUp();
        for (auto& t : readers) t.join();
    });
}

// The one-read snapshot of a header answers as its single queries do.
inline void ExpectSnapshotAsQueries(const IFwMesgHeader& h_) {
    const auto v = h_._Snapshot();
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(v->t, h_.typeID());
    EXPECT_EQ(v->ch, h_.channelID());
    EXPECT_EQ(v->c, h_.clusterID());
    EXPECT_EQ(v->l, h_.labelID());
    EXPECT_EQ(v->s, h_.senderID());
    EXPECT_EQ(v->r, h_.receiverID());
    EXPECT_EQ(v->bBc, h_.isBroadcastMsg());
    EXPECT_EQ(v->bGlobalBc, h_.isGlobalBroadcastMsg());
    EXPECT_EQ(v->bFwBc, h_.isFwBroadcastMsg());
    EXPECT_EQ(v->bXTaskBc, h_.isXTaskBroadcastMsg());
    EXPECT_EQ(v->bInternal, h_.isInternalMsg());
}

}  // namespace trte::testsupport
