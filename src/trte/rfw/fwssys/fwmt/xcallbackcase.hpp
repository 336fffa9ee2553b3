#pragma once

// Callback cases of callback-driven tasks: the five callback roles, one
// callback (its role, its invocable, its generic-parameter flag) and the
// checked set of at most one callback per role, given as plain callables or
// as the methods of a phased-execution object.
//
// A case is built on one thread and then read from any thread; its clean-up
// may run while another thread looks callbacks up or calls them: a late
// look-up answers none, a late call answers an empty result.

#include <any>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "tavrinrte/api/iphasedxf.hpp"
#include "trte/rfw/fwssys/fwcore/base/fwinvocable.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/hostmutex.hpp"
#include "trte/rfw/fwssys/fwcore/types/commontypes.hpp"
#include "trte/rfw/fwssys/fwcore/types/commontypes2.hpp"

namespace trte {

enum class EXCallbackID : std::int8_t {
    eSetup = 0,
    eRun,
    eTeardown,
    eProcExtMsg,
    eProcIntMsg,
};

template <>
struct FwEnumTraits<EXCallbackID> {
    static constexpr EFwEnumKind kKind = EFwEnumKind::eIntEnum;
    static constexpr std::array kMembers = {
        TRTE_FWENUM_MEMBER(EXCallbackID, eSetup),      TRTE_FWENUM_MEMBER(EXCallbackID, eRun),
        TRTE_FWENUM_MEMBER(EXCallbackID, eTeardown),   TRTE_FWENUM_MEMBER(EXCallbackID, eProcExtMsg),
        TRTE_FWENUM_MEMBER(EXCallbackID, eProcIntMsg),
    };
};
static_assert(fwenum::HasUniqueValues<EXCallbackID>());

constexpr bool isSetup(EXCallbackID id_) noexcept { return id_ == EXCallbackID::eSetup; }
constexpr bool isRun(EXCallbackID id_) noexcept { return id_ == EXCallbackID::eRun; }
constexpr bool isTeardown(EXCallbackID id_) noexcept { return id_ == EXCallbackID::eTeardown; }
constexpr bool isProcExtMsg(EXCallbackID id_) noexcept { return id_ == EXCallbackID::eProcExtMsg; }
constexpr bool isProcIntMsg(EXCallbackID id_) noexcept { return id_ == EXCallbackID::eProcIntMsg; }

// One callback of a case. Role, invocable and flag are fixed by the
// constructor; clean-up drops the invocable and makes the callback invalid
// for good. Any thread.
class XCallback : public AbsSlotsObject {
public:
    // Invalid from the start when id_ is none.
    XCallback(std::optional<EXCallbackID> id_, std::shared_ptr<FwInvocable> cbif_, bool bGeneric_);
    XCallback(const XCallback&) = delete;
    XCallback& operator=(const XCallback&) = delete;
    ~XCallback() override = default;

    // The invocable's result; empty when invalid (nothing is called then).
    // What the callable raises passes to the caller.
    template <class... A>
    std::any operator()(A&&... args_) const {
        std::vector<std::any> v;
        v.reserve(sizeof...(A));
        (v.emplace_back(std::forward<A>(args_)), ...);
        return Invoke(std::move(v));
    }
    std::any Invoke(std::vector<std::any> args_) const;

    [[nodiscard]] bool isValid() const noexcept { return bValid_.load(std::memory_order_acquire); }
    [[nodiscard]] bool isSetup() const noexcept { return Is_(trte::isSetup); }
    [[nodiscard]] bool isRun() const noexcept { return Is_(trte::isRun); }
    [[nodiscard]] bool isTeardown() const noexcept { return Is_(trte::isTeardown); }
    [[nodiscard]] bool isProcExtMsg() const noexcept { return Is_(trte::isProcExtMsg); }
    [[nodiscard]] bool isProcIntMsg() const noexcept { return Is_(trte::isProcIntMsg); }
    [[nodiscard]] bool isGeneric() const noexcept { return isValid() && bG_; }
    // None once invalid.
    [[nodiscard]] std::optional<EXCallbackID> callbackID() const noexcept;
    [[nodiscard]] std::optional<std::string> callbackName() const;
    [[nodiscard]] std::optional<FwIdentity> ifsoruce() const;
    [[nodiscard]] std::optional<ECIFSpecType> ifSpecType() const;
    // The invocable; null once invalid.
    [[nodiscard]] std::shared_ptr<const FwInvocable> _callbackFunction() const;

    // Whether the callable's parameters fit the way its role is called;
    // refusals are reported here.
    [[nodiscard]] bool CheckCallbackSignature(const std::string& rctClassName_) const;

protected:
    std::optional<std::string> _ToString() const override;
    void _CleanUp() override;

private:
    bool Is_(bool (*pred_)(EXCallbackID) noexcept) const noexcept { return isValid() && xid_ && pred_(*xid_); }

