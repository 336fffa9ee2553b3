/*
 * Tests the static send entries of XMsgMngrImpl from the argument check through message
 * construction to the hand-over, with fakes in place of the surrounding layers. A Fixture installs
 * function hooks for the run's state, the tasks, the switches and the hand-over; a test alters its
 * fields, calls an entry and compares the returned number, the captured reports and what the
 * hand-over saw. Hooks, cluster map and refusal memory are static, so a Fixture has to exist
 * before the call under test. Tests about repeated refusals also replace the clock, so that a
 * second passes when they say so.
 */
#include "trte/rfw/fwssys/fwmsg/apiimpl/xmsgmngrimpl.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "support/msgtestsupport.hpp"
#include "support/testsupport.hpp"
#include "trte/rfw/fwssys/fwmsg/apiimpl/xmessageimpl.hpp"
#include "trte/rfw/fwssys/fwmsg/apiimpl/xmsgrefusal.hpp"
#include "trte/rfw/fwssys/fwmsg/disp/msgclustermap.hpp"
#include "trte/rfw/fwssys/fwmsg/msg/fwmesg.hpp"
#include "trte/rfw/fwssys/fwmsg/msg/sendrefusal.hpp"
#include "trte/rfw/fwtdb/fwtxthelper.hpp"

namespace trte {
namespace {

using tavrinrte::api::IPayload;
using tavrinrte::api::IXPayload;
using testsupport::Codes;
using X = tavrinrte::api::EXmsgPredefinedID;
using EC = EFwErrorCode;
using M = XMsgMngrImpl;

// The values matter here: 5 is an ordinary label, 0 lies below the lowest user ID, and 501006 is
// the UID of the Fixture's receiver. The rows using them expect the same outcome as for the plain
// numbers.
enum class EAppIDs : std::int32_t { eFive = 5, eZero = 0, eTask6 = 501006 };

}  // namespace

template <>
struct FwEnumTraits<EAppIDs> {
    static constexpr EFwEnumKind kKind = EFwEnumKind::eIntEnum;
    static constexpr std::array kMembers = {TRTE_FWENUM_MEMBER(EAppIDs, eFive), TRTE_FWENUM_MEMBER(EAppIDs, eZero),
                                            TRTE_FWENUM_MEMBER(EAppIDs, eTask6)};
};

namespace {

// By default a task has an external queue and no internal one, which is what an ordinary send
// needs. Rows about missing queues flip these flags on the task's shared configuration.
struct Cfg : ITaskConfig {
    bool xq = true, iq = false;
    bool isExternalQueueEnabled() const override { return xq; }
    bool isInternalQueueEnabled() const override { return iq; }
};

// A task whose state is plain public fields, so a row can put it into a state directly. The flags
// do not influence one another: a row for an ended task has to clear running and set detached and
// ended itself.
struct Task : IXTask {
    std::optional<std::int64_t> uid;
    std::shared_ptr<Cfg> cfg = std::make_shared<Cfg>();
    bool detached = false, running = true, stopping = false, canceling = false, ended = false;
    // Made and not started yet, with its task name and the number drawn for it.
    std::optional<std::string> notStarted;
    std::optional<std::int64_t> drawn;
    std::shared_ptr<tavrinrte::api::ITaskError> err;
    explicit Task(std::optional<std::int64_t> u_) : uid(u_) {}
    // Starts from the base's facts and then replaces those about a start that has not happened.
    // For an ordinary task notStarted and drawn are empty, so bNotStarted is false and neither a
    // name nor a number is passed on.
    XTaskSendFacts sendFacts() const override {
        XTaskSendFacts f = IXTask::sendFacts();
        f.bNotStarted = notStarted.has_value();
        f.name = notStarted;
        f.drawnUID = drawn;
        return f;
    }
    std::optional<std::int64_t> taskUID() const override { return uid; }
    bool isDetachedFromFW() const override { return detached; }
    bool isRunning() const override { return running; }
    bool isStopping() const override { return stopping; }
    bool isCanceling() const override { return canceling; }
    bool isTerminated() const override { return ended; }
    std::shared_ptr<tavrinrte::api::ITaskError> currentError() const override { return err; }
    std::shared_ptr<ITaskConfig> taskConfig() const override { return cfg; }
};

struct Fixture;

// Carries the UID of the Fixture's receiver 501006, so a send to this object ends at the same task
// as a send to the number.
struct RcTask : tavrinrte::api::IRCTask {
    std::optional<std::int64_t> taskUID() const override { return 501006; }
};

// n decides whether the payload travels: with 0 the message goes out without it and a warning is
// reported. nDetached counts how often the container was taken back, which is how the release of a
// dictionary payload is observed.
struct XPld : IXPayload {
    bool valid = true;
    std::int64_t n = 1;
    int nDetached = 0;
    bool isValidPayload() const override { return valid; }
    std::int64_t numParameters() const override { return n; }
    std::shared_ptr<nlohmann::ordered_json> DetachContainer() override {
        ++nDetached;
        return nullptr;
    }
};

// Implements IPayload but not IXPayload, so it is judged by other checks than XPld. Setting custom
// asks for custom serialisation, which is refused with UE_00156 while eCustomPayloadSerDes is off.
struct CustomPld : IPayload {
    bool custom = false, valid = true;
    bool isValidPayload() const override { return valid; }
    bool isCustomMarshalingRequired() const override { return custom; }
};

// Reports itself as not fatal; its mere presence on the sender is enough to silence the request's
// own error reports.
struct TaskErr : tavrinrte::api::ITaskError {
    bool isFatalError() const override { return false; }
    std::optional<std::int64_t> uniqueID() const override { return 1; }
    std::optional<std::string> message() const override { return "e"; }
    std::optional<std::int64_t> errorCode() const override { return std::nullopt; }
    std::string ToString() const override { return "e"; }
};

// Turns a derived pointer into exactly shared_ptr<IXPayload>. That matters where the pointer is
// put into a std::any, because any_cast finds a value only under the type it was stored with.
std::shared_ptr<IXPayload> XP(std::shared_ptr<IXPayload> p_) { return p_; }

// Sender 501005 (external queue), receivers 501006 (external queue) and
// 501007 (no queue); the header's rules know the three.
struct Fixture {
    // Declared first and therefore destroyed last, so the header's environment outlives the tasks
    // and the message kept below.
    testsupport::MsgEnvGuard hdrEnv;
    // The task that the curXTask hook returns. It is also entered in tasks under 501005, so a
    // receiver given as that UID leads back to the sender.
    std::shared_ptr<Task> snd = std::make_shared<Task>(501005);
    std::map<std::int64_t, std::shared_ptr<Task>> tasks;
    std::shared_ptr<Task> mainTask;
    // A switch without an entry reads as off, because the hook uses operator[], which inserts
    // false for a missing key.
    std::map<ESSCF, bool> sw{{ESSCF::eAutoCreateCluster, true}};
    bool msgDisabled = false, connected = true, lcFree = true, shutDown = false;
    // The hand-over has three answers: true for accepted, false for refused and nullopt for a
    // sender that cannot send now.
    std::optional<bool> answer = true;
    std::string why;  // told by the hand-over as the layers below tell a refusal
    std::string handedHdr;  // the text of the handed message's header
    int nHandOvers = 0;
    std::shared_ptr<IXTask> handedSender;
    // Kept so that a test can look at the message after the entry has returned. By then it has
    // been cleaned up, so its receiver, header text and payload presence are copied out inside the
    // hook.
    std::shared_ptr<IFwMesg> handed;
    std::optional<MsgID> rcvSeen;
    bool bPayloadSeen = false;
    std::function<std::shared_ptr<IXPayload>(const Value&)> hmcp;
    std::shared_ptr<XPld> made;

