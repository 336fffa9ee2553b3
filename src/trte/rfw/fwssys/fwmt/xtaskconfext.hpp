#pragma once

// The framework's configuration of an application task: the task
// configuration plus the callback-task flag and instance, the task's mirror
// and the booked task ID and index.
//
// As the task configuration, one thread at a time until frozen; a frozen
// extension is read-only and reaches other threads only through the creation
// of its task. The booking is the exception: any thread may book and read the
// booked pair. Failures never throw; a failed copy leaves the extension
// invalid (UE_00186, UE_00235, UE_00187).

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "tavrinrte/api/irctask.hpp"
#include "trte/rfw/fwssys/fwcore/base/tsannot.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/hostmutex.hpp"
#include "trte/rfw/fwssys/fwmt/api/xtaskconfimpl.hpp"

namespace trte {

class UTaskMirror;

class XTaskConfExt : public XTaskConfImpl {
public:
    enum class ETaskPrfExtFlag : std::uint32_t {
        bfNone = 0,
        bfRcTask = 1,
        bfUnitTest = 2,  // never set
    };

    [[nodiscard]] static ETaskPrfExtFlag AddTaskPrfFlag(ETaskPrfExtFlag tprfBM_, ETaskPrfExtFlag tprfBF_);
    [[nodiscard]] static ETaskPrfExtFlag RemoveTaskPrfFlag(ETaskPrfExtFlag tprfBM_, ETaskPrfExtFlag tprfBF_);
    static bool IsTaskPrfFlagSet(ETaskPrfExtFlag tprfBM_, ETaskPrfExtFlag tprfBF_);

    // A default configuration, or the settings of xtCfg_ (of an extension
    // also its callback-task instance and booked pair). The main-task flag
    // becomes bMainXT_, set before a frozen source freezes the copy; a given
    // rctInst_ makes it a callback task. Callers test isValid().
    explicit XTaskConfExt(std::shared_ptr<ITaskConfig> xtCfg_ = nullptr, bool bMainXT_ = false,
                          std::shared_ptr<tavrinrte::api::IRCTask> rctInst_ = nullptr);
    ~XTaskConfExt() override;

    bool isRcTask() const;
    // The configuration's text form and the callback-task line; none when invalid.
    std::optional<std::string> ToString() const override;
    // A new extension with the settings, main-task flag, callback-task
    // instance and booked pair (no mirror); null when this one is invalid.
    [[nodiscard]] std::shared_ptr<ITaskConfig> CloneProfile() const override;
    // Takes over another extension as the constructor does, keeping the
    // source's main-task flag when it has one (the flag is never cleared here).
    // False for anything else and for a refused copy.
    bool _AssignProfile(const std::shared_ptr<ITaskConfig>& rhs_) override;
    void _CleanUp() override;

    std::shared_ptr<tavrinrte::api::IRCTask> _rcTaskInst() const { return i_; }
    // Stored and handed back only; no check of validity or the frozen state.
    std::shared_ptr<UTaskMirror> _utaskMirror() const { return utm_; }
    void _SetUTaskMirror(std::shared_ptr<UTaskMirror> utm_);

    // Any thread.
    std::optional<std::int64_t> _bookedTaskID() const;
    // Any thread.
    std::optional<std::int64_t> _bookedTaskIndex() const;
    // Any thread. Books the next application-task ID and its index once;
    // later calls keep the pair. Works on a frozen or invalid extension too.
    void _BookTaskID();
    // Any thread. As _BookTaskID, and holds the booked ID
    // (TaskTools::GetNextHeldAppTaskID), the one booked before too. The ID
    // now held, for the caller to release; none when none could be booked.
    [[nodiscard]] std::optional<std::int64_t> _BookHeldTaskID();

private:
    using Booking = std::pair<std::optional<std::int64_t>, std::optional<std::int64_t>>;
    Booking BookedPair_() const;
    // _BookTaskID, holding the ID with bHold_; the ID held.
    std::optional<std::int64_t> Book_(bool bHold_);
    // Copy from another extension; this one's freeze check has passed.
    bool AssignFrom_(const XTaskConfExt& rhs_, std::optional<bool> bMainXT_);

    ETaskPrfExtFlag xbm_ = ETaskPrfExtFlag::bfNone;
    std::shared_ptr<UTaskMirror> utm_;
    std::shared_ptr<tavrinrte::api::IRCTask> i_;  // callback-task instance
    mutable HostMutex m_;
    std::optional<std::int64_t> tid_ TRTE_GUARDED_BY(m_);
    std::optional<std::int64_t> idx_ TRTE_GUARDED_BY(m_);
};

template <>
struct FwEnumTraits<XTaskConfExt::ETaskPrfExtFlag> {
    using E = XTaskConfExt::ETaskPrfExtFlag;
    static constexpr EFwEnumKind kKind = EFwEnumKind::eIntFlag;
    static constexpr std::array kMembers = {TRTE_FWENUM_MEMBER(E, bfNone), TRTE_FWENUM_MEMBER(E, bfRcTask),
                                            TRTE_FWENUM_MEMBER(E, bfUnitTest)};
};
static_assert(fwenum::HasUniqueValues<XTaskConfExt::ETaskPrfExtFlag>());

// Name without the "bf" prefix ("bfRcTask" -> "RcTask").
std::string compactName(XTaskConfExt::ETaskPrfExtFlag e_);

}  // namespace trte
