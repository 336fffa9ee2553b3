#pragma once

// Common object model: the object base classes with their clean-up protocol,
// owner-protected objects, item deletion, the profile base, the atomic
// integer, the bit-mask helpers and the serialiser. Each class says which
// threads may call it.

#include <any>
#include <array>
#include <atomic>
#include <compare>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iosfwd>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "trte/rfw/fwssys/fwcore/base/tsannot.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/hostmutex.hpp"
#include "trte/rfw/fwssys/fwcore/types/commontypes.hpp"
#include "trte/rfw/fwssys/fwerrh/fwerrcodes.hpp"
#include "trte/rfw/fwtdb/fwtxtid.hpp"

namespace trte {

class AOCommon;
class FwFifo;
class PyThread;
enum class ETaskRightFlag : std::uint32_t;

// ---------------------------------------------------------------------------
// Object base classes
// ---------------------------------------------------------------------------

// Shared core of AbsObject and AbsSlotsObject. Derive from one of those two,
// never from this class directly.
//
// Hooks: override `_CleanUp`, `_CleanUpByOwnerRequest` and `_ToString` to
// provide them. The versions declared here mean "not provided"; an override
// never calls them (calling an intermediate base's override is fine).
class AOBase {
public:
    AOBase() noexcept;
    // A copy is a new object with a clean-up of its own still to come.
    AOBase(const AOBase&) noexcept;
    AOBase& operator=(const AOBase&) noexcept { return *this; }
    // The destructor only counts objects never cleaned up; it releases nothing.
    virtual ~AOBase();

    // Any thread, as far as the hook allows.
    virtual std::string ToString() const;

    // Item deletion (see AOCommon::Delete).
    template <class T>
    static void Delete(T&& anobject_);
    template <class T, class P>
    static void Delete(T&& anobject_, P&& posFromOrKey_);
    template <class T, class P, class Q>
    static void Delete(T&& anobject_, P&& posFromOrKey_, Q&& posTo_);
    // Any thread. Idempotent: the clean-up hook runs at most once until
    // ResetCleanupFlag, also when several threads call it at once.
    virtual void CleanUp();
    // Any thread.
    void ResetCleanupFlag();

    // Any thread. Whether clean-up has begun (the flag is set before the hook runs).
    [[nodiscard]] bool isCleanedUp() const noexcept;

protected:
    virtual void _CleanUp();
    virtual void _CleanUpByOwnerRequest();
    // The text form; nullopt (no text) makes ToString give the empty text.
    virtual std::optional<std::string> _ToString() const;

private:
    friend class AOCommon;
    enum class EFlag : std::int8_t { eUnset = -1, eFalse = 0, eTrue = 1 };
    std::atomic<EFlag> bCleanedUp_;
};

std::ostream& operator<<(std::ostream& os_, const AOBase& obj_);

// Class-level dependency injection of Cls, the class named once:
//
//   DepInjection<LogConfig>(EDepInjCmd::eInject, vals);
//
// Calls Cls::_DepInjection when Cls (or a base) declares one, else
// Cls::_ClsDepInjection, with the same arguments; returns its result.
template <class Cls, class... A>
decltype(auto) DepInjection(EDepInjCmd dinjCmd_, A&&... args_) {
    if constexpr (requires { Cls::_DepInjection(dinjCmd_, std::forward<A>(args_)...); }) {
        return Cls::_DepInjection(dinjCmd_, std::forward<A>(args_)...);
    } else {
        static_assert(
            requires { Cls::_ClsDepInjection(dinjCmd_, std::forward<A>(args_)...); },
            "DepInjection: the class declares neither _DepInjection nor _ClsDepInjection for these arguments");
        return Cls::_ClsDepInjection(dinjCmd_, std::forward<A>(args_)...);
    }
}

// Base with an open member set (messaging classes, the serialiser).
class AbsObject : public AOBase {};

// Base with a closed member layout: the base of most classes of the run time.
class AbsSlotsObject : public AOBase {};

// ---------------------------------------------------------------------------
// Item deletion support
// ---------------------------------------------------------------------------

// A list position for Delete: an integer, or a text, of which only the empty
// text is accepted (it stands for the last position).
class DeletePos {
public:
    template <class I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool>) DeletePos(I pos)
        : pos_(static_cast<std::int64_t>(pos)) {}
    DeletePos(const char* txt_) : bEmptyText_(txt_ != nullptr && *txt_ == '\0'), bText_(true) {}
    DeletePos(const std::string& txt_) : bEmptyText_(txt_.empty()), bText_(true) {}
    DeletePos(std::string_view txt_) : bEmptyText_(txt_.empty()), bText_(true) {}

    bool isInteger() const noexcept { return !bText_; }
    bool isEmptyText() const noexcept { return bText_ && bEmptyText_; }
    std::int64_t value() const noexcept { return pos_; }

private:
    std::int64_t pos_ = 0;
    bool bEmptyText_ = false;
    bool bText_ = false;
};