    const std::optional<EXCallbackID> xid_;
    const bool bG_;
    std::atomic<bool> bValid_;
    SharedSlot<FwInvocable> inv_;  // emptied by clean-up
};

// A plain callable given for one role: any callable the invocables take (a
// function pointer, FwBind(...), a lambda, a std::function, a functor). A
// default-constructed source is "not given"; a source given as an empty
// function or a null pointer is given but gives no callable.
class XCallbackSource {
public:
    XCallbackSource() = default;
    XCallbackSource(std::nullopt_t) {}  // NOLINT: "not given"
    template <class S>
    requires(!std::is_same_v<std::remove_cvref_t<S>, XCallbackSource> &&
             !std::is_same_v<std::remove_cvref_t<S>, std::nullopt_t>)
        XCallbackSource(S&& src_)  // NOLINT: implicit, as the argument of a case
        : make_(std::make_shared<Maker>([s = std::decay_t<S>(std::forward<S>(src_))]() {
              return FwInvocable::CreateInstance(s, std::nullopt, false);
          })) {}

    [[nodiscard]] bool isGiven() const noexcept { return make_ != nullptr; }
    // A valid invocable, or none; reports nothing.
    [[nodiscard]] std::optional<FwInvocable> Wrap() const { return make_ ? (*make_)() : std::nullopt; }

private:
    using Maker = std::function<std::optional<FwInvocable>()>;
    std::shared_ptr<const Maker> make_;
};

// Bit of a role in a provided-callbacks mask.
constexpr std::uint8_t XCallbackBit(EXCallbackID id_) noexcept { return std::uint8_t(1u << unsigned(id_)); }

// A phased-execution object given for a case: an instance, or a class of
// which the case makes one (default-constructed). Which methods the class
// overrides is found at compile time; a method left as the base's counts as
// not given.
class PhXFSource {
public:
    using Base = tavrinrte::api::PhasedXFBase;

    PhXFSource() = default;
    PhXFSource(std::nullopt_t) {}  // NOLINT: "not given"

    template <class T>
    requires std::is_base_of_v<Base, T>
    [[nodiscard]] static PhXFSource Of(std::shared_ptr<T> inst_) {
        PhXFSource s = ForClass_<T>();
        s.bGiven_ = true;
        s.obj_ = std::move(inst_);
        return s;
    }
    // The class given: the case default-constructs it.
    template <class T>
    requires(std::is_base_of_v<Base, T>&& std::is_default_constructible_v<T>)
    [[nodiscard]] static PhXFSource OfClass() {
        PhXFSource s = ForClass_<T>();
        s.bGiven_ = true;
        s.make_ = [] { return std::shared_ptr<Base>(std::make_shared<T>()); };
        return s;
    }

    [[nodiscard]] bool isGiven() const noexcept { return bGiven_; }
    [[nodiscard]] bool isClass() const noexcept { return static_cast<bool>(make_); }
    [[nodiscard]] const std::string& className() const noexcept { return cls_; }
    // The instance given; for a class, a new one (what its constructor
    // raises passes to the caller).
    [[nodiscard]] std::shared_ptr<Base> Instance() const { return make_ ? make_() : obj_; }
    // The overridden method of the role bound to inst_, or none.
    [[nodiscard]] std::optional<FwInvocable> Bind(const std::shared_ptr<Base>& inst_, EXCallbackID id_) const {
        return bind_ ? bind_(inst_, id_) : std::nullopt;
    }
    [[nodiscard]] std::uint8_t providedMask() const noexcept { return mask_; }

private:
    template <class T>
    static PhXFSource ForClass_();

    bool bGiven_ = false;
    std::string cls_;
    std::uint8_t mask_ = 0;
    std::shared_ptr<Base> obj_;
    std::function<std::shared_ptr<Base>()> make_;
    std::function<std::optional<FwInvocable>(const std::shared_ptr<Base>&, EXCallbackID)> bind_;
};

// The arguments of a case, by name: XCallbackCase({.rctClassName_ = "T", .cbRun_ = &Run}).
struct XCallbackCaseArgs {
    std::optional<std::string> rctClassName_ = std::nullopt;
    XCallbackSource cbRun_ = {};
    XCallbackSource cbSetup_ = {};
    XCallbackSource cbTeardown_ = {};
    XCallbackSource cbProcExtMsg_ = {};
    XCallbackSource cbProcIntMsg_ = {};
    PhXFSource cbPhXFInst_ = {};
    bool bMsgCase_ = false;
    bool bBlockingExtQ_ = false;
    bool bGenericParam_ = false;
    bool bIQueueEnabled_ = false;
};

// The checked callbacks of one callback-driven task. Built on one thread; it
// never raises for bad sources: refusals are reported and leave the case
// invalid. Queries, look-ups and clean-up: any thread.
class XCallbackCase : public AbsSlotsObject {
public:
    using CallbackPtr = std::shared_ptr<XCallback>;
    using List = std::vector<CallbackPtr>;

    explicit XCallbackCase(const XCallbackCaseArgs& args_);
    XCallbackCase(const XCallbackCase&) = delete;
    XCallbackCase& operator=(const XCallbackCase&) = delete;
    ~XCallbackCase() override = default;

