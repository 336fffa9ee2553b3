#pragma once

// Identity record of a task: type, rights, information flags, task ID and
// name, service ID, and the IDs of its host thread. Fixed at construction
// except for the host-thread IDs (_UpdateRuntimeIDs). Any thread: the fixed
// fields are written only by the constructor, the two thread IDs are atomic
// values, and validity is one atomic flag.

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "trte/rfw/fwssys/fwcore/ipc/tsk/tasktools.hpp"
#include "trte/rfw/fwssys/fwcore/types/commontypes.hpp"
#include "trte/rfw/fwssys/fwcore/types/commontypes2.hpp"

namespace trte {

// Information bits of a task identity (TaskIdentity::EMiscInfo).
enum class ETaskIdentityMiscInfo : std::uint32_t {
    ebfNone = 0,
    ebfEnclPyThrd = 1,        // encloses an existing host thread
    ebfAutoEnclPyThrd = 2,    // the enclosed thread was enclosed automatically
    ebfEnclStartupThrd = 4,   // the enclosed thread is the start-up thread
    ebfRcTask = 8,            // callback-driven application task
    ebfExtQueueSupport = 16,  // external message queue
    ebfIntQueueSupport = 32,  // internal message queue
};

template <>
struct FwEnumTraits<ETaskIdentityMiscInfo> {
    static constexpr EFwEnumKind kKind = EFwEnumKind::eIntFlag;
    static constexpr std::array kMembers = {
        TRTE_FWENUM_MEMBER(ETaskIdentityMiscInfo, ebfNone),
        TRTE_FWENUM_MEMBER(ETaskIdentityMiscInfo, ebfEnclPyThrd),
        TRTE_FWENUM_MEMBER(ETaskIdentityMiscInfo, ebfAutoEnclPyThrd),
        TRTE_FWENUM_MEMBER(ETaskIdentityMiscInfo, ebfEnclStartupThrd),
        TRTE_FWENUM_MEMBER(ETaskIdentityMiscInfo, ebfRcTask),
        TRTE_FWENUM_MEMBER(ETaskIdentityMiscInfo, ebfExtQueueSupport),
        TRTE_FWENUM_MEMBER(ETaskIdentityMiscInfo, ebfIntQueueSupport),
    };
};
static_assert(fwenum::HasUniqueValues<ETaskIdentityMiscInfo>());

// Construction arguments of a task identity; the first four are expected.
struct TaskIdentityArgs {
    std::optional<std::string> taskName_ = std::nullopt;
    std::optional<std::int64_t> taskID_ = std::nullopt;
    std::optional<std::int64_t> threadUID_ = std::nullopt;  // stored as passed
    std::optional<ETaskType> taskType_ = std::nullopt;
    ETaskRightFlag trMask_ = ETaskRightFlag::eAppTask;
    std::optional<std::int64_t> threadNID_ = std::nullopt;
    std::optional<EFwsID> fwsID_ = std::nullopt;  // stored as passed
    bool bEnclHThrd_ = false;
    bool bEnclSThrd_ = false;
    bool bAEnclHThrd_ = false;
    bool bXQ_ = false;
    bool bIQ_ = false;
    bool bRcTask_ = false;  // ignored for a type that drives no application task
};

class TaskIdentity : public AbsSlotsObject {
public:
    using EMiscInfo = ETaskIdentityMiscInfo;

    static bool IsEnclosingPyThread(EMiscInfo eInfoBitMask_);
    static bool IsEnclosingStartupThread(EMiscInfo eInfoBitMask_);
    static bool IsAutoEnclosed(EMiscInfo eInfoBitMask_);
    static bool IsRcTask(EMiscInfo eInfoBitMask_);
    static bool IsSupportingExtQueue(EMiscInfo eInfoBitMask_);
    static bool IsSupportingIntQueue(EMiscInfo eInfoBitMask_);
    static EMiscInfo DefaultMask() { return EMiscInfo::ebfNone; }
    static EMiscInfo AddInfoBitFlag(EMiscInfo eInfoBitMask_, EMiscInfo eInfoBitFlag_);

    // The checks run in order and only the first failure is reported (bad
    // use for the task ID, the name or the type; VFE_00252 to VFE_00254); the
    // record is then invalid.
    explicit TaskIdentity(const TaskIdentityArgs& args_);
    ~TaskIdentity() override;

    // Any thread. Every predicate is false and every ID null on an invalid record.
    bool isValid() const { return valid_.load(); }

    bool isCFwThread() const;
    bool isFwThread() const;
    bool isCoreTask() const;
    bool isFwRoot() const;
    bool isFwRootThread() const;
    bool isFwRootTask() const;
    bool isXTaskThread() const;
    bool isMainXTaskThread() const;
    bool isXTaskTask() const;
    bool isMainXTaskTask() const;
    bool isDrivingXTask() const;

    bool isRcTask() const;
    bool isEnclosingPyThread() const;
    bool isEnclosingStartupThread() const;
    bool isAutoEnclosed() const;
    bool isSupportingExternalQueue() const;
    bool isSupportingInternalQueue() const;

    bool hasCoreTaskRight() const;
    bool hasAppTaskRight() const;
    bool hasXTaskTaskRight() const;
    bool hasErrorObserverTaskRight() const;
    bool hasDieXcpTargetTaskRight() const;
    bool hasDieExceptionDelegateTargetTaskRight() const;
    bool hasForeignErrorListnerTaskRight() const;

    std::optional<EFwsID> fwSID() const;
    std::optional<std::int64_t> dtaskUID() const;
    std::optional<std::string> dtaskName() const;
    std::optional<std::int64_t> threadUID() const;
    std::optional<std::int64_t> threadNID() const;

    // Any thread. A null argument leaves its field; nothing on an invalid record.
    void _UpdateRuntimeIDs(std::optional<std::int64_t> threadUID_ = std::nullopt,
                           std::optional<std::int64_t> threadNID_ = std::nullopt);
    // Any thread. A new, independent record equal to this one, or null.
    [[nodiscard]] std::shared_ptr<TaskIdentity> _Clone() const;

    // Any thread. Null on an invalid record. The compact form (default) is the
    // identity text; the long form adds the native thread ID and, unless
    // bExcludeUID_, the thread UID ("-" for none).
    std::optional<std::string> _ToString(bool bCompact_, bool bExcludeUID_ = true) const;
    std::optional<std::string> _ToString() const override { return _ToString(true, true); }

protected:
    void _CleanUp() override;

private:
    struct CloneTag {};
    TaskIdentity(CloneTag, const TaskIdentity& src_);

    static constexpr std::int64_t kNoID_ = std::numeric_limits<std::int64_t>::min();
    static std::optional<std::int64_t> LoadID_(const std::atomic<std::int64_t>& a_);

    // Written by the constructor only.
    std::optional<EFwsID> c_;
    std::optional<std::string> n_;
    std::optional<ETaskType> t_;
    EMiscInfo bm_ = EMiscInfo::ebfNone;
    ETaskRightFlag rm_ = ETaskRightFlag::eNone;
    std::optional<std::int64_t> tid_;
    // Host-thread IDs; kNoID_ for none.
    std::atomic<std::int64_t> nid_{kNoID_};
    std::atomic<std::int64_t> uid_{kNoID_};
    std::atomic<bool> valid_{false};
};

}  // namespace trte