namespace commontypes2_detail {

void ReportVFE(EFwErrorCode errCode_);

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
concept MapLike = requires(T& c) {
    typename T::key_type;
    typename T::mapped_type;
    typename T::node_type;
    c.begin();
    c.end();
    c.clear();
    c.find(std::declval<const typename T::key_type&>());
};

// Sets (a key type without a mapped type) are no lists: Delete leaves them alone.
template <class T>
concept SetLike = !MapLike<T> && requires {
    typename T::key_type;
};

template <class T>
concept SeqLike =
    !MapLike<T> && !SetLike<T> && !std::is_same_v<T, std::string> && !std::is_same_v<T, Value> && requires(T & c) {
    typename T::value_type;
    c.begin();
    c.end();
    c.clear();
    c.size();
    c.erase(c.begin());
    c.insert(c.begin(), std::move(*c.begin()));
};

// A framework object held by value (also inside an optional): moving it would
// copy it, so Delete cleans it up where it lies.
template <class T>
struct HoldsObjectByValue : std::is_base_of<AOBase, T> {};
template <class T>
struct HoldsObjectByValue<std::optional<T>> : HoldsObjectByValue<T> {};

template <class>
inline constexpr bool kAlwaysFalse = false;

template <class T>
concept SeqOfObjectsByValue = SeqLike<T> && HoldsObjectByValue<typename T::value_type>::value;

template <class T>
concept PointerLike = requires(T& p) {
    static_cast<bool>(p);
    *p;
}
&&(std::is_pointer_v<T> || requires(T & p) { p.get(); });

}  // namespace commontypes2_detail

// The workers behind both object base classes. Never instantiated.
class AOCommon {
public:
    AOCommon() = delete;

    // Name of the owner-requested clean-up hook: the only clean-up name a
    // caller may pass to CleanUp.
    static const std::string& _CLEANUP_METHOD_PROTECTED();
    // Name of the standard clean-up hook.
    static const std::string& _CLEANUP_METHOD_STD();

    static std::string BuiltinStr(const AOBase& self_);
    static void BuiltinDel(AOBase& self_);
    static void ResetCleanupFlag(AOBase& self_);
    static std::string ToString(const AOBase& self_);
    // Standard clean-up without a name; with a name, only
    // _CLEANUP_METHOD_PROTECTED runs the owner-requested hook.
    static void CleanUp(AOBase& self_, std::optional<std::string_view> cleanupMethodName_ = std::nullopt);

    // Objects destroyed while initialised and never cleaned up.
    static std::int64_t totalNumMissingManagedCleanup();

    // Deletes the whole of anobject_: containers (sequence and map types,
    // pointers to them, Value arrays and objects) are emptied depth first and
    // every framework object met is cleaned up. Anything else, sets included,
    // is left alone. The walk runs over detached items, so a clean-up that
    // changes the container cannot break it; items added meanwhile are
    // dropped by the final clearing. If a clean-up throws, the items not yet
    // handled are put back. Framework objects held by value are never copied:
    // they are cleaned up where they lie (the storage is detached, map
    // entries leave as nodes, list items by splicing). Deleting them by
    // position from a list other than a std::list, or holding them by value
    // in a list that is itself a framework object, is refused at compile time.
    // Framework objects stay copyable; each copy is an object of its own to
    // clean up.
    template <class T>
    static void Delete(T&& anobject_);
    // Removes one entry of a map by key, or one item or a range of items of a
    // sequence by position, passing each removed item to Delete.
    template <class T, class P>
    static void Delete(T&& anobject_, P&& posFromOrKey_);
    template <class T, class P, class Q>
    static void Delete(T&& anobject_, P&& posFromOrKey_, Q&& posTo_);

private:
    static const std::string& TOSTRING_METHOD_STD_();

    template <class T>
    static void DeleteWhole_(T& obj_);
    template <class T, class K>
    static void DeleteKeyed_(T& obj_, const K* key_, bool bHasEnd_);
    template <class T>
    static void DeletePositional_(T& obj_, const DeletePos& from_, const std::optional<DeletePos>& to_);
};

// ---------------------------------------------------------------------------
// Owner-protected objects
// ---------------------------------------------------------------------------

namespace commontypes2_detail {

// Pass and ban of an owner-protected object. Any thread.
class OwnerPass {
public:
    [[nodiscard]] std::optional<std::int64_t> pass() const;
    [[nodiscard]] std::optional<bool> ban() const;
    void Set(std::optional<std::int64_t> p_, std::optional<bool> bc_);
    [[nodiscard]] bool Matches(std::optional<std::int64_t> p_) const;

private:
    mutable HostMutex mtx_;
    std::optional<std::int64_t> p_ TRTE_GUARDED_BY(mtx_);
    std::optional<bool> bBC_ TRTE_GUARDED_BY(mtx_);
};

}  // namespace commontypes2_detail

// Owner-protected variant of an object base: only the owner's pass can
// request its clean-up. Objects are made by Create, which finishes the
// construction before a refused pass cleans the object up, so the most
// derived `_CleanUp` hook runs; kRefusedCode_ is reported then.
template <class Base_, EFwErrorCode kRefusedCode_>
class ProtObjectBase : public Base_ {
public:
    class CtorKey {
        friend class ProtObjectBase;
        CtorKey() = default;
    };

    template <class T, class... A>
    requires std::is_base_of_v<ProtObjectBase, T>
    [[nodiscard]] static std::shared_ptr<T> Create(A&&... args_) {
        std::shared_ptr<T> res(new T(CtorKey{}, std::forward<A>(args_)...));
        auto& self = static_cast<ProtObjectBase&>(*res);
        self.bStdHook_ = ProvidesCleanUp_<T>();
        self.FinishConstruction_();
        return res;
    }

    ProtObjectBase(CtorKey key_, std::optional<std::int64_t> ppass_, bool bBanCleanup_ = true);

