/*
 * Fills, reads, prints and clears the two API guides. Each constructor runs a Fill_ that moves the
 * callbacks which are present and not excluded into slots and gathers their tags in a mask; a
 * guide that cannot be filled is reported and cleaned up instead. Slots, excluded mask and owner
 * pointer are guarded by m_, while the API mask and the last returned command are atomics that can
 * be read without it. Getters hand out copies made under the lock, and callables that are replaced
 * or cleared are destroyed only after it is released.
 */
#include "trte/rfw/fwssys/fwcore/ipc/tsk/tasktools_apiguide.hpp"

#include <algorithm>
#include <cctype>
#include <utility>

#include <fmt/format.h>

#include "trte/rfw/fwssys/assys/ifs/ifcoretask.hpp"
#include "trte/rfw/fwssys/assys/ifs/ifmultitask.hpp"
#include "trte/rfw/fwssys/fwcore/logging/logdefs.hpp"
#include "trte/rfw/fwssys/fwcore/logging/vlogapi.hpp"
#include "trte/rfw/fwtdb/fwtxthelper.hpp"

namespace trte {

namespace {

// One mask of an API guide's text form: its title and value, then the name
// of each tag set in it, one a line.
template <class Tag>
std::string ApiMaskBlock(Tag mask_, bool bExcluded_) {
    const std::string title =
        Txt(bExcluded_ ? EFwTxtID::eMisc_Shared_ApiGuide_ExcludedApiMask : EFwTxtID::eMisc_Shared_ApiGuide_ApiMask);
    std::string block = FmtTxt(EFwTxtID::eMisc_Shared_FmtStr_005, title, fmt::format("{:#x}", fwenum::ToInt(mask_)));
    std::string tags(CommonDefines::_STR_EMPTY);
    for (const auto& e : FwEnumTraits<Tag>::kMembers) {
        // A set bit that matches no member shows up only in the hex value of the title line, not
        // as a name.
        if (e.value == Tag::eNone || !EBitMask::IsEnumBitFlagSet(mask_, e.value)) continue;
        tags += CommonDefines::_CHAR_SIGN_TAB;
        tags += functionName(e.value);
        tags += CommonDefines::_CHAR_SIGN_LF;
    }
    // Drops the line feed after the last name, so two tags A and B end as "\tA\n\tB" and the
    // caller decides what follows. With no tag set the block stays a single title line. The cast
    // is needed because std::isspace is undefined for negative char values.
    if (!tags.empty()) {
        while (!tags.empty() && std::isspace(static_cast<unsigned char>(tags.back()))) tags.pop_back();
        block += CommonDefines::_CHAR_SIGN_LF;
        block += tags;
    }
    return block;
}

// The text form of an API guide of class cls_ with the API mask am_ and the
// excluded mask xm_; none without an API mask (cleaned up).
template <class Tag>
std::optional<std::string> ApiGuideText(const char* cls_, std::optional<Tag> am_, std::optional<Tag> xm_,
                                        bool bCompact_) {
    if (!am_) return std::nullopt;
    std::string res = FmtTxt(EFwTxtID::eMisc_Shared_FmtStr_004, cls_, Txt(EFwTxtID::eMisc_Shared_ApiGuide_ApiMask),
                             ApiMaskBlock(*am_, false));
    if (bCompact_ || !xm_) return res;
    res += Txt(EFwTxtID::eMisc_Shared_NewlineTab);
    res += ApiMaskBlock(*xm_, true);
    return res;
}

}  // namespace

// ===========================================================================
// What both guides share
// ===========================================================================

template <class Tag>
std::optional<Tag> ApiGuideBase<Tag>::apiMask() const {
    // The acquire load pairs with the release store in StoreMask_, so no lock is needed here.
    const std::int32_t v = vam_.load(std::memory_order_acquire);
    return v == kNoMask_ ? std::nullopt : std::optional<Tag>(static_cast<Tag>(v));
}

// Unlike the API mask this is a plain optional, so reading it needs the lock. None can mean no
// exclusion was given as well as cleaned up; apiMask() tells the two apart.
template <class Tag>
std::optional<Tag> ApiGuideBase<Tag>::exclApiMask() const {
    HostLock lk(m_);
    return xm_;
}

template <class Tag>
bool ApiGuideBase<Tag>::_IsProvidingApiFunction(Tag apiFTag_) const {
    // The mask is loaded once, so the check for none and the tag test see the same value even if a
    // clean-up runs in between.
    const auto m = apiMask();
    return m && IsEnabledApiFunction(*m, apiFTag_);
}

template <class Tag>
std::optional<std::string> ApiGuideBase<Tag>::_ToString(bool bCompact_) const {
    std::optional<Tag> am;
    std::optional<Tag> xm;
    {
        // Both masks are read under one lock so that they belong to the same state. apiMask() is
        // only an atomic load and does not lock m_ a second time. The text is built after the lock
        // is released.
        HostLock lk(m_);
        am = apiMask();
        xm = xm_;
    }
    return ApiGuideText(cls_, am, xm, bCompact_);
}

// The header declares these two instantiations extern and the member bodies exist only here, so a
// guide with another tag type needs its own line.
template class ApiGuideBase<ERblApiFuncTag>;
template class ApiGuideBase<EUTaskApiFuncTag>;

// ===========================================================================
// Runnable API guide
// ===========================================================================

std::any RblMsgCall::operator()(std::vector<std::any>& a_) const {
    static auto& kNoMsg = *new const std::any();  // never destroyed: tasks may outlast static clean-up
    // The pointer form of any_cast gives null on a type mismatch instead of throwing. The match is
    // exact: a shared_ptr to a class derived from FwInvocable counts as none.
    const auto* cb = a_.size() > 1 ? std::any_cast<std::shared_ptr<FwInvocable>>(&a_[1]) : nullptr;
    return fn(a_.empty() ? kNoMsg : a_[0], cb != nullptr ? *cb : nullptr);
}

// Walks the table that ties each tag to its source callback and its slot. With runExecutable and
// setUpRunnable given and eRFTSetUpExecutable excluded, only the run slot is filled and only its
// tag joins the default mask. The gt and ncte slots have no row and stay empty.
void ARblApiGuide::Fill_(RblApiCallbacks cbs_, std::optional<ERblApiFuncTag> rblXM_) {
    struct Row {
        ERblApiFuncTag tag;
        RblApiFunc RblApiCallbacks::*src;
        RblApiFunc Fields_::*dst;
    };
    // In the definition order of ERblApiFuncTag.
    static constexpr std::array<Row, 12> kRows = {{
        {ERblApiFuncTag::eRFTRunExecutable, &RblApiCallbacks::runExecutable, &Fields_::phxr},
        {ERblApiFuncTag::eRFTSetUpExecutable, &RblApiCallbacks::setUpRunnable, &Fields_::phxs},
        {ERblApiFuncTag::eRFTTearDownExecutable, &RblApiCallbacks::tearDownRunnable, &Fields_::phxt},
        {ERblApiFuncTag::eRFTProcessInternalMsg, &RblApiCallbacks::procInternalMsg, &Fields_::phxim},
        {ERblApiFuncTag::eRFTProcessExternalMsg, &RblApiCallbacks::procExternalMsg, &Fields_::phxxm},
        {ERblApiFuncTag::eRFTProcessInternalQueue, &RblApiCallbacks::procInternalQueue, &Fields_::phxiq},
        {ERblApiFuncTag::eRFTProcessExternalQueue, &RblApiCallbacks::procExternalQueue, &Fields_::phxxq},
        {ERblApiFuncTag::eRFTOnTimeoutExpired, &RblApiCallbacks::onTimeoutExpired, &Fields_::nt},
        {ERblApiFuncTag::eRFTOnRunProgressNotification, &RblApiCallbacks::onRunProgressNotification, &Fields_::nrp},
        {ERblApiFuncTag::eRFTPrepareCeasing, &RblApiCallbacks::prepareCeasing, &Fields_::cp},
        {ERblApiFuncTag::eRFTRunCeaseIteration, &RblApiCallbacks::runCeaseIteration, &Fields_::cri},
        {ERblApiFuncTag::eRFTProcFwcErrorHandlerCallback, &RblApiCallbacks::procFwcErrorHandlerCallback,
         &Fields_::nccb},
    }};

    std::vector<std::uint64_t> excl;
    if (rblXM_) excl = EBitMask::GetIntegerBitFlagsList(*rblXM_);
    HostLock lk(m_);
    ERblApiFuncTag m = DefaultApiMask<ERblApiFuncTag>();
    xm_ = rblXM_;
    for (const auto& row : kRows) {
        if (EBitMask::IsEnumBitFlagSet(m, row.tag)) continue;
        // The excluded mask was split into single flags above, so a tag is excluded when it equals
        // one of them.
        if (std::find(excl.begin(), excl.end(), static_cast<std::uint64_t>(row.tag)) != excl.end()) continue;
        RblApiFunc& f = cbs_.*row.src;
        if (!f) continue;
        m = *AddApiFuncTag(m, row.tag);
        f_.*row.dst = std::move(f);
    }
    // Stored last, so a thread that sees the new mask without the lock finds the slots already
    // filled.
    StoreMask_(m);
}

void ARblApiGuide::FailBadExclMask_() {
    vlogapi::LogOEC(true, EFwErrorCode::VFE_00148);
    CleanUp();
}

// The old callables are swapped into a local that outlives the lock, because destroying them may
// run destructors of captured objects, which must not happen while m_ is held.
void ARblApiGuide::_CleanUp() {
    Fields_ old;
    {
        HostLock lk(m_);
        r_ = nullptr;
        StoreMask_(std::nullopt);
        xm_.reset();
        std::swap(old, f_);
    }
    xcr_.Store(std::nullopt);
}

// Returns a copy, so the caller can run it without holding m_ and a clean-up meanwhile cannot
// destroy it. It may be empty even if the mask was just seen to have the tag.
RblApiFunc ARblApiGuide::Get_(RblApiFunc Fields_::*fld) const {
    HostLock lk(m_);
    return f_.*fld;
}

// After the swap vv_ holds the old callable, which dies when the function returns, past the lock.
// Setting an empty callable leaves the tag set, so the matching _isProviding call still gives
// true.
void ARblApiGuide::Set_(RblApiFunc Fields_::*fld, RblApiFunc vv_) {
    {
        HostLock lk(m_);
        std::swap(f_.*fld, vv_);
    }
}

IAbsRunnableView* ARblApiGuide::_runnable() const {
    HostLock lk(m_);
    return r_;
}

// ===========================================================================
// Application-task API guide
// ===========================================================================

namespace {

// The task object of the application task a framework task drives: through
// its connection, the connection's agent and the agent's task; null when a
// link is missing.
std::shared_ptr<IXTask> UTaskObject(const ICoreTask& fwthrd_) {
    const auto conn = fwthrd_._utConn();
    if (!conn) return nullptr;
    const auto agent = conn->_utAgent();
    if (!agent) return nullptr;
    // May itself be null, which the caller treats like any other missing link.
    return agent->_xtInst();
}

}  // namespace

UTaskApiGuide::UTaskApiGuide(const ICoreTask* fwthrd_, std::optional<EUTaskApiFuncTag> xtXM_)
    : ApiGuideBase("UTaskApiGuide") {
    Fill_(fwthrd_, xtXM_);
}

void UTaskApiGuide::Fill_(const ICoreTask* fwthrd_, std::optional<EUTaskApiFuncTag> xtXM_) {
    // The shared pointer keeps the task object alive until Fill_ returns, so also while its
    // callbacks are fetched and moved.
    const auto xt = fwthrd_ != nullptr ? UTaskObject(*fwthrd_) : nullptr;
    if (!xt) {
        vlogapi::LogOEC(true, EFwErrorCode::VFE_00245);
        CleanUp();
        return;
    }
    std::vector<std::uint64_t> excl;
    if (xtXM_) excl = EBitMask::GetIntegerBitFlagsList(*xtXM_);
    const auto isExcluded = [&excl](EUTaskApiFuncTag t_) {
        return std::find(excl.begin(), excl.end(), static_cast<std::uint64_t>(t_)) != excl.end();
    };
    // Foreign code: asked before the guide's lock is taken.
    UTaskPhaseCallbacks cbs = xt->_UTaskPhaseCallbacks();
    // Carries the outcome out of the locked block, since the failure path has to run without the
    // lock.
    bool bRun = false;
    {
        HostLock lk(m_);
        EUTaskApiFuncTag m = DefaultApiMask<EUTaskApiFuncTag>();
        ht_ = fwthrd_;
        xm_ = xtXM_;
        for (const auto& e : FwEnumTraits<EUTaskApiFuncTag>::kMembers) {
            const EUTaskApiFuncTag tag = e.value;
            if (tag == EUTaskApiFuncTag::eNone || EBitMask::IsEnumBitFlagSet(m, tag) || isExcluded(tag)) continue;
            bool bFound = false;
            switch (tag) {
                case EUTaskApiFuncTag::eXFTRunXTask:
                    bFound = static_cast<bool>(cbs.runXTask);
                    if (bFound) f_.runXTask = std::move(cbs.runXTask);
                    break;
                case EUTaskApiFuncTag::eXFTSetUpXTask:
                    bFound = static_cast<bool>(cbs.setUpXTask);
                    if (bFound) f_.setUpXTask = std::move(cbs.setUpXTask);
                    break;
                case EUTaskApiFuncTag::eXFTTearDownXTask:
                    bFound = static_cast<bool>(cbs.tearDownXTask);
                    if (bFound) f_.tearDownXTask = std::move(cbs.tearDownXTask);
                    break;
                // A tag without a slot here leaves bFound false and never enters the mask.
                default:
                    break;
            }
            if (bFound) m = *AddApiFuncTag(m, tag);
        }
        // Excluding eXFTRunXTask has the same result as a task object without a run callback: the
        // slot is empty and the guide fails with VFE_00249.
        bRun = static_cast<bool>(f_.runXTask);
        if (bRun) {
            // Published only on success, so no reader sees a mask from a guide that lacks its run
            // callback.
            StoreMask_(m);
        } else {
            ht_ = nullptr;
            xm_.reset();
        }
    }
    if (!bRun) {
        // Called after the block above because _CleanUp locks m_ itself. It also drops set-up and
        // tear-down callbacks that were already moved into their slots.
        CleanUp();
        vlogapi::LogOEC(true, EFwErrorCode::VFE_00249);
    }
}

// Uses the same swap as the runnable guide, so the callbacks are destroyed after the lock is
// released.
void UTaskApiGuide::_CleanUp() {
    UTaskPhaseCallbacks old;
    {
        HostLock lk(m_);
        ht_ = nullptr;
        StoreMask_(std::nullopt);
        xm_.reset();
        std::swap(old, f_);
    }
    xcr_.Store(std::nullopt);
}

template <class F>
F UTaskApiGuide::Get_(F UTaskPhaseCallbacks::*fld_) const {
    HostLock lk(m_);
    return f_.*fld_;
}

// No inner block is needed: lk is a local and is destroyed before the parameter vv_, which by then
// holds the old callable.
template <class F>
void UTaskApiGuide::Set_(F UTaskPhaseCallbacks::*fld_, F vv_) {
    HostLock lk(m_);
    std::swap(f_.*fld_, vv_);
}

UTaskApiPhaseFunc UTaskApiGuide::runXTask() const { return Get_(&UTaskPhaseCallbacks::runXTask); }
void UTaskApiGuide::runXTask(UTaskApiPhaseFunc vv_) { Set_(&UTaskPhaseCallbacks::runXTask, std::move(vv_)); }
UTaskApiPhaseFunc UTaskApiGuide::setUpXTask() const { return Get_(&UTaskPhaseCallbacks::setUpXTask); }
void UTaskApiGuide::setUpXTask(UTaskApiPhaseFunc vv_) { Set_(&UTaskPhaseCallbacks::setUpXTask, std::move(vv_)); }
UTaskApiTeardownFunc UTaskApiGuide::tearDownXTask() const { return Get_(&UTaskPhaseCallbacks::tearDownXTask); }
void UTaskApiGuide::tearDownXTask(UTaskApiTeardownFunc vv_) {
    Set_(&UTaskPhaseCallbacks::tearDownXTask, std::move(vv_));
}

// The lock covers only reading the pointer; it does not extend the life of the task it points to.
const ICoreTask* UTaskApiGuide::_fwThread() const {
    HostLock lk(m_);
    return ht_;
}

}  // namespace trte
