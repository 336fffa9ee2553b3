/*
 * Holds the run state as a bit mask plus a shut-down phase. Updates go through _HMLZBC to Update_,
 * which changes bm_ under the lock and then publishes the finished mask in the atomic abm_; the
 * flag queries load that copy and take no lock. The phase is not part of the mask, so _HMLZAK
 * reads it under the lock.
 */
#include "trte/rfw/fwssys/fwcore/lc/lcres.hpp"

#include "trte/rfw/fwssys/assys/fwsubsysshare.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/hostmutex.hpp"
#include "trte/rfw/fwssys/fwcore/types/commontypes2.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskchanges.hpp"

namespace trte {

namespace {

SharedSlot<HCLZ>& Sgltn() {
    static auto& s = *new SharedSlot<HCLZ>();  // never destroyed: tasks may outlast static clean-up
    return s;
}

}  // namespace

HCLZ::HCLZ(CtorKey) : bm_(HCLZK::eRStIdle), cph_(std::nullopt), bMR_(true) {}

std::shared_ptr<HCLZ> HCLZ::Create() {
    auto reg = std::make_shared<HCLZ>(CtorKey{});
    (void)Sgltn().SetIfEmpty(reg);
    return reg;
}

std::shared_ptr<HCLZ> HCLZ::_HMLZBA() {
    if (auto reg = Sgltn().Get()) return reg;
    // Another thread may have filled the slot since Get, so the result of SetIfEmpty is returned
    // and not the object made here.
    return Sgltn().SetIfEmpty(std::make_shared<HCLZ>(CtorKey{}));
}

bool HCLZ::IsSet_(HCLZK flag_) const { return EBitMask::IsEnumBitFlagSet(bm_, flag_); }
bool HCLZ::Query_(std::initializer_list<HCLZK> flags_) const {
    // Acquire pairs with the release store at the end of Update_. One load serves the whole loop,
    // so a query over several flags judges them from the same update.
    const auto bm = static_cast<HCLZK>(abm_.load(std::memory_order_acquire));
    for (const HCLZK f : flags_) {
        if (EBitMask::IsEnumBitFlagSet(bm, f)) return true;
    }
    return false;
}
void HCLZ::Add_(HCLZK flag_) { bm_ = EBitMask::AddEnumBitFlag(bm_, flag_); }
void HCLZ::Remove_(HCLZK flag_) { bm_ = EBitMask::RemoveEnumBitFlag(bm_, flag_); }

// The composed queries read the flags once: AC = AD || AG,
// AD = AE || AF, AG = AH || AJ, BB = AE || AH.
bool HCLZ::_HMLZAA() const { return Query_({HCLZK::eRStLcNormal}); }
bool HCLZ::_HMLZAB() const { return Query_({HCLZK::eRStLcFailure}); }
bool HCLZ::_HMLZAC() const {
    return Query_({HCLZK::eRStFwSSMRunning, HCLZK::eRStFwSSMExpired, HCLZK::eRStCsdsRnunning, HCLZK::eRStCsdsStopped});
}
bool HCLZ::_HMLZAD() const { return Query_({HCLZK::eRStFwSSMRunning, HCLZK::eRStFwSSMExpired}); }
bool HCLZ::_HMLZAE() const { return Query_({HCLZK::eRStFwSSMRunning}); }
bool HCLZ::_HMLZAF() const { return Query_({HCLZK::eRStFwSSMExpired}); }
bool HCLZ::_HMLZAG() const { return Query_({HCLZK::eRStCsdsRnunning, HCLZK::eRStCsdsStopped}); }
bool HCLZ::_HMLZAH() const { return Query_({HCLZK::eRStCsdsRnunning}); }
bool HCLZ::_HMLZAJ() const { return Query_({HCLZK::eRStCsdsStopped}); }

std::optional<ELcSDRequest> HCLZ::_HMLZAK() const {
    HostLock lk(l_);
    return cph_;
}

bool HCLZ::_HMLZBB() const { return Query_({HCLZK::eRStFwSSMRunning, HCLZK::eRStCsdsRnunning}); }

void HCLZ::_HMLZBC() { _HMLZBC(UpdateArgs{}); }

void HCLZ::_HMLZBC(const UpdateArgs& args_) {
    Update_(args_);
    // Outside the register's lock: the share's mirror reads it again.
    fwsubsysshare::SyncShutDownGate();
}

void HCLZ::Update_(const UpdateArgs& args_) {
    HostLock lk(l_);

    std::optional<HCLZK> add, remove;
    // Failure is sticky: mask 1 (normal) becomes 2, and later updates without bFailure_ leave the
    // 2 in place, because normal is added only while the failure flag is absent.
    if (args_.bFailure_) {
        add = HCLZK::eRStLcFailure;
        remove = HCLZK::eRStLcNormal;
    } else if (!IsSet_(HCLZK::eRStLcFailure)) {
        add = HCLZK::eRStLcNormal;
    }
    if (remove && IsSet_(*remove)) Remove_(*remove);
    if (add && !IsSet_(*add)) Add_(*add);

    // Each pair moves forward only: the second state is final and is
    // reached only from the first.
    if (args_.bFwssmEnabled_ && !IsSet_(HCLZK::eRStFwSSMExpired) && !IsSet_(HCLZK::eRStFwSSMRunning)) {
        Add_(HCLZK::eRStFwSSMRunning);
    }
    // Tested after the enable step, so one update carrying both arguments goes through running to
    // expired. From mask 1, enabling gives 5 and expiring then gives 9; a later enable leaves 9.
    // An expiry with no running flag set is ignored.
    if (args_.bFwssmExpired_ && IsSet_(HCLZK::eRStFwSSMRunning)) {
        Remove_(HCLZK::eRStFwSSMRunning);
        if (!IsSet_(HCLZK::eRStFwSSMExpired)) Add_(HCLZK::eRStFwSSMExpired);
    }
    if (args_.bCsdsEnabled_ && !IsSet_(HCLZK::eRStCsdsStopped) && !IsSet_(HCLZK::eRStCsdsRnunning)) {
        Add_(HCLZK::eRStCsdsRnunning);
    }
    if (args_.bCsdsStopped_ && IsSet_(HCLZK::eRStCsdsRnunning)) {
        Remove_(HCLZK::eRStCsdsRnunning);
        if (!IsSet_(HCLZK::eRStCsdsStopped)) Add_(HCLZK::eRStCsdsStopped);
    }
    // Without a phase in the arguments the stored phase and bMR_ both stay, so bSDByMR counts only
    // together with a phase.
    if (args_.sdPhase_) {
        cph_ = args_.sdPhase_;
        bMR_ = args_.bSDByMR;
    }
    // Once per update: a query sees the flags before or after it, never between.
    abm_.store(static_cast<std::uint32_t>(bm_), std::memory_order_release);
    taskchanges::CountSendFacts();
}

std::string HCLZ::ToString() const { return std::string(); }

}  // namespace trte