    // Any thread. Ignored while the clean-up ban is on; does nothing for a class
    // without its own `_CleanUp` (decided from the class, the flag is never touched).
    void CleanUp() override;
    // Any thread. Cleans the object up through `_CleanUpByOwnerRequest` if ppass_
    // is the owner's pass, then forgets pass and ban.
    void CleanUpByOwnerRequest(std::optional<std::int64_t> ppass_);

    // Any thread.
    [[nodiscard]] std::optional<bool> _isCUB() const { return pp_.ban(); }
    // Any thread.
    [[nodiscard]] std::optional<std::int64_t> _myPPass() const { return pp_.pass(); }

private:
    // Whether T has a `_CleanUp` of its own, decided from its type: the base
    // version is reachable here, an override (protected or private in a
    // derived class) is not, or has another class in its type.
    template <class T>
    static constexpr bool ProvidesCleanUp_() {
        if constexpr (requires { &T::_CleanUp; })
            return !std::is_same_v<decltype(&T::_CleanUp), void (AOBase::*)()>;
        else
            return true;
    }
    void FinishConstruction_();
    commontypes2_detail::OwnerPass pp_;
    bool bRefused_ = false;
    // Set by Create before the object is shared; never changed afterwards.
    bool bStdHook_ = true;
};

// Owner-protected AbsObject.
//
//   class MyObj : public ProtAbsObject {
//   public:
//       MyObj(CtorKey key_, std::optional<std::int64_t> ppass_, int x_) : ProtAbsObject(key_, ppass_) {}
//   };
//   auto obj = ProtAbsObject::Create<MyObj>(pass, 42);
class ProtAbsObject : public ProtObjectBase<AbsObject, EFwErrorCode::VFE_00485> {
public:
    using ProtObjectBase::ProtObjectBase;
};

// Owner-protected AbsSlotsObject; see ProtAbsObject.
class ProtAbsSlotsObject : public ProtObjectBase<AbsSlotsObject, EFwErrorCode::VFE_00486> {
public:
    using ProtObjectBase::ProtObjectBase;
};

// ---------------------------------------------------------------------------
// Profile base
// ---------------------------------------------------------------------------

// Base of the core task and thread profiles: a profile type, a validation
// status and a table of keyed attributes that per-class handlers validate.
//
// Profiles are made by Create, which runs the validation of the most derived
// class once construction has finished:
//
//   class MyPrf : public AbsFwProfile {
//   public:
//       MyPrf(CtorKey key_, const AttrTable& attrs_) : AbsFwProfile(key_, EProfileType::eTask, &attrs_) {}
//   };
//   auto prf = AbsFwProfile::Create<MyPrf>(attrs);
//
// A class registers its handler list under ClassNameOf<T>() before its first
// instance is validated. The registry functions: any thread. An instance is
// not locked: one thread builds it; once frozen, any thread may read it.
class AbsFwProfile : public AbsSlotsObject {
public:
    enum class EProfileType : std::int32_t { eTimer = 0, eTask = 1, eThread = 2 };
    enum class EValidationStatus : std::int32_t { eNone = 0, eInvalid = 1, eValid = 2, eFrozen = 3 };

    // Attribute key to value; an empty std::any is none.
    using AttrTable = std::map<std::string, std::any>;
    // Handler of one attribute: the profile, the value, then one value per
    // optional attribute name (none where absent); no optional values when the
    // record names none.
    using HandlerFunc =
        std::function<void(AbsFwProfile& prf_, const std::any& val_, const std::vector<std::any>& optVals_)>;

    class ProfileAttributeHandler {
    public:
        ProfileAttributeHandler(std::string attrName_, HandlerFunc handler_,
                                std::optional<std::vector<std::string>> optionaAttrsNames_ = std::nullopt)
            : h_(std::move(handler_)), n_(std::move(attrName_)), an_(std::move(optionaAttrsNames_)) {}
        const HandlerFunc& handler() const { return h_; }
        const std::string& attrName() const { return n_; }
        const std::optional<std::vector<std::string>>& optAttrsNames() const { return an_; }

    private:
        HandlerFunc h_;
        std::string n_;
        std::optional<std::vector<std::string>> an_;
    };
    using HandlerList = std::vector<ProfileAttributeHandler>;

    // Codes of the refusals of one kind of start arguments.
    struct StartArgsCodes {
        EFwErrorCode frozen_;    // the profile is frozen
        EFwErrorCode notValid_;  // the profile is not valid
        EFwErrorCode again_;     // the arguments were set before
    };

    class CtorKey {
        friend class AbsFwProfile;
        CtorKey() = default;
    };

    template <class T, class... A>
    requires std::is_base_of_v<AbsFwProfile, T>
    [[nodiscard]] static std::shared_ptr<T> Create(A&&... args_) {
        std::shared_ptr<T> res(new T(CtorKey{}, std::forward<A>(args_)...));
        static_cast<AbsFwProfile&>(*res).FinishConstruction_();
        return res;
    }

    // The type is refused (FE_00416) when it is none or no member. The
    // attributes (null: none) are validated once construction has finished.
    AbsFwProfile(CtorKey key_, std::optional<EProfileType> ptype_, const AttrTable* profileAttrs_ = nullptr);

