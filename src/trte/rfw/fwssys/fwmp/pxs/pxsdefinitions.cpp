/*
 * Maps integers to transfer error IDs and to log text, and keeps the process-wide values from
 * which PxsSeed objects are made. A seed copies two atomics, gSeed and gMaster, which the first
 * creation settles; a forked child inherits them as they stand, so its new seeds still carry the
 * parent's ID. The first decision on the master flag wins, so CheckCreateMasterSeed has to run
 * before any other seed creation if the process is to be master.
 */
#include "trte/rfw/fwssys/fwmp/pxs/pxsdefinitions.hpp"

#include <unistd.h>

#include <atomic>
#include <csignal>

#include "trte/rfw/fwtdb/fwtxthelper.hpp"

namespace trte {

namespace {
constexpr std::int64_t V(EPxsTXErrorID e_) { return fwenum::ToInt(e_); }
}  // namespace

// The accepted values have a gap: 0, then 40 to 55. For 1 to 39, negative values or anything above
// 55 the caller gets default_, which may itself be empty.
std::optional<EPxsTXErrorID> PxsTXErrorIDConv::_FromInt(std::int64_t errID_, std::optional<EPxsTXErrorID> default_) {
    if (errID_ == V(EPxsTXErrorID::eSuccess)) return EPxsTXErrorID::eSuccess;
    if (V(EPxsTXErrorID::eDontCare) <= errID_ && errID_ <= V(EPxsTXErrorID::eOtherXcpByChildProcess))
        return fwenum::FromValue<EPxsTXErrorID>(errID_);
    return default_;
}

std::string PxsTXErrorIDConv::_FromInt2Str(std::int64_t val_) {
    // The range is tested first because e is dereferenced without a check. 41 gets its name
    // appended, 7 falls through to the plain digits.
    if (val_ == 0 ||
        (V(EPxsTXErrorID::eDontCare) <= val_ && val_ <= V(EPxsTXErrorID::eOtherXcpByChildProcess))) {
        const auto e = fwenum::FromValue<EPxsTXErrorID>(val_);
        return std::to_string(val_) + ":" + std::string(compactName(*e));
    }
    if (val_ == -SIGTERM) return std::to_string(val_) + ":" + Txt(EFwTxtID::eLogMsg_XProcConn_TID_021);
    if (val_ == -SIGKILL) return std::to_string(val_) + ":" + Txt(EFwTxtID::eLogMsg_XProcConn_TID_022);
    return std::to_string(val_);
}

std::string PxsTXErrorIDConv::_FromInt2Str(const std::optional<std::int64_t>& val_) {
    return val_ ? _FromInt2Str(*val_) : std::string("None");
}

// ---------------------------------------------------------------------------

namespace {

// Class-level values, lock-free so that a forked child can create seeds
// whatever a parent thread held at the fork. 0: no seed yet; -1: master
// flag undecided. Each is set once and only looked at afterwards (a look
// writes nothing, so no page of a forked process is copied for it).
std::atomic<std::int64_t> gSeed{0};
std::atomic<std::int8_t> gMaster{-1};

}  // namespace

[[gnu::hot]] std::pair<std::int64_t, bool> PxsSeed::ClassValues_() {
    std::int64_t s = 0;
    // The exchange succeeds only while gSeed is still 0, so of two racing threads one stores the
    // ID and both read that same value back below.
    if (gSeed.load() == 0) (void)gSeed.compare_exchange_strong(s, static_cast<std::int64_t>(::getpid()));
    std::int8_t m = -1;
    if (gMaster.load() == -1) (void)gMaster.compare_exchange_strong(m, 0);
    return {gSeed.load(), gMaster.load() == 1};
}

PxsSeed::PxsSeed() {
    const auto [s, m] = ClassValues_();
    s_ = s;
    bM_ = m;
}

[[gnu::hot]] PxsSeed::PxsSeed(Restore, std::int64_t s_arg, bool bM_arg) {
    (void)ClassValues_();
    s_ = s_arg;
    bM_ = bM_arg;
}

std::shared_ptr<PxsSeed> PxsSeed::CheckCreateMasterSeed() {
    std::int8_t m = -1;
    // Without effect once an earlier creation has put 0 into gMaster; the seed returned is then
    // not master.
    if (gMaster.load() == -1) (void)gMaster.compare_exchange_strong(m, 1);
    return std::make_shared<PxsSeed>();
}

void PxsSeed::_Reset() {
    gSeed.store(0);
    gMaster.store(-1);
}

std::shared_ptr<PxsSeed> PxsSeed::CloneAndUpdateChild() { return CloneAndUpdateChild(nullptr); }

[[gnu::hot]] std::shared_ptr<PxsSeed> PxsSeed::CloneAndUpdateChild(std::shared_ptr<PxsSeed> into_) {
    if (into_) {
        (void)ClassValues_();
        into_->s_ = s_;
        into_->bM_ = bM_;
    } else {
        into_ = std::shared_ptr<PxsSeed>(new PxsSeed(Restore{}, s_, bM_));
    }
    // Overwritten only after the old values were handed over. Called in process 200 on a seed
    // {100, true}, the result holds {100, true} and this object becomes {200, false}.
    s_ = static_cast<std::int64_t>(::getpid());
    bM_ = false;
    return into_;
}

Value PxsSeed::ToValue() const { return Value{{"s", s_}, {"m", bM_}}; }

std::shared_ptr<PxsSeed> PxsSeed::FromValue(const Value& v_) {
    // An extra key is rejected as well as a missing one, so the size and both lookups are needed.
    if (!v_.is_object() || v_.size() != 2) return nullptr;
    const auto s = v_.find("s");
    const auto m = v_.find("m");
    if (s == v_.end() || m == v_.end() || !s->is_number_integer() || !m->is_boolean()) return nullptr;
    return std::shared_ptr<PxsSeed>(new PxsSeed(Restore{}, s->get<std::int64_t>(), m->get<bool>()));
}

}  // namespace trte