    Fixture() {
        // Each case says its refusals afresh.
        xmsgrefusal::_ForgetForTests();
        // The two flags of Identity are the external and the internal queue, and they mirror the
        // Task objects below, where 501007 loses its external queue. A UID that is present in
        // tasks but absent here passes the request check and is refused by the header.
        for (std::int64_t id : {501005, 501006, 501007}) hdrEnv.tm->byID[id] = testsupport::FakeTaskMngr::Identity(id, id != 501007, false);
        hdrEnv.tm->cur = hdrEnv.tm->byID[501005];
        tasks[501005] = snd;
        tasks[501006] = std::make_shared<Task>(501006);
        tasks[501007] = std::make_shared<Task>(501007);
        tasks[501007]->cfg->xq = false;
        // Reports as many parameters as the dictionary has entries, so {a, b} gives 2 and counts
        // as taken over. A maker that answers 1 for the same dictionary leads to UE_00158.
        hmcp = [this](const Value& d_) {
            made = std::make_shared<XPld>();
            made->n = static_cast<std::int64_t>(d_.size());
            return made;
        };
        // The cluster map is static. Clearing it here and again in the destructor lets _Size count
        // just the clusters made while this Fixture is alive.
        MsgClusterMap::_DepInjection(EDepInjCmd::eDeInject);
        // The hooks capture this and read the fields when they are called, so a row may change a
        // field after construction, but the Fixture must stay where it was built. UIDs up to
        // 501010 count as given out in this run: 501008 is therefore a task that is gone, while
        // 501099 is an unknown UID.
        M::_SetEnv(M::Env{
            .isMsgDisabled = [this] { return msgDisabled; },
            .isFwGateConnected = [this] { return connected; },
            .isLcErrorFree = [this] { return lcFree; },
            .isShutDownRunningOrOver = [this] { return shutDown; },
            .curXTask = [this]() -> std::shared_ptr<IXTask> { return snd; },
            .xTask = [this](std::int64_t id_) -> std::shared_ptr<IXTask> {
                auto it = tasks.find(id_);
                return it == tasks.end() ? nullptr : it->second;
            },
            .isTaskUIDGiven = [](std::int64_t id_) { return id_ <= 501010; },
            .mainXTask = [this]() -> std::shared_ptr<IXTask> { return mainTask; },
            .isEnabled = [this](ESSCF f_) { return sw[f_]; },
            .hmcp = [this](const Value& d_) { return hmcp(d_); },
            .handOver =
                [this](const std::shared_ptr<IXTask>& s_, const std::shared_ptr<IFwMesg>& m_) {
                    ++nHandOvers;
                    handedSender = s_;
                    handed = m_;
                    rcvSeen = m_->header() ? m_->header()->receiverID() : std::nullopt;
                    handedHdr = m_->header() ? m_->header()->ToString() : std::string();
                    bPayloadSeen = m_->payload() != nullptr;
                    if (!why.empty()) SendRefusalNote::Tell(why);
                    return answer;
                },
        });
    }
    // The destructor body runs before the members are destroyed, so the hooks are dropped while
    // the fields they refer to still exist.
    ~Fixture() {
        M::_SetEnv({});
        MsgClusterMap::_DepInjection(EDepInjCmd::eDeInject);
    }
    // Uses at, so a row that names a UID the Fixture has not set up fails with an exception
    // instead of adding a null task.
    std::shared_ptr<Task> T(std::int64_t id_) { return tasks.at(id_); }
};

// A receiver that has ended as the shut-down began: the shut-down shows
// only when the receiver's state is judged.
struct EndsWithShutDown : Task {
    Fixture* fx;
    explicit EndsWithShutDown(Fixture* f_) : Task(501006), fx(f_) {}
    // The request's earlier shut-down check has already passed when this is called. Setting the
    // flag here changes the state in the middle of the request, and the row expects UE_00192 for
    // the stop in place of UE_00205 for a receiver that is not running.
    bool isRunning() const override {
        fx->shutDown = true;
        return false;
    }
};

// The cluster and label check: don't-care handling, the lowest user ID, the
// types it accepts, and the cluster map consulted only for a full pair.
TEST(XMsgMngrImplTest, ClusterAndLabelCheck) {
    const M::IdArg dc = MsgID(X::DontCare);
    // clusters is the size of the map after the call. It is 1 where both IDs are valid user IDs
    // and auto creation is on, and 0 for the don't-care forms, the refused ones and the full pair
    // checked with auto creation off, which still passes.
    const struct {
        const char* name;
        M::IdArg lbl, clr;
        bool bcast;
        bool bAuto;
        bool ok;
        std::size_t clusters;
    } rows[] = {
        {"broadcast needs a label", dc, MsgID(5), true, true, false, 0},
        {"both don't-care", dc, dc, false, true, true, 0},
        {"don't-care label, user cluster", dc, MsgID(1), false, true, true, 0},
        {"don't-care label, cluster below the lowest", dc, MsgID(0), false, true, false, 0},
        {"user label, don't-care cluster", MsgID(1), dc, false, true, true, 0},
        {"label below the lowest", MsgID(0), dc, false, true, false, 0},
        {"enumeration member below the lowest", MsgID(EAppIDs::eZero), MsgID(5), false, true, false, 0},
        {"enumeration member counts by value", MsgID(EAppIDs::eFive), MsgID(5), false, true, true, 1},
        {"label of another type", std::string("string"), MsgID(5), false, true, false, 0},
        {"cluster of another type", MsgID(5), std::string("string"), false, true, false, 0},
        {"unregistered pair without auto creation", MsgID(5), MsgID(6), false, false, true, 0},
        {"broadcast with a full pair", MsgID(5), MsgID(6), true, true, true, 1},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        Fixture f;
        f.sw[ESSCF::eAutoCreateCluster] = r.bAuto;
        // Don't-care is recognised by type and value together, so a plain integer with the same
        // number is an ordinary ID. An argument given as text holds no MsgID, and get_if then
        // yields null.
        const auto isDc = [](const M::IdArg& a_) {
            const auto* id = std::get_if<MsgID>(&a_);
            return id != nullptr && id->Is<X>() && id->value() == static_cast<std::int64_t>(X::DontCare);
        };
        // The helper is told which side is don't-care instead of working it out, and it takes the
        // label before the cluster.
        EXPECT_EQ(M::_HelperA(r.lbl, r.clr, isDc(r.lbl), isDc(r.clr), r.bcast), r.ok);
        EXPECT_EQ(MsgClusterMap::_Size(), r.clusters);
    }
    // A registered pair is found and not registered again.
    Fixture f;
    // This call registers label 7 in cluster 8; the next one runs with auto creation off. The
    // membership query at the end takes the cluster first and the label second, the reverse of the
    // helper's order, and is made under the map's class lock.
    EXPECT_TRUE(M::_HelperA(MsgID(7), MsgID(8), false, false));
    f.sw[ESSCF::eAutoCreateCluster] = false;
    EXPECT_TRUE(M::_HelperA(MsgID(7), MsgID(8), false, false));
    HostLock lk(MsgClusterMap::_ClassLock());
    EXPECT_TRUE(MsgClusterMap::IsClusterMember(8, 7));
}

// One row per refusal of the request check and the message construction:
// its code (or its silence), and 0 without any hand-over.
TEST(XMsgMngrImplTest, RequestRefusals) {
    // codes lists the error codes in the order they are reported, and an empty list stands for a
    // refusal without one. A setup must also get the request past the checks that come earlier:
    // R7b, for instance, switches anonymous addressing on, because R7a would otherwise answer
    // first.
    const struct {
        const char* name;
        std::function<void(Fixture&)> setup;
        std::function<std::int64_t(Fixture&)> call;
        std::vector<EC> codes;
        std::size_t warnings = 0;
        // Reported by the header, not held back for the sender's error.
        bool bHeaderReport = false;
    } rows[] = {
        {"not connected", [](Fixture& f) { f.connected = false; }, [](Fixture&) { return M::_SendXMsg(MsgID(501006), 1); }, {}},
        {"life cycle not error-free", [](Fixture& f) { f.lcFree = false; }, [](Fixture&) { return M::_SendXMsg(MsgID(501006), 1); }, {EFwErrorCode::UE_00192}},
        {"shut-down", [](Fixture& f) { f.shutDown = true; }, [](Fixture&) { return M::_BroadcastXMsg(1); }, {EFwErrorCode::UE_00193}},
        {"life cycle not error-free, sender with an error", [](Fixture& f) { f.lcFree = false; f.snd->err = std::make_shared<TaskErr>(); },
         [](Fixture&) { return M::_SendXMsg(MsgID(501006), 1); }, {}},
        {"shut-down, sender with an error", [](Fixture& f) { f.shutDown = true; f.snd->err = std::make_shared<TaskErr>(); },
         [](Fixture&) { return M::_BroadcastXMsg(1); }, {}},
        {"R4 no current task", [](Fixture& f) { f.snd = nullptr; }, [](Fixture&) { return M::_SendXMsg(MsgID(501006), 1); }, {}, 1},
        {"R5 sender without mandatory external queue",
         [](Fixture& f) { f.snd->cfg->xq = false; f.sw[ESSCF::eMandatorySenderExtQueue] = true; },
         [](Fixture&) { return M::_SendXMsg(MsgID(501006), 1); }, {EC::UE_00236}},
        {"R7a anonymous addressing off", nullptr, [](Fixture&) { return M::_SendXMsg(MsgID(X::DontCare), 1); }, {EC::UE_00195}},
        {"R7b anonymous without label and cluster", [](Fixture& f) { f.sw[ESSCF::eAnonymousAddressing] = true; },
         [](Fixture&) { return M::_SendXMsg(MsgID(X::DontCare)); }, {EC::UE_00196}},
        {"R8 no main task", nullptr, [](Fixture&) { return M::_SendXMsg(MsgID(X::MainTask), 1); }, {EC::UE_00197}},
        {"R9a detached task object", [](Fixture& f) { f.T(501006)->detached = true; },
         [](Fixture& f) { return M::_SendXMsg(std::shared_ptr<IXTask>(f.T(501006)), 1); }, {EC::UE_00198}},
        {"R9a task object without UID", nullptr,
         [](Fixture&) { return M::_SendXMsg(std::shared_ptr<IXTask>(std::make_shared<Task>(std::nullopt)), 1); }, {EC::UE_00198}},
        {"R9b receiver as text", nullptr, [](Fixture&) { return M::_GwSendXMsg({std::string("T6"), 1}); }, {EC::UE_00199}},
        {"R10 self-addressed", nullptr, [](Fixture&) { return M::_SendXMsg(MsgID(0), 1); }, {EC::UE_00200}},
        {"R11d1 framework task UID", nullptr, [](Fixture&) { return M::_SendXMsg(MsgID(1006), 1); }, {EC::UE_00202}},
        {"R11d1 negative number", nullptr, [](Fixture&) { return M::_SendXMsg(MsgID(-7), 1); }, {EC::UE_00202}},
        {"R11d2 unknown UID", nullptr, [](Fixture&) { return M::_SendXMsg(MsgID(501099), 1); }, {EC::UE_00203}},
        {"R11d3 receiver not running", [](Fixture& f) { f.T(501006)->running = false; },
         [](Fixture&) { return M::_SendXMsg(MsgID(501006), 1); }, {EC::UE_00205}},
        {"R11d3s not running during a shut-down: the stop's refusal",
         [](Fixture& f) { f.tasks[501006] = std::make_shared<EndsWithShutDown>(&f); },
         [](Fixture&) { return M::_SendXMsg(MsgID(501006), 1); }, {EC::UE_00192}},
        {"R11d4 receiver without external queue", nullptr, [](Fixture&) { return M::_SendXMsg(MsgID(501007), 1); }, {EC::UE_00206}},
        {"R13a broadcast without label", nullptr, [](Fixture&) { return M::_BroadcastXMsg(X::DontCare, 5); }, {EC::UE_00207}},
        {"R13b label below the lowest", nullptr, [](Fixture&) { return M::_SendXMsg(MsgID(501006), 0); }, {EC::UE_00208}},
        {"R14a invalid API payload", nullptr,
         [](Fixture&) {
             auto p = std::make_shared<XPld>();
             p->valid = false;
             return M::_SendXMsg(MsgID(501006), 1, X::DontCare, XP(p));
         },
         {EC::UE_00157}},
        {"R14c dictionary not taken over", [](Fixture& f) { f.hmcp = [&f](const Value&) { f.made = std::make_shared<XPld>(); f.made->n = 1; return f.made; }; },
         [](Fixture&) { return M::_SendXMsg(MsgID(501006), 1, X::DontCare, Value{{"a", 1}, {"b", 2}}); }, {EC::UE_00158}},
        {"R14c no payload maker", [](Fixture& f) { f.hmcp = [](const Value&) { return nullptr; }; },
         [](Fixture&) { return M::_SendXMsg(MsgID(501006), 1, X::DontCare, Value{{"a", 1}}); }, {EC::UE_00158}},
        {"R14e custom serialisation off", nullptr,
         [](Fixture&) {
             auto p = std::make_shared<CustomPld>();
             p->custom = true;
             return M::_SendXMsg(MsgID(501006), 1, X::DontCare, std::shared_ptr<IPayload>(p));
         },
         {EC::UE_00156}},
        {"R14f a list", nullptr, [](Fixture&) { return M::_SendXMsg(MsgID(501006), 1, X::DontCare, Value::array({1, 2})); }, {EC::UE_00155}},
        {"R14f a number through the gateway", nullptr, [](Fixture&) { return M::_GwSendXMsg({MsgID(501006), 1, X::DontCare, 3.5}); }, {EC::UE_00155}},
        {"R15 header refused", [](Fixture& f) { f.tasks[501099] = std::make_shared<Task>(501099); },
         [](Fixture&) { return M::_SendXMsg(MsgID(501099), 1); }, {EC::VFE_00553, EC::UE_00135}, 0, true},
        {"R16 message refused", nullptr,
         [](Fixture&) {
             // An invalid CustomPld with custom left false gets through the request check and is
             // refused when the message is built, without an error code. The invalid XPld of R14a
             // is stopped earlier, with UE_00157.
             auto p = std::make_shared<CustomPld>();
             p->valid = false;
             return M::_SendXMsg(MsgID(501006), 1, X::DontCare, std::shared_ptr<IPayload>(p));
         },
         {}},
        {"internal request while unsupported", nullptr,
         [](Fixture&) { return M::_ProcSendRequest({.lblID_ = MsgID(1), .bInternal_ = true}).first ? 1 : 0; }, {}},
        {"R11a sender without internal queue", [](Fixture& f) { f.sw[ESSCF::eIntQueueSupport] = true; },
         [](Fixture&) { return M::_ProcSendRequest({.lblID_ = MsgID(1), .bInternal_ = true}).first ? 1 : 0; }, {EC::UE_00201}},
    };
    // Each again while the sender has a current error: the request's own
    // refusals are then not said.
    for (const auto& r : rows) {
        for (const bool bErr : {false, true}) {
            SCOPED_TRACE(std::string(r.name) + (bErr ? ", sender with an error" : ""));
            Fixture f;
            // A row given nullptr holds an empty std::function, and calling that would throw.
            if (r.setup) r.setup(f);
            // The R4 row has taken the sender away, so there is no task to hang the error on. It
            // runs the same way twice and expects its warning both times.
            if (bErr && f.snd) f.snd->err = std::make_shared<TaskErr>();
            vlogapi::ReportCapture cap;
            EXPECT_EQ(r.call(f), 0);
            // With an error on the sender the expected list is empty, except for R15: its codes
            // come from the header's own rules, which report whatever state the sender is in.
            EXPECT_EQ(Codes(cap), bErr && !r.bHeaderReport ? std::vector<EC>{} : r.codes);
            // The refusal without a sender is the application's warning.
            EXPECT_EQ(cap.Count("LogWarning") + cap.Count("XLogWarning"), r.warnings);
            EXPECT_EQ(f.nHandOvers, 0);
        }
    }
}

// The typed gateway form answers as the argument-list form given the same
// values: each receiver form, with and without payload; its answer, reports
// (codes and texts) and hand-over.
TEST(XMsgMngrImplTest, TypedGatewayFormAnswersAsTheArgumentList) {
    struct NoUidRc : tavrinrte::api::IRCTask {};
    // Its UID goes after the first read: the sort reads it once.
    struct GoingRc : tavrinrte::api::IRCTask {
        // Mutable because taskUID is const. The first read gives 501006 and later ones give
        // nothing, so code that read the UID a second time would lose the receiver and refuse a
        // send that the row expects to succeed.
        mutable int nReads = 0;
        std::optional<std::int64_t> taskUID() const override {
            return nReads++ == 0 ? std::optional<std::int64_t>(501006) : std::nullopt;
        }
    };
    using Rcv = M::Receiver;
    const auto pld = [](bool bValid_) {
        auto p = std::make_shared<XPld>();
        p->valid = bValid_;
        return XP(p);
    };
    // rcv and p are makers and not values: each form runs against a Fixture of its own, and the
    // read counter of GoingRc has to start at 0 both times.
    const struct {
        const char* name;
        std::function<Rcv(Fixture&)> rcv;
        std::function<std::shared_ptr<IXPayload>()> p;
        bool bSent;
    } rows[] = {
        {"an ID", [](Fixture&) { return Rcv(MsgID(501006)); }, nullptr, true},
        {"an ID without queue", [](Fixture&) { return Rcv(MsgID(501007)); }, nullptr, false},
        {"the main task without one", [](Fixture&) { return Rcv(MsgID(X::MainTask)); }, nullptr, false},
        {"a task", [](Fixture& f) { return Rcv(std::shared_ptr<IXTask>(f.T(501006))); }, nullptr, true},
        {"a null task", [](Fixture&) { return Rcv(std::shared_ptr<IXTask>()); }, nullptr, false},
        {"a callback task by its UID",
         [](Fixture&) { return Rcv(std::shared_ptr<tavrinrte::api::IRCTask>(std::make_shared<RcTask>())); }, nullptr, true},
        {"a callback task without UID",
         [](Fixture&) { return Rcv(std::shared_ptr<tavrinrte::api::IRCTask>(std::make_shared<NoUidRc>())); }, nullptr,
         false},
        {"a null callback task", [](Fixture&) { return Rcv(std::shared_ptr<tavrinrte::api::IRCTask>()); }, nullptr, false},
        {"a callback task whose UID goes after it was read",
         [](Fixture&) { return Rcv(std::shared_ptr<tavrinrte::api::IRCTask>(std::make_shared<GoingRc>())); }, nullptr,
         true},
        {"with a payload", [](Fixture&) { return Rcv(MsgID(501006)); }, [&] { return pld(true); }, true},
        {"with an invalid payload", [](Fixture&) { return Rcv(MsgID(501006)); }, [&] { return pld(false); }, false},
    };
    // Holds copies of what is compared, since the Fixture is gone once run has returned.
    struct Out {
        bool bSent = false;
        std::vector<vlogapi::ReportRecord> recs;
        int nHandOvers = 0;
        std::optional<MsgID> rcvSeen;
        bool bPayloadSeen = false;
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // Runs the row through one of the two forms. Building a new Fixture clears the refusal
        // memory; without that, the second form's refusal would count as a repeat of the first and
        // be held back instead of reported.
        const auto run = [&r](bool bTyped_) {
            Fixture f;
            const Rcv rcv = r.rcv(f);
            const auto p = r.p ? r.p() : nullptr;
            Out o;
            vlogapi::ReportCapture cap;
            if (bTyped_) {
                o.bSent = M::_GwSendXMsgTyped(rcv, 1, X::DontCare, p) != 0;
            } else {
                // visit unwraps the variant, so the std::any holds the MsgID or the task pointer
                // itself and not the variant around it. A payload is appended only when there is
                // one, which leaves a list of three arguments where the typed form is given a null
                // pointer.
                M::GwArgs args{std::visit([](const auto& v_) { return std::any(v_); }, rcv), MsgID(1), MsgID(X::DontCare)};
                if (p) args.emplace_back(p);
                o.bSent = M::_GwSendXMsg(args) != 0;
            }
            o.recs = cap.Records();
            o.nHandOvers = f.nHandOvers;
            o.rcvSeen = f.rcvSeen;
            o.bPayloadSeen = f.bPayloadSeen;
            return o;
        };
        const Out list = run(false);
        const Out typed = run(true);
        // The list form is measured against the table, and the typed form against the list form.
        // Success is compared and not the returned number, because message numbers go on rising
        // from one run to the next.
        EXPECT_EQ(list.bSent, r.bSent);
        EXPECT_EQ(typed.bSent, list.bSent);
        EXPECT_EQ(typed.nHandOvers, list.nHandOvers);
        EXPECT_EQ(typed.rcvSeen, list.rcvSeen);
        EXPECT_EQ(typed.bPayloadSeen, list.bPayloadSeen);
        // Has to stop the test on a difference, as the loop below indexes both lists by the size
        // of one.
        ASSERT_EQ(typed.recs.size(), list.recs.size());
        for (std::size_t i = 0; i < list.recs.size(); ++i) {
            EXPECT_EQ(typed.recs[i].errCode, list.recs[i].errCode);
            EXPECT_EQ(typed.recs[i].msg, list.recs[i].msg);
        }
        // A refused row must have reported something; two silent forms would otherwise agree
        // without showing anything about their texts.
        if (!r.bSent) {
            EXPECT_FALSE(list.recs.empty());
        }
    }
}

// A refusal names the receiver as the caller gave it: a task object by its
// UID (one without says it has none), an ID as given (0 as the sender).
TEST(XMsgMngrImplTest, RefusalTextsNameTheReceiverAsGiven) {
    // rcv is the receiver as the text must show it, and empty means the text has no place for one.
    // Receiver 0 and the UID 501005 both reach the sender, share UE_00200 and name 501005, yet
    // each form has a text of its own.
    const struct {
        const char* name;
        std::function<void(Fixture&)> setup;
        std::function<std::int64_t(Fixture&)> call;
        EC code;
        EFwTxtID tid;
        std::string rcv;
    } rows[] = {
        {"detached task object", [](Fixture& f) { f.T(501006)->detached = true; },
         [](Fixture& f) { return M::_SendXMsg(std::shared_ptr<IXTask>(f.T(501006)), 1); }, EC::UE_00198,
         EFwTxtID::eLogMsg_TavMsgMgrImpl_TID_019, "501006"},
        {"task object that ended",
         [](Fixture& f) {
             // Detached alone leads to the text TID_019. With ended set as well the refusal uses
             // TID_040, the same text as for a UID whose task is gone.
             f.T(501006)->detached = true;
             f.T(501006)->running = false;
             f.T(501006)->ended = true;
         },
         [](Fixture& f) { return M::_SendXMsg(std::shared_ptr<IXTask>(f.T(501006)), 1); }, EC::UE_00198,
         EFwTxtID::eLogMsg_TavMsgMgrImpl_TID_040, "501006"},
        {"task object without UID", nullptr,
         [](Fixture&) { return M::_SendXMsg(std::shared_ptr<IXTask>(std::make_shared<Task>(std::nullopt)), 1); },
         EC::UE_00198, EFwTxtID::eLogMsg_TavMsgMgrImpl_TID_039, ""},
        {"null task object", nullptr, [](Fixture&) { return M::_SendXMsg(std::shared_ptr<IXTask>(), 1); },
         EC::UE_00198, EFwTxtID::eLogMsg_TavMsgMgrImpl_TID_039, ""},
        {"task object not started",
         nullptr,
         [](Fixture&) {
             // A task object without a UID would normally get TID_039, which names no receiver.
             // The notStarted name selects TID_049 instead, and the text shows that name and not
             // the drawn number.
             auto t = std::make_shared<Task>(std::nullopt);
             t->notStarted = "XTask_7";
             t->drawn = 501007;
             return M::_SendXMsg(std::shared_ptr<IXTask>(t), 1);
         },
         EC::UE_00198, EFwTxtID::eLogMsg_TavMsgMgrImpl_TID_049, "XTask_7"},
        {"receiver 0, the sender itself", nullptr, [](Fixture&) { return M::_SendXMsg(MsgID(0), 1); }, EC::UE_00200,
         EFwTxtID::eLogMsg_TavMsgMgrImpl_TID_038, "501005"},
        {"the sender by its UID", nullptr, [](Fixture&) { return M::_SendXMsg(MsgID(501005), 1); }, EC::UE_00200,
         EFwTxtID::eLogMsg_TavMsgMgrImpl_TID_031, "501005"},
        {"task object not running", [](Fixture& f) { f.T(501006)->running = false; },
         [](Fixture& f) { return M::_SendXMsg(std::shared_ptr<IXTask>(f.T(501006)), 1); }, EC::UE_00205,
         EFwTxtID::eLogMsg_TavMsgMgrImpl_TID_020, "501006"},
        {"task object without external queue", nullptr,
         [](Fixture& f) { return M::_SendXMsg(std::shared_ptr<IXTask>(f.T(501007)), 1); }, EC::UE_00206,
         EFwTxtID::eLogMsg_TavMsgMgrImpl_TID_021, "501007"},
        {"unknown UID", nullptr, [](Fixture&) { return M::_SendXMsg(MsgID(501099), 1); }, EC::UE_00203,
         EFwTxtID::eLogMsg_TavMsgMgrImpl_TID_018, "501099"},
        {"UID the run gave a task that is gone", nullptr, [](Fixture&) { return M::_SendXMsg(MsgID(501008), 1); },
         EC::UE_00203, EFwTxtID::eLogMsg_TavMsgMgrImpl_TID_040, "501008"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        Fixture f;
        if (r.setup) r.setup(f);
        vlogapi::ReportCapture cap;
        EXPECT_EQ(r.call(f), 0);
        ASSERT_EQ(Codes(cap), std::vector<EC>{r.code});
        const auto recs = cap.Records();
        // The shared first argument of these texts; the receiver follows in the rows that have
        // one.
        const std::string mid = Txt(EFwTxtID::eLogMsg_TavMsgMgrImpl_TID_013);
        EXPECT_EQ(recs.back().msg, r.rcv.empty() ? FmtTxt(r.tid, mid) : FmtTxt(r.tid, mid, r.rcv));
    }
}

// The once-a-second rule's clock, which the tests below move.
std::atomic<std::int64_t> gClockMs{0};
// Builds a steady_clock time from the counter, so time stands still until a test adds to gClockMs.
// The counter is not set back between tests and just grows, as a steady clock must.
std::chrono::steady_clock::time_point ClockNow() {
    return std::chrono::steady_clock::time_point(std::chrono::milliseconds(gClockMs.load()));
}
// Declare it before the Fixture: the fake clock is then in place when the refusal memory is
// cleared, and it is taken out after the Fixture has gone.
struct ClockGuard {
    ClockGuard() { xmsgrefusal::_SetClockForTests(&ClockNow); }
    ~ClockGuard() { xmsgrefusal::_SetClockForTests(nullptr); }
};

// The texts of the refusals said.
std::vector<std::string> Said(const vlogapi::ReportCapture& cap_) {
    // Warnings and records without a text are left out, so the lists compared below hold the error
    // lines in the order they were reported.
    std::vector<std::string> v;
    for (const auto& r : cap_.Records())
        if (r.func == "LogErrorEC" && r.msg) v.push_back(*r.msg);
    return v;
}

// Each receiver task object not started yet is a cause of its own, said
// naming its task name; an ended receiver given by its UID and as its task
// object is one cause, its line naming it the same.
TEST(XMsgMngrImplTest, ReceiversNotStartedAreEachSaidAndOneReceiverIsOneCause) {
    ClockGuard clock;
    Fixture f;
    const std::string mid = Txt(EFwTxtID::eLogMsg_TavMsgMgrImpl_TID_013);
    std::vector<std::shared_ptr<Task>> rcvs;
    std::vector<std::string> want;
    // These thirty tasks have no UID, so the task name and the drawn number are what tells them
    // apart. The expected lines are collected in the same order as the sends.
    for (int i = 1; i <= 30; ++i) {
        rcvs.push_back(std::make_shared<Task>(std::nullopt));
        rcvs.back()->notStarted = "XTask_" + std::to_string(i);
        rcvs.back()->drawn = 502000 + i;
        want.push_back(FmtTxt(EFwTxtID::eLogMsg_TavMsgMgrImpl_TID_049, mid, *rcvs.back()->notStarted));
    }
    // 501008 is not among the Fixture's tasks but lies within the UIDs given out, so a send to the
    // number finds a task that is gone. The object is put into the matching state, and both ways
    // must produce the identical line.
    auto ended = std::make_shared<Task>(501008);
    ended->detached = true;
    ended->running = false;
    ended->ended = true;
    const auto endedLine = FmtTxt(EFwTxtID::eLogMsg_TavMsgMgrImpl_TID_040, mid, "501008");
    vlogapi::ReportCapture cap;
    // The clock does not move during these rounds, so just the first try of a cause is said. The
    // later ones are counted: 2 for each task not started, and 5 for the ended receiver, which is
    // tried twice a round.
    for (int round = 0; round < 3; ++round) {
        for (const auto& t : rcvs) EXPECT_EQ(M::_SendXMsg(std::shared_ptr<IXTask>(t), 1), 0);
        EXPECT_EQ(M::_SendXMsg(std::shared_ptr<IXTask>(ended), 1), 0);
        EXPECT_EQ(M::_SendXMsg(MsgID(501008), 1), 0);
    }
    auto lines = want;
    lines.push_back(endedLine);
    EXPECT_EQ(Said(cap), lines);
    // A second later each is said again, with its count.
    gClockMs += 1000;
    cap.Clear();
    for (const auto& t : rcvs) EXPECT_EQ(M::_SendXMsg(std::shared_ptr<IXTask>(t), 1), 0);
    EXPECT_EQ(M::_SendXMsg(MsgID(501008), 1), 0);
    lines.clear();
    // The count in a line covers the tries held back and the new one: 2 + 1 = 3 for a task not
    // started, and 5 + 1 = 6 for the ended receiver.
    for (const auto& w : want) lines.push_back(FmtTxt(EFwTxtID::eLogMsg_TavMsgMgrImpl_TID_047, w, 3));
    lines.push_back(FmtTxt(EFwTxtID::eLogMsg_TavMsgMgrImpl_TID_047, endedLine, 6));
    EXPECT_EQ(Said(cap), lines);
}

// A sender refused by more receivers than its lines of a second: those past
// them go in its fold line, said at once saying that it folds, and then at
// most once a second with the text of a refusal it folds, naming how many
// refusals it stands for and the receivers they went to. A cause folded is
// kept as said then: its second try is held back for its own next line.
TEST(XMsgMngrImplTest, RefusalsPastTheLinesOfASecondAreSaidInTheFoldLine) {
    ClockGuard clock;
    Fixture f;
    // Loops and texts below follow this constant, but the 149 held at the end is a fixed number.
    // It is the lines + 50 second tries less the one that is said again, so it fits a limit of 100
    // and has to change together with it.
    const std::int64_t lines = static_cast<std::int64_t>(xmsgrefusal::kLinesPerSecond);
    const auto noTask = [](std::int64_t uid_) {
        return FmtTxt(EFwTxtID::eLogMsg_TavMsgMgrImpl_TID_018, Txt(EFwTxtID::eLogMsg_TavMsgMgrImpl_TID_013), uid_);
    };
    vlogapi::ReportCapture cap;
    // UIDs the run never gave: one cause each, each tried twice.
    const std::int64_t first = 600000;
    // The two tries of a UID directly follow one another. Up to the limit, the first try is said
    // and the second held back. The next UID opens the fold line, and the first tries of the
    // remaining 49 go into it without a line of their own.
    for (std::int64_t i = 0; i < lines + 50; ++i)
        for (int t = 0; t < 2; ++t) EXPECT_EQ(M::_SendXMsg(MsgID(first + i), 1), 0);
    std::vector<std::string> want;
    for (std::int64_t i = 0; i < lines; ++i) want.push_back(noTask(first + i));
    // The opening fold line quotes the first refusal past the limit and gives the limit itself as
    // its number.
    want.push_back(FmtTxt(EFwTxtID::eLogMsg_TavMsgMgrImpl_TID_051, noTask(first + lines), lines));
    EXPECT_EQ(Said(cap), want);
    cap.Clear();
    gClockMs += 1000;
    // A UID not tried before brings the fold line out again once the second has passed. Of the 50
    // causes folded, one was already quoted in the opening line, which leaves 49. The send to
    // first then gets its own line with a count of 2, the try held back and this one.
    EXPECT_EQ(M::_SendXMsg(MsgID(first + lines + 70), 1), 0);
    EXPECT_EQ(M::_SendXMsg(MsgID(first), 1), 0);
    EXPECT_EQ(Said(cap), (std::vector<std::string>{FmtTxt(EFwTxtID::eLogMsg_TavMsgMgrImpl_TID_050,
                                                          noTask(first + lines + 70), 50 - 1, "49"),
                                                   FmtTxt(EFwTxtID::eLogMsg_TavMsgMgrImpl_TID_047, noTask(first), 2)}));
    // The second tries of the others, held back for their own next lines.
    EXPECT_EQ(xmsgrefusal::_HeldForTests(), 149);
}

// A refusal whose line names no receiver is one cause, whatever receivers
// refuse: a send the stop turns away (a send and a broadcast alike), and
// the warning for a thread that is no task's.
TEST(XMsgMngrImplTest, RefusalsNamingNoReceiverAreOneCause) {
    const std::string mid = Txt(EFwTxtID::eLogMsg_TavMsgMgrImpl_TID_013);
    const struct {
        const char* name;
        std::function<void(Fixture&)> setup;
        const char* func;
        std::string line;
    } rows[] = {
        {"the stop", [](Fixture& f) { f.shutDown = true; }, "LogErrorEC",
         FmtTxt(EFwTxtID::eLogMsg_TavMsgMgrImpl_TID_044, mid, Txt(EFwTxtID::eLogMsg_TavMsgMgrImpl_TID_043))},
        {"no task's thread", [](Fixture& f) { f.snd = nullptr; }, "XLogWarning",
         FmtTxt(EFwTxtID::eLogMsg_TavMsgMgrImpl_TID_014, mid)},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        ClockGuard clock;
        Fixture f;
        r.setup(f);
        // Puts the reporting function in front of the text, so that a line said as an error where
        // a warning is due, or the other way round, does not match.
        const auto said = [&](const vlogapi::ReportCapture& cap_) {
            std::vector<std::string> v;
            for (const auto& rec : cap_.Records())
                if (rec.msg && (rec.func == "LogErrorEC" || rec.func == "XLogWarning"))
                    v.push_back(rec.func + ": " + *rec.msg);
            return v;
        };
        vlogapi::ReportCapture cap;
        // A round is 100 sends and one broadcast, so three rounds make 303 refusals: the first is
        // said and 302 are held back. The send made after the clock has moved adds itself, and its
        // line counts 302 + 1 = 303.
        for (int round = 0; round < 3; ++round) {
            for (std::int64_t i = 0; i < 100; ++i) EXPECT_EQ(M::_SendXMsg(MsgID(600000 + i), 1), 0);
            EXPECT_EQ(M::_BroadcastXMsg(1, 2), 0);
        }
        EXPECT_EQ(said(cap), std::vector<std::string>{r.func + std::string(": ") + r.line});
        cap.Clear();
        gClockMs += 1000;
        EXPECT_EQ(M::_SendXMsg(MsgID(600500), 1), 0);
        EXPECT_EQ(said(cap), std::vector<std::string>{r.func + std::string(": ") +
                                                      FmtTxt(EFwTxtID::eLogMsg_TavMsgMgrImpl_TID_047, r.line, 303)});
    }
}

// Accepted requests: receiver forms, payload forms, and what the message carries.
TEST(XMsgMngrImplTest, AcceptedRequests) {
    // receiver is what the framework header carries at the hand-over, not what the caller passed:
    // 0 becomes 501005, and X::MainTask becomes the UID of the task set up as the main task. A
    // receiver with running false is accepted while it is stopping or canceling. A payload without
    // parameters is dropped with a warning, and the message still goes out.
    const struct {
        const char* name;
        std::function<void(Fixture&)> setup;
        std::function<std::int64_t(Fixture&)> call;
        MsgID receiver;
        bool bPayload;
        std::size_t warnings = 0;
    } rows[] = {
        {"integer receiver", nullptr, [](Fixture&) { return M::_SendXMsg(MsgID(501006), 1); }, 501006, false},
        {"task object", nullptr, [](Fixture& f) { return M::_SendXMsg(std::shared_ptr<IXTask>(f.T(501006)), 1); }, 501006, false},
        {"callback-task object by its UID", nullptr,
         [](Fixture&) { return M::_SendXMsg(std::shared_ptr<tavrinrte::api::IRCTask>(std::make_shared<RcTask>()), 1); }, 501006, false},
        {"application enumeration member", nullptr, [](Fixture&) { return M::_SendXMsg(MsgID(EAppIDs::eTask6), 1); }, 501006, false},
        {"main task", [](Fixture& f) { f.mainTask = f.T(501006); }, [](Fixture&) { return M::_SendXMsg(MsgID(X::MainTask), 1); }, 501006, false},
        {"stopping receiver", [](Fixture& f) { f.T(501006)->running = false; f.T(501006)->stopping = true; },
         [](Fixture&) { return M::_SendXMsg(MsgID(501006), 1); }, 501006, false},
        {"canceling receiver", [](Fixture& f) { f.T(501006)->running = false; f.T(501006)->canceling = true; },
         [](Fixture&) { return M::_SendXMsg(MsgID(501006), 1); }, 501006, false},
        {"self-addressed while allowed", [](Fixture& f) { f.sw[ESSCF::eSelfExtMessaging] = true; },
         [](Fixture&) { return M::_SendXMsg(MsgID(0), 1); }, 501005, false},
        {"sender without external queue", [](Fixture& f) { f.snd->cfg->xq = false; },
         [](Fixture&) { return M::_SendXMsg(MsgID(501006), 1); }, 501006, false},
        {"broadcast", nullptr, [](Fixture&) { return M::_BroadcastXMsg(1, 2); }, EMessagePeer::ePXTaskBroadcast, false},
        {"send to Broadcast", nullptr, [](Fixture&) { return M::_SendXMsg(MsgID(X::Broadcast), 1); }, EMessagePeer::ePXTaskBroadcast, false},
        {"API payload", nullptr, [](Fixture&) { return M::_SendXMsg(MsgID(501006), 1, X::DontCare, XP(std::make_shared<XPld>())); }, 501006, true},
        {"API payload without parameters", nullptr,
         [](Fixture&) {
             auto p = std::make_shared<XPld>();
             p->n = 0;
             return M::_SendXMsg(MsgID(501006), 1, X::DontCare, XP(p));
         },
         501006, false, 1},
        {"dictionary", nullptr, [](Fixture&) { return M::_SendXMsg(MsgID(501006), 1, X::DontCare, Value{{"a", 1}, {"b", 2}}); }, 501006, true},
        {"empty dictionary", nullptr, [](Fixture&) { return M::_SendXMsg(MsgID(501006), 1, X::DontCare, Value::object()); }, 501006, false, 1},
        {"custom payload without custom serialisation", nullptr,
         [](Fixture&) { return M::_SendXMsg(MsgID(501006), 1, X::DontCare, std::shared_ptr<IPayload>(std::make_shared<CustomPld>())); }, 501006, true},
        {"custom payload with custom serialisation on", [](Fixture& f) { f.sw[ESSCF::eCustomPayloadSerDes] = true; },
         [](Fixture&) {
             // The same kind of payload that R14e sees refused with UE_00156; here the switch is
             // on and it travels with the message.
             auto p = std::make_shared<CustomPld>();
             p->custom = true;
             return M::_SendXMsg(MsgID(501006), 1, X::DontCare, std::shared_ptr<IPayload>(p));
         },
         501006, true},
        {"gateway keywords", nullptr,
         [](Fixture&) { return M::_GwSendXMsg({501006}, {{"payload_", Value{{"k", 1}}}, {"lblID_", 1}}); }, 501006, true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        Fixture f;
        if (r.setup) r.setup(f);
        vlogapi::ReportCapture cap;
        // Draws a number just before the call. The message made by the entry gets a later one, so
        // the returned value has to lie above it.
        const std::int64_t before = FwMesg::_GetNextUniqueNr();
        const std::int64_t uid = r.call(f);
        EXPECT_GT(uid, before);
        EXPECT_TRUE(Codes(cap).empty());
        EXPECT_EQ(cap.Count("LogWarning"), r.warnings);
        ASSERT_EQ(f.nHandOvers, 1);
        EXPECT_EQ(f.handedSender, f.snd);
        EXPECT_EQ(f.rcvSeen, std::optional<MsgID>(r.receiver));
        EXPECT_EQ(f.bPayloadSeen, r.bPayload);
        // cleaned up before the entry returned
        EXPECT_FALSE(f.handed->isValid());
    }
}

// The anonymous receiver with a label; the internal request to the sender itself.
TEST(XMsgMngrImplTest, AnonymousAndInternal) {
    Fixture f;
    f.sw[ESSCF::eAnonymousAddressing] = true;
    // The header's rules judge anonymous addressing separately from the manager's switch, so it
    // has to be allowed in both places.
    f.hdrEnv.bAnonymous = true;
    f.sw[ESSCF::eIntQueueSupport] = true;
    f.snd->cfg->iq = true;
    // The header's rules look at this identity and not at Cfg, so the internal queue has to be
    // granted here too. cur is set anew because it still points at the identity made by the
    // Fixture's constructor.
    f.hdrEnv.tm->byID[501005] = testsupport::FakeTaskMngr::Identity(501005, true, true);
    f.hdrEnv.tm->cur = f.hdrEnv.tm->byID[501005];
    vlogapi::ReportCapture cap;
    // The receiver 501006 given here is not used: an internal request goes to the sender itself,
    // so the header carries 501005. On this direct path the test receives the message and has to
    // clean it up, which the send entries otherwise do before they return.
    auto [msg, snd] = M::_ProcSendRequest({.lblID_ = MsgID(1), .rcvID_ = MsgID(501006), .bInternal_ = true});
    ASSERT_NE(msg, nullptr);
    EXPECT_EQ(snd, f.snd);
    EXPECT_TRUE(msg->header()->isInternalMsg());
    EXPECT_EQ(msg->header()->receiverID(), std::optional<MsgID>(501005));
    msg->CleanUp();
    // Passes because a label is given; without label and cluster the request would be refused with
    // UE_00196. In the framework header X::DontCare turns into ePDontCare.
    auto [amsg, asnd] = M::_ProcSendRequest({.lblID_ = MsgID(1), .rcvID_ = MsgID(X::DontCare)});
    ASSERT_NE(amsg, nullptr);
    EXPECT_EQ(amsg->header()->receiverID(), std::optional<MsgID>(EMessagePeer::ePDontCare));
    amsg->CleanUp();
    EXPECT_TRUE(Codes(cap).empty());
}

// The hand-over's answers: a report only for a plain refusal of a running,
// error-free sender, naming the reason a layer below told; the message is
// cleaned up in every case.
TEST(XMsgMngrImplTest, HandOver) {
    // A row without a text checks its codes alone. Where a reason is told, the report changes to a
    // text with room for it: TID_036 in place of TID_034 for a send, and TID_037 in place of
    // TID_035 for a broadcast.
    const struct {
        const char* name;
        std::optional<bool> answer;
        bool running, withError, bcast;
        std::vector<EC> codes;
        std::string why = {};
        std::optional<EFwTxtID> text = std::nullopt;
    } rows[] = {
        {"accepted", true, true, false, false, {}},
        {"refused", false, true, false, false, {EC::UE_00192}, "", EFwTxtID::eLogMsg_TavMsgMgrImpl_TID_034},
        {"refused, reason told", false, true, false, false, {EC::UE_00192}, "the queue is full",
         EFwTxtID::eLogMsg_TavMsgMgrImpl_TID_036},
        {"broadcast refused", false, true, false, true, {EC::UE_00193}, "", EFwTxtID::eLogMsg_TavMsgMgrImpl_TID_035},
        {"broadcast refused, reason told", false, true, false, true, {EC::UE_00193}, "a share is full",
         EFwTxtID::eLogMsg_TavMsgMgrImpl_TID_037},
        {"cannot send now", std::nullopt, true, false, false, {EFwErrorCode::UE_00192}, "the queue is full"},
        {"refused, sender not running", false, false, false, false, {EFwErrorCode::UE_00192}, "the queue is full"},
        {"refused, sender with an error", false, true, true, true, {}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        Fixture f;
        f.answer = r.answer;
        f.why = r.why;
        f.snd->running = r.running;
        if (r.withError) f.snd->err = std::make_shared<TaskErr>();
        vlogapi::ReportCapture cap;
        const auto uid = r.bcast ? M::_BroadcastXMsg(1) : M::_SendXMsg(MsgID(501006), 1);
        // A number other than 0 means that the hand-over answered true; false and nullopt both
        // make the entry return 0.
        EXPECT_EQ(uid != 0, r.answer == std::optional<bool>(true));
        EXPECT_EQ(Codes(cap), r.codes);
        // Has to end the test on failure, because the lines below use the message and the header
        // text that the hook stored.
        ASSERT_EQ(f.nHandOvers, 1);
        if (r.text) {
            const std::string& hs = f.handedHdr;
            EXPECT_EQ(cap.Records().back().msg, r.why.empty() ? FmtTxt(*r.text, hs) : FmtTxt(*r.text, hs, r.why));
        }
        EXPECT_FALSE(f.handed->isValid());
    }
    // A reason told outside a send's hand-over goes nowhere.
    Fixture f;
    // No hand-over is running at this point, so the reason must not stick to the next send. The
    // refusal below is expected with TID_034, the text without a reason, and not with TID_036.
    SendRefusalNote::Tell("stray");
    f.answer = false;
    vlogapi::ReportCapture cap;
    EXPECT_EQ(M::_SendXMsg(MsgID(501006), 1), 0);
    EXPECT_EQ(cap.Records().back().msg,
              FmtTxt(EFwTxtID::eLogMsg_TavMsgMgrImpl_TID_034, f.handedHdr));
}

// While messaging is disabled nothing is built and the map is not consulted.
TEST(XMsgMngrImplTest, DisabledMessaging) {
    Fixture f;
    f.msgDisabled = true;
    vlogapi::ReportCapture cap;
    // Label 1 and cluster 2 form a full pair, which the check would register because auto creation
    // is on. The map size of 0 at the end therefore shows that the check was not reached.
    EXPECT_EQ(M::_SendXMsg(MsgID(501006), 1, 2), 0);
    EXPECT_EQ(M::_BroadcastXMsg(1, 2), 0);
    EXPECT_EQ(f.nHandOvers, 0);
    EXPECT_EQ(MsgClusterMap::_Size(), 0u);
}

// Payloads made over a dictionary are handed back when header or message is
// refused; a payload the caller gave is left untouched.
TEST(XMsgMngrImplTest, PayloadRelease) {
    {
        // The braces end this Fixture before the next one is built. Both install the same static
        // hooks and clear them when they go, so their lifetimes must not overlap.
        Fixture f;
        f.tasks[501099] = std::make_shared<Task>(501099);  // unknown to the header's rules
        vlogapi::ReportCapture cap;
        // The request check finds 501099 in tasks, so the dictionary has already been made into a
        // payload when the header refuses the UID. The container of that payload is then taken
        // back exactly once.
        EXPECT_EQ(M::_SendXMsg(MsgID(501099), 1, X::DontCare, Value{{"a", 1}}), 0);
        ASSERT_NE(f.made, nullptr);
        EXPECT_EQ(f.made->nDetached, 1);
        auto own = std::make_shared<XPld>();
        EXPECT_EQ(M::_SendXMsg(MsgID(501099), 1, X::DontCare, XP(own)), 0);
        EXPECT_EQ(own->nDetached, 0);
    }
    Fixture f;
    // n keeps its default of 1 and matches the single entry of the dictionary, so validity is the
    // one thing wrong with this payload. It is still handed back, and the refusal carries
    // UE_00158.
    f.hmcp = [&f](const Value&) {
        f.made = std::make_shared<XPld>();
        f.made->valid = false;
        return f.made;
    };
    vlogapi::ReportCapture cap;
    EXPECT_EQ(M::_SendXMsg(MsgID(501006), 1, X::DontCare, Value{{"a", 1}}), 0);
    EXPECT_EQ(f.made->nDetached, 1);
    EXPECT_EQ(Codes(cap), std::vector<EC>{EC::UE_00158});
}

// The gateway's argument binding: counts and keywords.
TEST(XMsgMngrImplTest, GatewayArguments) {
    Fixture f;
    vlogapi::ReportCapture cap;
    // Binding mistakes throw instead of answering 0. In order: no receiver, one argument more than
    // receiver, label, cluster and payload, an unknown keyword, a label given both by position and
    // by keyword, and one argument too many for a broadcast, which has no receiver to pass.
    EXPECT_THROW((void)M::_GwSendXMsg({}), std::invalid_argument);
    EXPECT_THROW((void)M::_GwSendXMsg({501006, 1, 2, nullptr, 5}), std::invalid_argument);
    EXPECT_THROW((void)M::_GwSendXMsg({501006}, {{"label_", 1}}), std::invalid_argument);
    EXPECT_THROW((void)M::_GwSendXMsg({501006, 1}, {{"lblID_", 1}}), std::invalid_argument);
    EXPECT_THROW((void)M::_GwBroadcastXMsg({1, 2, nullptr, 4}), std::invalid_argument);
    EXPECT_NE(M::_GwBroadcastXMsg({}, {{"lblID_", 1}, {"clrID_", 2}}), 0);
    // A separate capture for the last call. A label given as text binds without an exception and
    // fails later at the label check, so it is answered with 0 and reported with UE_00208.
    vlogapi::ReportCapture cap2;
    EXPECT_EQ(M::_GwSendXMsg({501006, std::string("one")}), 0);
    EXPECT_EQ(Codes(cap2), std::vector<EC>{EC::UE_00208});
}

// Concurrent checks of the same new pairs: each pair is registered once,
// whichever thread comes first, and every check passes.
TEST(XMsgMngrImplTest, ConcurrentClusterChecks) {
    // Bounds the test in time, so that threads blocking one another show up as a failure and do
    // not hang the run.
    testsupport::RunWithTimeLimit(std::chrono::seconds(20), [] {
        Fixture f;
        // Atomic because the workers add to it at the same time; it is judged after they have been
        // joined.
        std::atomic<int> nFailed{0};
        std::vector<std::thread> th;
        for (int i = 0; i < 8; ++i)
            th.emplace_back([&] {
                // The threads walk the same 25 pairs in the same order, so they can meet on pairs
                // that are not registered yet.
                for (std::int64_t c = 1; c <= 5; ++c)
                    for (std::int64_t l = 1; l <= 5; ++l)
                        if (!M::_HelperA(MsgID(l), MsgID(c), false, false)) ++nFailed;
            });
        // The threads refer to locals of this block, so they must have finished before the results
        // are read and the Fixture goes.
        for (auto& t : th) t.join();
        EXPECT_EQ(nFailed.load(), 0);
        // _Size counts clusters and not pairs: 25 pairs spread over 5 clusters give 5. The
        // membership loop below is what shows that no label was lost.
        EXPECT_EQ(MsgClusterMap::_Size(), 5u);
        HostLock lk(MsgClusterMap::_ClassLock());
        for (std::int64_t c = 1; c <= 5; ++c)
            for (std::int64_t l = 1; l <= 5; ++l) EXPECT_TRUE(MsgClusterMap::IsClusterMember(c, l));
    });
}

}  // namespace
}  // namespace trte