    // Attribute keys shared by the derived profiles.
    static const std::string& _ATTR_KEY_ARGS();
    static const std::string& _ATTR_KEY_AUTO_START_ENCLOSED_PYTHREAD();
    static const std::string& _ATTR_KEY_ENCLOSED_PYTHREAD();
    static const std::string& _ATTR_KEY_KWARGS();
    static const std::string& _ATTR_KEY_TASK_NAME();
    static const std::string& _ATTR_KEY_TASK_RIGHTS();
    static const std::string& _ATTR_KEY_TASK_ID();

    // Class name used for the handler registry: the type's name without namespaces.
    static std::string ClassNameOf(const std::type_info& ti_);
    template <class T>
    static std::string ClassNameOf() {
        return ClassNameOf(typeid(T));
    }

    bool isValid() const;
    bool isFrozen() const;
    bool isTimerProfile() const;
    bool isTaskProfile() const;
    bool isThreadProfile() const;
    bool isDrivingXTaskTaskProfile() const { return _isDrivingXTaskTaskProfile(); }
    virtual bool _isDrivingXTaskTaskProfile() const { return false; }

    // Any thread (status, type and table are guarded by one small mutex; no
    // call out is made under it).
    std::optional<EValidationStatus> profileStatus() const;
    void SetProfileStatus(std::optional<EValidationStatus> val_);
    // The attribute table itself; null after clean-up. Construction and
    // single-threaded use only: other threads read through _GetProfileAttr.
    AttrTable* profileAttributes() TRTE_NO_THREAD_SAFETY_ANALYSIS { return aa_ ? &*aa_ : nullptr; }
    const AttrTable* profileAttributes() const TRTE_NO_THREAD_SAFETY_ANALYSIS { return aa_ ? &*aa_ : nullptr; }
    void SetProfileAttributes(std::optional<AttrTable> val_);
    std::optional<EProfileType> profileType() const;

    virtual std::shared_ptr<FwFifo> internalQueue() const { return nullptr; }
    virtual std::shared_ptr<FwFifo> externalQueue() const { return nullptr; }
    virtual bool Freeze();

    // Task queries of the task and thread profiles; any thread. A profile
    // that is not valid answers none, false or null.
    bool isEnclosingPyThread() const;
    bool isEnclosingStartupThread() const;
    std::optional<bool> isAutoStartEnclHThrdEnabled() const;
    std::optional<std::int64_t> dtaskUID() const;
    std::optional<std::string> dtaskName() const;
    std::optional<ETaskRightFlag> taskRightsMask() const;
    std::shared_ptr<PyThread> enclosedPyThread() const;
    std::optional<Value> args() const;
    std::optional<Value> kwargs() const;

    // The attribute's value as a T; none when absent, of another type, or the
    // profile is not valid. Any thread.
    template <class T>
    std::optional<T> _GetProfileAttrAs(const std::string& attrName_) const {
        const std::any a = _GetProfileAttr(attrName_);
        if (const auto* v = std::any_cast<T>(&a)) return *v;
        return std::nullopt;
    }

    static bool _IsAutoGeneratedTaskNameEnabled() { return true; }
    // Registers the handler list of a class once; a second registration is
    // refused (FE_00826) and the first list stays.
    static bool _SetProfileHandlersList(const std::string& className_, HandlerList profileHandlersList_);
    static bool _CheckMutuallyExclusiveAttrs(const AttrTable& dictAttrs_,
                                             const std::vector<std::string>& mutuallyExclusiveAttrs_);

    // The list registered under the name of the object's own class, or null.
    const HandlerList* _GetProfileHandlersList() const;
    // The attribute's value (empty when none or absent); only a valid profile
    // answers unless bIgnoreStatus_ is set.
    std::any _GetProfileAttr(const std::string& attrName_, bool bIgnoreStatus_ = false) const;
    // Stores the value under the key (replacing it); false once the table is
    // gone (after clean-up). Any thread.
    bool _SetProfileAttr(const std::string& attrName_, std::any val_);

    // Runs the registered handlers over the attributes given (null: none).
    virtual void _Validate(const AttrTable* dictAttrs_);

protected:
    std::optional<std::string> _ToString() const override;
    void _CleanUp() override;