    [[nodiscard]] bool isValid() const { return Snapshot_() != nullptr; }
    [[nodiscard]] bool isGeneric() const;
    [[nodiscard]] std::int64_t numCallbacks() const;
    // The callback of the role; null when the case holds none (or is invalid).
    [[nodiscard]] CallbackPtr runCallback() const { return GetCallback_(EXCallbackID::eRun); }
    [[nodiscard]] CallbackPtr setupCallback() const { return GetCallback_(EXCallbackID::eSetup); }
    [[nodiscard]] CallbackPtr teardownCallback() const { return GetCallback_(EXCallbackID::eTeardown); }
    [[nodiscard]] CallbackPtr procExtMsgCallback() const { return GetCallback_(EXCallbackID::eProcExtMsg); }
    [[nodiscard]] CallbackPtr procIntMsgCallback() const { return GetCallback_(EXCallbackID::eProcIntMsg); }
    // The phased-execution object; null in the plain form and once invalid.
    [[nodiscard]] std::shared_ptr<tavrinrte::api::PhasedXFBase> phasedXFInst() const;

    // The two class names whose methods count as not given.
    [[nodiscard]] static const std::vector<std::string>& _lstBaseClassNames();

protected:
    std::optional<std::string> _ToString() const override;
    void _CleanUp() override;

private:
    void Evaluate_(const XCallbackCaseArgs& args_);
    bool CheckRoles_(const std::string& rcn_, bool bMCase_, bool bBlockingExtQ_, bool bIQueueEnabled_);
    std::shared_ptr<const List> Snapshot_() const;
    CallbackPtr GetCallback_(EXCallbackID cid_) const;

    mutable HostMutex m_;
    std::shared_ptr<const List> a_ TRTE_GUARDED_BY(m_);  // null while invalid
    std::shared_ptr<tavrinrte::api::PhasedXFBase> i_ TRTE_GUARDED_BY(m_);
};

namespace xcallbackcase_detail {
template <class T, class M>
std::optional<FwInvocable> BindIf(bool bOverridden_, const std::shared_ptr<tavrinrte::api::PhasedXFBase>& inst_,
                                  M method_) {
    if (!bOverridden_) return std::nullopt;
    auto p = std::dynamic_pointer_cast<T>(inst_);
    if (!p) return std::nullopt;
    return FwInvocable::CreateInstance(FwBind(std::move(p), method_), std::nullopt, false);
}
}  // namespace xcallbackcase_detail

template <class T>
PhXFSource PhXFSource::ForClass_() {
    using tavrinrte::api::IPhasedXF;
    using tavrinrte::api::IPhasedXFRef;
    static_assert(std::is_base_of_v<IPhasedXF, T> != std::is_base_of_v<IPhasedXFRef, T>,
                  "a phased-execution class derives from exactly one of IPhasedXF and IPhasedXFRef");
    using I = std::conditional_t<std::is_base_of_v<IPhasedXF, T>, IPhasedXF, IPhasedXFRef>;
    // A method the class leaves as the interface's has the interface's member type.
    constexpr bool bRun = !std::is_same_v<decltype(&T::RunXTask), decltype(&I::RunXTask)>;
    constexpr bool bSetup = !std::is_same_v<decltype(&T::SetUpXTask), decltype(&I::SetUpXTask)>;
    constexpr bool bTeardown = !std::is_same_v<decltype(&T::TearDownXTask), decltype(&I::TearDownXTask)>;
    constexpr bool bExt =
        !std::is_same_v<decltype(&T::ProcessExternalMessage), decltype(&I::ProcessExternalMessage)>;
    constexpr bool bInt =
        !std::is_same_v<decltype(&T::ProcessInternalMessage), decltype(&I::ProcessInternalMessage)>;
    PhXFSource s;
    s.cls_ = FwTypeName<T>();
    s.mask_ = std::uint8_t((bRun ? XCallbackBit(EXCallbackID::eRun) : 0) |
                           (bSetup ? XCallbackBit(EXCallbackID::eSetup) : 0) |
                           (bTeardown ? XCallbackBit(EXCallbackID::eTeardown) : 0) |
                           (bExt ? XCallbackBit(EXCallbackID::eProcExtMsg) : 0) |
                           (bInt ? XCallbackBit(EXCallbackID::eProcIntMsg) : 0));
    s.bind_ = [](const std::shared_ptr<Base>& inst_, EXCallbackID id_) -> std::optional<FwInvocable> {
        using xcallbackcase_detail::BindIf;
        switch (id_) {
            case EXCallbackID::eRun:
                return BindIf<I>(bRun, inst_, &I::RunXTask);
            case EXCallbackID::eSetup:
                return BindIf<I>(bSetup, inst_, &I::SetUpXTask);
            case EXCallbackID::eTeardown:
                return BindIf<I>(bTeardown, inst_, &I::TearDownXTask);
            case EXCallbackID::eProcExtMsg:
                return BindIf<I>(bExt, inst_, &I::ProcessExternalMessage);
            case EXCallbackID::eProcIntMsg:
                return BindIf<I>(bInt, inst_, &I::ProcessInternalMessage);
        }
        return std::nullopt;
    };
    return s;
}

}  // namespace trte