    // Creating thread only. The common end of a task or thread profile's
    // freeze: warns with renameTxt_ when another name was stored; without a name
    // reports noName_ and invalidates; stores ID and name, defaults the start
    // arguments, then freezes (refused_ when the base refuses).
    [[nodiscard]] bool _FreezeTaskProfile(std::int64_t tskID_, const std::optional<std::string>& tskName_,
                                          EFwTxtID renameTxt_, EFwErrorCode noName_, EFwErrorCode refused_);
    // The start of a task or thread profile's validation: the handler list,
    // or null where the validation ends. Without a list reports noList_
    // (and invalidates after a failed construction, bInvalidEnding_); after
    // a failed construction invalidates; validated before: reports again_.
    const HandlerList* _HandlersToValidate(bool bInvalidEnding_, EFwErrorCode noList_, EFwErrorCode again_);
    // Creating thread only. Stores a copy of a list (bKw_: a dictionary) once;
    // the profile's isValid afterwards.
    bool _SetStartArgs(const std::any& val_, bool bKw_, const StartArgsCodes& codes_);
    // Drops the stored start arguments, whatever the status.
    void _ReleaseStartArgs();
    // Runs the handlers of hl_ over dictAttrs_, leaving out the record of
    // skipAttr_ (null: none).
    void _RunProfileHandlers(const HandlerList& hl_, const AttrTable& dictAttrs_,
                             const std::string* skipAttr_ = nullptr);
    // Construction helpers of the task and thread profiles. Registers the
    // handler table of T once per process (serialised); the result of the
    // registration.
    template <class T>
    static bool _RegisterProfileHandlersOnce(const HandlerList& (*table_)()) {
        static std::once_flag once;
        static bool bRes = false;
        std::call_once(once, [table_] { bRes = _SetProfileHandlersList(ClassNameOf<T>(), table_()); });
        return bRes;
    }
    // Entry i_ of a handler's optional values; none past their end.
    static std::any _OptArgAt(const std::vector<std::any>& v_, std::size_t i_) {
        return i_ < v_.size() ? v_[i_] : std::any{};
    }
    // The value under k_; none when absent.
    static std::any _AttrAt(const AttrTable& d_, const std::string& k_) {
        const auto it = d_.find(k_);
        return it == d_.end() ? std::any{} : it->second;
    }
    // Adds the handlers of the two start-argument keys.
    static void _AddStartArgsHandlers(HandlerList& hl_, const StartArgsCodes& args_, const StartArgsCodes& kwargs_);
    // Adds the entries of tpAttrs_ (null: none) that isNone_ does not skip;
    // false (collision_ reported) for a key already in dict_.
    static bool _MergeCtorAttrs(AttrTable& dict_, const AttrTable* tpAttrs_, bool (*isNone_)(const std::any&),
                                EFwErrorCode collision_);
    // A given rights value must be a rights mask (else FE_00103) that passes
    // the general check; false (refused_ reported) otherwise. None passes.
    static bool _CheckCtorRights(const std::any& rights_, EFwErrorCode refused_);
    // A task name given as a text, stripped; false for an empty text or one
    // of another type (FE_00032).
    static bool _TakeTaskName(const std::any& taskName_, std::string& out_);
    // The auto-start flag: absent leaves out_ as it is; another type than
    // bool is refused (FE_00103).
    static bool _TakeAutoStartFlag(const std::any& val_, bool& out_);

private:
    static const HandlerList* GetProfileHandlersList_(const std::string& className_);
    void FinishConstruction_();

    mutable HostMutex pm_;
    std::optional<EProfileType> pt_ TRTE_GUARDED_BY(pm_);
    std::optional<EValidationStatus> ps_ TRTE_GUARDED_BY(pm_);
    std::optional<AttrTable> aa_ TRTE_GUARDED_BY(pm_);
    std::unique_ptr<AttrTable> pending_;
    bool bPendingValidation_ = false;
};

template <>
struct FwEnumTraits<AbsFwProfile::EProfileType> {
    static constexpr EFwEnumKind kKind = EFwEnumKind::eIntEnum;
    static constexpr std::array kMembers = {
        TRTE_FWENUM_MEMBER(AbsFwProfile::EProfileType, eTimer),
        TRTE_FWENUM_MEMBER(AbsFwProfile::EProfileType, eTask),
        TRTE_FWENUM_MEMBER(AbsFwProfile::EProfileType, eThread),
    };
};
static_assert(fwenum::HasUniqueValues<AbsFwProfile::EProfileType>());

template <>
struct FwEnumTraits<AbsFwProfile::EValidationStatus> {
    static constexpr EFwEnumKind kKind = EFwEnumKind::eIntEnum;
    static constexpr std::array kMembers = {
        TRTE_FWENUM_MEMBER(AbsFwProfile::EValidationStatus, eNone),
        TRTE_FWENUM_MEMBER(AbsFwProfile::EValidationStatus, eInvalid),
        TRTE_FWENUM_MEMBER(AbsFwProfile::EValidationStatus, eValid),
        TRTE_FWENUM_MEMBER(AbsFwProfile::EValidationStatus, eFrozen),
    };
};
static_assert(fwenum::HasUniqueValues<AbsFwProfile::EValidationStatus>());

// ---------------------------------------------------------------------------
// Atomic integer
// ---------------------------------------------------------------------------

template <class T>
concept IntegerLike = (std::is_integral_v<T> || std::is_enum_v<T>);

// An object whose integer `value` an atomic integer presents as its own
// (attribute mode); nullopt stands for an absent or none attribute.
class IAtomicValueHolder {
public:
    virtual ~IAtomicValueHolder() = default;
    virtual std::optional<std::int64_t> value() const = 0;
    virtual std::optional<std::string> name() const { return std::nullopt; }
};

// An integer under a re-entrant lock of its own (plain mode), or a locked view
// of a held object's value (attribute mode); the mode is fixed by the
// constructor. In attribute mode every read goes through to the held object,
// which the lock does not protect: it serialises only accesses made through
// the atomic integer.
//
// Errors: after CleanUp every operation that needs the lock throws
// std::logic_error (the lock itself lives as long as the object). Reading a
// value that is missing (a rejected constructor argument, a held object
// without value) throws std::logic_error, and so do Increment and Decrement in
// attribute mode once FE_00421 / FE_00422 is reported: the held object is
// never stepped. SetValue with the other mode's kind of argument throws
// std::logic_error and leaves the instance unchanged.
//
// Any thread: every member takes the instance lock, except as noted.
class AtomicInteger {
public:
    using HolderPtr = std::shared_ptr<IAtomicValueHolder>;

    AtomicInteger() : AtomicInteger(0) {}
    template <IntegerLike T>
    explicit AtomicInteger(T value_) : v_(ToInt_(value_)) {}
    // Attribute mode over holder_. A null holder or one without value reports
    // FE_00420 and leaves the instance in plain mode without a value.
    explicit AtomicInteger(HolderPtr holder_);
    AtomicInteger(const AtomicInteger&) = delete;
    AtomicInteger& operator=(const AtomicInteger&) = delete;

    std::int64_t value() const;
    // Attribute mode: the held object's name when it has one; otherwise the
    // decimal digits of the value.
    std::string name() const;
    template <IntegerLike T>
    std::int64_t SetValue(T value_) {
        return SetValue_(ToInt_(value_));
    }
    // Attribute mode: replaces the held object and returns its value. A null
    // holder (FE_00104) or one without value (FE_00105) is reported and stored
    // all the same; reading the value then fails until a sound one is set.
    std::int64_t SetValue(HolderPtr holder_);
    // The new value; throws std::overflow_error at the limits of int64_t, leaving the value.
    // The constructor and SetValue throw it for an integer beyond that range.
    std::int64_t Increment();
    std::int64_t Decrement();
    void CleanUp();
    std::string ToString() const;
    // The lock, or null after CleanUp.
    std::recursive_mutex* _lock() const;

    bool operator==(const AtomicInteger& other_) const;
    std::strong_ordering operator<=>(const AtomicInteger& other_) const;
    // Integers compare by value, also those beyond the int64_t range.
    template <IntegerLike T>
    bool operator==(T other_) const {
        return CompareInt_(other_) == 0;
    }
    template <IntegerLike T>
    std::strong_ordering operator<=>(T other_) const {
        return CompareInt_(other_) <=> 0;
    }
    // Against a held-value object: a null one reports FE_00423, one without
    // value a bad use; both then compare unequal and less.
    bool operator==(const HolderPtr& other_) const;
    std::strong_ordering operator<=>(const HolderPtr& other_) const;

private:
    // The value as a standard integer type (booleans and characters promoted).
    template <IntegerLike T>
    static auto Underlying_(T v_) {
        if constexpr (std::is_enum_v<T>)
            return +static_cast<std::underlying_type_t<T>>(v_);
        else
            return +v_;
    }
    // Throws std::overflow_error for a value beyond the int64_t range.
    template <IntegerLike T>
    static std::int64_t ToInt_(T v_) {
        const auto u = Underlying_(v_);
        if (!std::in_range<std::int64_t>(u)) throw std::overflow_error("atomic integer out of range");
        return static_cast<std::int64_t>(u);
    }
    template <IntegerLike T>
    int CompareInt_(T other_) const {
        const auto u = Underlying_(other_);
        if (std::in_range<std::int64_t>(u)) return Compare_(static_cast<std::int64_t>(u));
        return CompareBeyond_(std::cmp_greater(u, 0));
    }
    std::int64_t SetValue_(std::int64_t value_);
    std::int64_t Step_(std::int64_t step_);
    int Compare_(std::int64_t other_) const;
    // Against an integer beyond the int64_t range, above it or below it.
    int CompareBeyond_(bool bAbove_) const;
    int CompareHolder_(const HolderPtr& other_) const;
    void CheckUsable_() const;
    // The value as read now; the caller holds the lock.
    std::optional<std::int64_t> Read_() const;
    std::int64_t ReadOrThrow_() const;

    // Re-entrant (a comparison with itself takes it twice), so not a HostMutex;
    // the fields below are guarded by it.
    mutable std::recursive_mutex l_;
    bool bCleanedUp_ = false;        // guarded by l_
    bool bA_ = false;                // fixed by the constructor; read without the lock
    std::optional<std::int64_t> v_;  // guarded by l_
    HolderPtr h_;                    // guarded by l_
};

// ---------------------------------------------------------------------------
// Bit-mask helpers
// ---------------------------------------------------------------------------

template <class E>
concept BitFlagEnum = std::is_enum_v<E>;

namespace commontypes2_detail {

// The flags argument of the bit-mask helpers: one flag, a std::vector of
// flags, or a braced list (whose flags take the mask's type).
template <class L>
struct FlagListTraits {};
template <class F>
requires IntegerLike<F>
struct FlagListTraits<F> {
    using Flag = F;
    static std::array<F, 1> Of(const F& f_) { return {f_}; }
};
template <class F>
requires(IntegerLike<F> && !std::is_same_v<F, bool>) struct FlagListTraits<std::vector<F>> {
    using Flag = F;
    static const std::vector<F>& Of(const std::vector<F>& l_) { return l_; }
};
template <class F>
requires IntegerLike<F>
struct FlagListTraits<std::initializer_list<F>> {
    using Flag = F;
    static std::span<const F> Of(const std::initializer_list<F>& l_) { return {l_.begin(), l_.size()}; }
};

}  // namespace commontypes2_detail

// One flag, a std::vector of flags or a braced list of flags.
template <class L>
concept FlagList = requires {
    typename commontypes2_detail::FlagListTraits<L>::Flag;
};
template <FlagList L>
using FlagOf = typename commontypes2_detail::FlagListTraits<L>::Flag;
template <class L>
concept EnumFlagList = FlagList<L> && BitFlagEnum<FlagOf<L>>;

// Helpers over flag enumerations and plain integer masks. Masks are values:
// Add and Remove return the new mask. With bCheckTypeMatch_ (default), a flag
// of another enumeration than the mask's is reported and the result is false
// or none; Add and Remove of flags of the mask's own type cannot fail and
// give the mask type itself. Every flags argument is a FlagList; a braced
// list takes the mask's type:
//
//   EBitMask::AddEnumBitFlag(mask, EFlag::eA);
//   EBitMask::AddEnumBitFlag(mask, {EFlag::eA, EFlag::eB});
//   EBitMask::AddEnumBitFlag(mask, flagsVector);
//
// No state; any thread.
class EBitMask {
public:
    EBitMask() = delete;
    static constexpr std::int64_t eNone = 0;

    template <BitFlagEnum E, BitFlagEnum F>
    using MaskResult = std::conditional_t<std::is_same_v<E, F>, E, std::optional<E>>;

    // Single-bit values of the mask, lowest first; a negative mask is examined
    // over the bit length of its magnitude. Integer masks and flags are answered
    // in the unsigned 64-bit domain, so bit 63 is 2^63.
    template <IntegerLike T>
    [[nodiscard]] static std::vector<std::uint64_t> GetIntegerBitFlagsList(T iBitMask_) {
        return GetIntegerBitFlagsList_(ToU_(iBitMask_), std::is_enum_v<T> ? false : IsNeg_(iBitMask_));
    }

    template <BitFlagEnum E, EnumFlagList L = std::initializer_list<E>>
    [[nodiscard]] static bool IsEnumBitFlagSet(E eBitMask_, const L& eBitFlags_, bool bCheckTypeMatch_ = true,
                                               bool bAny_ = false) {
        return IsSet_(eBitMask_, commontypes2_detail::FlagListTraits<L>::Of(eBitFlags_), bCheckTypeMatch_, bAny_);
    }
    template <BitFlagEnum E, EnumFlagList L = std::initializer_list<E>>
    [[nodiscard]] static bool IsAnyEnumBitFlagSet(E eBitMask_, const L& eBitFlags_, bool bCheckTypeMatch_ = true) {
        return IsEnumBitFlagSet(eBitMask_, eBitFlags_, bCheckTypeMatch_, true);
    }
    template <BitFlagEnum E, EnumFlagList L = std::initializer_list<E>>
    [[nodiscard]] static MaskResult<E, FlagOf<L>> AddEnumBitFlag(E eBitMask_, const L& eBitFlags_,
                                                                 bool bCheckTypeMatch_ = true) {
        return Combine_(eBitMask_, commontypes2_detail::FlagListTraits<L>::Of(eBitFlags_), bCheckTypeMatch_, true);
    }
    template <BitFlagEnum E, EnumFlagList L = std::initializer_list<E>>
    [[nodiscard]] static MaskResult<E, FlagOf<L>> RemoveEnumBitFlag(E eBitMask_, const L& eBitFlags_,
                                                                    bool bCheckTypeMatch_ = true) {
        return Combine_(eBitMask_, commontypes2_detail::FlagListTraits<L>::Of(eBitFlags_), bCheckTypeMatch_, false);
    }

    // Integer helpers; booleans and enumeration values count as integers.
    // IsIntegerBitFlagSet is an all test.
    template <IntegerLike T, FlagList L = std::initializer_list<T>>
    [[nodiscard]] static bool IsIntegerBitFlagSet(T iBitMask_, const L& iBitFlags_) {
        for (const auto& f : commontypes2_detail::FlagListTraits<L>::Of(iBitFlags_))
            if ((ToU_(iBitMask_) & ToU_(f)) == static_cast<std::uint64_t>(eNone)) return false;
        return true;
    }
    template <IntegerLike T, FlagList L = std::initializer_list<T>>
    [[nodiscard]] static std::uint64_t AddIntegerBitFlag(T iBitMask_, const L& iBitFlags_) {
        std::uint64_t m = ToU_(iBitMask_);
        for (const auto& f : commontypes2_detail::FlagListTraits<L>::Of(iBitFlags_)) m |= ToU_(f);
        return m;
    }
    template <IntegerLike T, FlagList L = std::initializer_list<T>>
    [[nodiscard]] static std::uint64_t RemoveIntegerBitFlag(T iBitMask_, const L& iBitFlags_) {
        std::uint64_t m = ToU_(iBitMask_);
        for (const auto& f : commontypes2_detail::FlagListTraits<L>::Of(iBitFlags_)) m &= ~ToU_(f);
        return m;
    }

private:
    template <IntegerLike T>
    static std::uint64_t ToU_(T v_) {
        if constexpr (std::is_enum_v<T>)
            return static_cast<std::uint64_t>(static_cast<std::underlying_type_t<T>>(v_));
        else
            return static_cast<std::uint64_t>(v_);
    }
    template <IntegerLike T>
    static bool IsNeg_(T v_) {
        if constexpr (std::is_signed_v<T>)
            return v_ < 0;
        else
            return false;
    }
    static std::vector<std::uint64_t> GetIntegerBitFlagsList_(std::uint64_t bits_, bool bNegative_);
    static void ReportMismatch_(EFwErrorCode errCode_);

    template <BitFlagEnum E, class R>
    static bool IsSet_(E mask_, const R& flags_, bool bCheckTypeMatch_, bool bAny_) {
        using F = std::remove_cvref_t<decltype(*std::begin(flags_))>;
        for (const F& f : flags_) {
            if (bCheckTypeMatch_ && !std::is_same_v<E, F>) {
                ReportMismatch_(EFwErrorCode::FE_00424);
                return false;
            }
            const bool hit = (ToU_(mask_) & ToU_(f)) != static_cast<std::uint64_t>(eNone);
            if (bAny_ && hit) return true;
            if (!bAny_ && !hit) return false;
        }
        return !bAny_;
    }

    template <BitFlagEnum E, class R, class F = std::remove_cvref_t<decltype(*std::begin(std::declval<const R&>()))>>
    static MaskResult<E, F> Combine_(E mask_, const R& flags_, bool bCheckTypeMatch_, bool bAdd_) {
        std::uint64_t m = ToU_(mask_);
        for (const F& f : flags_) {
            if constexpr (!std::is_same_v<E, F>) {
                if (bCheckTypeMatch_) {
                    ReportMismatch_(bAdd_ ? EFwErrorCode::FE_00425 : EFwErrorCode::FE_00426);
                    return std::nullopt;
                }
            }
            m = bAdd_ ? (m | ToU_(f)) : (m & ~ToU_(f));
        }
        return static_cast<E>(static_cast<std::underlying_type_t<E>>(m));
    }
};

// ---------------------------------------------------------------------------
// Serialiser
// ---------------------------------------------------------------------------

// Turns values into their serialised form (CBOR) and back, and in file mode
// writes them to a file one after another and reads them back in order.
// Decoding is data only: malformed or damaged input is reported and gives no
// value. Both ways refuse the same values, so what is written can be read:
// nesting deeper than kMaxNestingDepth, and texts or map keys that are not
// UTF-8 (refused when written as a failed serialisation). Negative integers
// below the 64-bit range are damage.
//
// The static members: any thread. An instance keeps its file state unlocked:
// one thread at a time.
class SerDes : public AbsObject {
public:
    using ByteString = std::vector<std::uint8_t>;
    using ByteView = std::span<const std::uint8_t>;
    static constexpr std::size_t kMaxNestingDepth = 512;

    explicit SerDes(std::optional<std::string> filePath_ = std::nullopt, bool binaryFormat_ = true);
    SerDes(const SerDes&) = delete;
    SerDes& operator=(const SerDes&) = delete;
    ~SerDes() override;

    // Whether data_ is the serialised form of none.
    static bool IsNoneDump(ByteView data_);

    // The serialised form, or none on failure. None (a null value) is refused
    // unless bAllowNone_.
    [[nodiscard]] static std::optional<ByteString> SerializeObject(const Value& obj_, bool bTreatAsUserError_ = false,
                                                                   bool bAllowNone_ = false);
    // Objects that convert to Value (nlohmann's to_json); a failed conversion
    // counts as a failed serialisation.
    template <class T>
    requires(!std::is_same_v<std::remove_cvref_t<T>, Value>)
        [[nodiscard]] static std::optional<ByteString> SerializeObject(const T& obj_, bool bTreatAsUserError_ = false,
                                                                       bool bAllowNone_ = false) {
        Value v;
        try {
            v = obj_;
        } catch (const std::exception& xcp_) {
            ReportObjectFailure_(true, xcp_, bTreatAsUserError_);
            return std::nullopt;
        }
        return SerializeObject(v, bTreatAsUserError_, bAllowNone_);
    }
    // The value, or nullopt on failure; the serialised form of none gives a
    // null value (engaged).
    [[nodiscard]] static std::optional<Value> DeserializeData(ByteView data_, bool bTreatAsUserError_ = false);
    // The same checks and forms without any report: throw std::exception on
    // failure (for callers that must not log, such as a forked child).
    [[nodiscard]] static ByteString EncodeOrThrow(const Value& obj_) { return Encode_(obj_); }
    [[nodiscard]] static Value DecodeOrThrow(ByteView data_) { return Decode_(data_); }

    bool isBinaryFormat() const { return binaryFormat_; }
    const std::optional<std::string>& filePath() const { return filePath_; }

    [[nodiscard]] std::optional<ByteString> Serialize(const Value& obj_);
    [[nodiscard]] std::optional<Value> Deserialize(std::optional<ByteView> data_);

    // File mode. Each object is written as an 8-byte little-endian length
    // followed by its serialised form.
    [[nodiscard]] bool SerializeToFile(const Value& obj_, bool autoCloseFile_ = true);
    // The next object, or nullopt at the end of the file or on failure.
    [[nodiscard]] std::optional<Value> DeserializeFromFile(bool autoCloseFile_ = true);
    void CloseFile();

    using AbsObject::ToString;
    std::string ToString(bool bPropsOnly_) const;

protected:
    std::optional<std::string> _ToString() const override { return _ToString(false); }
    std::string _ToString(bool bPropsOnly_) const;
    void _CleanUp() override;

private:
    static ByteString Encode_(const Value& obj_);
    static Value Decode_(ByteView data_);
    static void ReportObjectFailure_(bool bSerialize_, const std::exception& xcp_, bool bTreatAsUserError_);
    bool OpenFile_(bool writeMode_);
    bool IsFileOpen_(bool writeMode_) const { return writeMode_ ? writeOpened_ : readOpened_; }

    std::unique_ptr<std::fstream> fh_;
    std::optional<std::string> filePath_;
    bool writeOpened_ = false;
    bool readOpened_ = false;
    bool binaryFormat_ = true;
    std::uint64_t readSize_ = 0;
};

}  // namespace trte

#include "trte/rfw/fwssys/fwcore/types/commontypes2_delete.hpp"
