#pragma once

// One wrapper for every form of callback: a free function, a function or
// member function found by name in a module or class of the program's own
// closed set (FwCallableRegistry), a bound member function, a callable
// object (functor, lambda), a callable class, or another wrapper.
//
// Any thread may use a wrapper: its fields are replaced as a whole under its
// own lock, and a call runs on a copy of them outside it.
//
// A wrapper has an identity: two wrappers of the same callable compare equal
// and hash alike. It is called with any arguments (handed over as std::any);
// the wrapped callable takes the parameters it declares.
//
// A lambda or a std::function is a function (eByFunction, callback name
// "<lambda>" or the name of the function a std::function holds). Identity of
// a callable object:
//   - given as shared_ptr or pointer: that object (its address);
//   - given by value: a stateless type is one callable; a trivially copyable
//     value (a lambda capturing integers, pointers or references, say) is
//     compared by its bytes; a std::function holding a plain function is that
//     function;
//   - any other value given by value (a lambda capturing a std::string, a
//     std::function holding a lambda): C++ cannot compare such values, so
//     each wrapper made from it is a callable of its own. Copies and clones
//     of one wrapper compare equal; to make wrappers of one such callable
//     equal, give it as a shared_ptr.

#include <any>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "trte/rfw/fwssys/fwcore/base/fwcallable.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/hostmutex.hpp"
#include "trte/rfw/fwssys/fwcore/types/commontypes.hpp"
#include "trte/rfw/fwssys/fwcore/types/commontypes2.hpp"
#include "trte/rfw/fwssys/fwerrh/fwerrcodes.hpp"

namespace trte {

// How a callback was given.
enum class ECIFSpecType : std::int32_t {
    eInvalid = 0,
    eByFunction = 1,
    eByModuleFunction = 2,
    eByStaticMethod = 3,
    eByInstanceMethod = 4,
    eByCallableIF = 5,
    eByCallableInstance = 6,
    eByCallableClass = 7,
};

constexpr bool isValidSpec(ECIFSpecType st_) { return st_ != ECIFSpecType::eInvalid; }
constexpr bool isSpecifiedByStaticMethod(ECIFSpecType st_) { return st_ == ECIFSpecType::eByStaticMethod; }
constexpr bool isSpecifiedByInstanceMethod(ECIFSpecType st_) { return st_ == ECIFSpecType::eByInstanceMethod; }
constexpr bool isSpecifiedByFunction(ECIFSpecType st_) { return st_ == ECIFSpecType::eByFunction; }
constexpr bool isSpecifiedByModuleFunction(ECIFSpecType st_) { return st_ == ECIFSpecType::eByModuleFunction; }
constexpr bool isSpecifiedByCallableIF(ECIFSpecType st_) { return st_ == ECIFSpecType::eByCallableIF; }
constexpr bool isSpecifiedByCallableInstance(ECIFSpecType st_) { return st_ == ECIFSpecType::eByCallableInstance; }
constexpr bool isSpecifiedByCallableClass(ECIFSpecType st_) { return st_ == ECIFSpecType::eByCallableClass; }
template <>
struct FwEnumTraits<ECIFSpecType> {
    static constexpr EFwEnumKind kKind = EFwEnumKind::eIntEnum;
    static constexpr std::array kMembers = {
        TRTE_FWENUM_MEMBER(ECIFSpecType, eInvalid),
        TRTE_FWENUM_MEMBER(ECIFSpecType, eByFunction),
        TRTE_FWENUM_MEMBER(ECIFSpecType, eByModuleFunction),
        TRTE_FWENUM_MEMBER(ECIFSpecType, eByStaticMethod),
        TRTE_FWENUM_MEMBER(ECIFSpecType, eByInstanceMethod),
        TRTE_FWENUM_MEMBER(ECIFSpecType, eByCallableIF),
        TRTE_FWENUM_MEMBER(ECIFSpecType, eByCallableInstance),
        TRTE_FWENUM_MEMBER(ECIFSpecType, eByCallableClass),
    };
};
static_assert(fwenum::HasUniqueValues<ECIFSpecType>());

class FwInvocable : public AbsSlotsObject {
public:
    // The fields of a wrapper: set once, all together, and dropped all
    // together by clean-up.
    struct Core {
        ECIFSpecType st = ECIFSpecType::eInvalid;
        std::string fn;       // callback name
        FwIdentity fId;       // the callable
        FwIdentity sId;       // the source
        FwCallableDesc desc;  // the wrapped callable's signature
        std::function<std::any(std::vector<std::any>&)> call;
        std::shared_ptr<void> hold;  // keeps an owned source alive
    };

    // An invalid wrapper.
    FwInvocable() = default;

    // A wrapper of the callback source src_, with the name of a function to
    // look up on it. Failures are reported by error code (as bThrowx_
    // selects) and leave the wrapper invalid.
    template <class S>
    requires(!std::is_same_v<std::remove_cvref_t<S>, FwInvocable>) explicit FwInvocable(
        S&& src_, const std::optional<std::string>& methodName_ = std::nullopt, bool bThrowx_ = true,
        bool bWarn_ = true) {
        auto res = Evaluate_(std::forward<S>(src_), methodName_, bThrowx_, bWarn_);
        Store_(std::move(res.second));
    }
    // A wrapper given as source: the new one holds the same fields.
    FwInvocable(const FwInvocable& src_, std::optional<std::string> methodName_, bool bThrowx_ = true,
                bool bWarn_ = true);

    FwInvocable(const FwInvocable& other_) : AbsSlotsObject(other_), core_(other_.Load_()) {}
    FwInvocable(FwInvocable&& other_) noexcept : AbsSlotsObject(other_), core_(other_.Take_()) {}
    FwInvocable& operator=(const FwInvocable& other_) {
        if (this != &other_) Store_(other_.Load_());
        return *this;
    }
    FwInvocable& operator=(FwInvocable&& other_) noexcept {
        if (this != &other_) Store_(other_.Take_());
        return *this;
    }
    ~FwInvocable() override = default;

    // Calls the wrapped callable with the arguments given; its result, or an
    // empty value (a void callable, a callable class, or a failure that is
    // reported). Arguments the callable cannot take raise std::invalid_argument;
    // what the callable raises passes to the caller.
    // Any thread; the callable runs on the calling thread.
    template <class... A>
    std::any operator()(A&&... args_) const {
        std::vector<std::any> v;
        v.reserve(sizeof...(A));
        (v.emplace_back(std::forward<A>(args_)), ...);
        return Invoke(std::move(v));
    }
    std::any Invoke(std::vector<std::any> args_) const;

    // Any thread (as every query below). Same fields.
    [[nodiscard]] bool operator==(const FwInvocable& other_) const { return !(*this != other_); }
    [[nodiscard]] bool operator!=(const FwInvocable& other_) const;
    // Hash of a valid wrapper; std::invalid_argument for one that is not valid.
    [[nodiscard]] std::size_t Hash() const;

    [[nodiscard]] bool isValid() const { return Load_() != nullptr; }
    [[nodiscard]] std::optional<ECIFSpecType> ifSpecType() const;
    [[nodiscard]] std::optional<std::string> callbackName() const;
    [[nodiscard]] bool isSpecifiedByStaticMethod() const { return Is_(trte::isSpecifiedByStaticMethod); }
    [[nodiscard]] bool isSpecifiedByInstanceMethod() const { return Is_(trte::isSpecifiedByInstanceMethod); }
    [[nodiscard]] bool isSpecifiedByCallableInstance() const { return Is_(trte::isSpecifiedByCallableInstance); }
    [[nodiscard]] bool isSpecifiedByCallableClass() const { return Is_(trte::isSpecifiedByCallableClass); }
    [[nodiscard]] bool isSpecifiedByFunction() const { return Is_(trte::isSpecifiedByFunction); }
    [[nodiscard]] bool isSpecifiedByModuleFunction() const { return Is_(trte::isSpecifiedByModuleFunction); }
    // Identity of the source, none when not valid.
    [[nodiscard]] std::optional<FwIdentity> ifsoruce() const;
    // Signature of the wrapped callable (not callable when not valid).
    [[nodiscard]] FwCallableDesc descriptor() const;

    // A valid wrapper, or none; reports only what is reported whatever
    // bThrowx_ says.
    template <class S>
    [[nodiscard]] static std::optional<FwInvocable> CreateInstance(
        S&& src_, const std::optional<std::string>& methodName_ = std::nullopt, bool bWarn_ = true) {
        FwInvocable inv(std::forward<S>(src_), methodName_, false, bWarn_);
        if (!inv.isValid()) return std::nullopt;
        return inv;
    }
    template <class S>
    [[nodiscard]] static bool IsValidCallableSpec(S&& src_, std::optional<std::string> methodName_ = std::nullopt,
                                                  bool bThrowx_ = false, bool bWarn_ = false) {
        return isValidSpec(GetCallableSpecType(std::forward<S>(src_), std::move(methodName_), bThrowx_, bWarn_));
    }
    template <class S>
    [[nodiscard]] static ECIFSpecType GetCallableSpecType(S&& src_,
                                                          std::optional<std::string> methodName_ = std::nullopt,
                                                          bool bThrowx_ = false, bool bWarn_ = false) {
        return Evaluate_(std::forward<S>(src_), methodName_, bThrowx_, bWarn_).first;
    }

    // Any thread. A copy equal to this wrapper, or none when this one is not valid.
    [[nodiscard]] std::optional<FwInvocable> Clone() const;

protected:
    // Drops the fields (run once by CleanUp).
    void _CleanUp() override;
    // Text form; never fails, also when not valid.
    std::optional<std::string> _ToString() const override;

private:
    using Result = std::pair<ECIFSpecType, std::shared_ptr<const Core>>;

    std::shared_ptr<const Core> Load_() const {
        HostLock lk(mtx_);
        return core_;
    }
    // The fields replaced are released after the lock.
    void Store_(std::shared_ptr<const Core> c_) {
        {
            HostLock lk(mtx_);
            core_.swap(c_);
        }
    }
    std::shared_ptr<const Core> Take_() noexcept {
        HostLock lk(mtx_);
        return std::move(core_);
    }

    bool Is_(bool (*pred_)(ECIFSpecType)) const {
        auto c = Load_();
        return c != nullptr && pred_(c->st);
    }
    static Result Fail_() { return {ECIFSpecType::eInvalid, nullptr}; }
    static void Report_(EFwErrorCode ec_);
    static void WarnUnusedName_(const std::optional<std::string>& methodName_, bool bWarn_);
    static std::string CallOpName_();
    static Result FromEntry_(const FwCallableRegistry::Entry& e_, ECIFSpecType st_, const std::string& name_,
                             const FwIdentity& sId_, std::shared_ptr<void> obj_);
    static void ReportBadInstance_();

    template <class S>
    static Result Evaluate_(S&& src_, const std::optional<std::string>& methodName_, bool bThrowx_, bool bWarn_);
    // Evaluate_ by the kind of source: a source that is none, a function
    // pointer, a bound member function, a module's name, a class.
    template <class D>
    static bool IsNoneSource_(const D& src_);
    template <class F>
    static Result ByFunction_(F src_, const std::optional<std::string>& methodName_, bool bWarn_);
    template <class B>
    static Result ByBoundMethod_(const B& src_, const std::optional<std::string>& methodName_, bool bWarn_);
    template <class D>
    static Result ByModule_(const D& src_, const std::optional<std::string>& methodName_, bool bThrowx_);
    template <class C>
    static Result ByClass_(const C& src_, const std::optional<std::string>& methodName_, bool bThrowx_);

    // An object as source: a lambda or std::function gives a function, another
    // callable object a callable instance. bOwnCopy_: obj_ is the wrapper's own
    // copy of a source given by value.
    template <class T>
    static Result ByObject_(std::shared_ptr<T> obj_, const std::optional<std::string>& methodName_, bool bThrowx_,
                            bool bWarn_, bool bOwnCopy_);
    template <class T>
    static FwIdentity ObjectIdentity_(const std::shared_ptr<T>& obj_, bool bOwnCopy_);
    template <class D>
    static std::string FunctionObjectName_(const D& fo_);
    static std::string LambdaName_();
    static void ReportGenericLambda_(const std::string& text_);

    // The fields, replaced as a whole; a caller keeps its copy alive.
    mutable HostMutex mtx_;
    std::shared_ptr<const Core> core_ TRTE_GUARDED_BY(mtx_);
};

namespace fwinvocable_detail {
template <class T>
struct IsSharedPtr : std::false_type {};
template <class T>
struct IsSharedPtr<std::shared_ptr<T>> : std::true_type {
    using type = T;
};
using fwcallable_detail::IsStdFunction;
template <class D>
inline constexpr bool kIsText = std::is_same_v<D, std::string> || std::is_same_v<D, std::string_view> ||
                                std::is_same_v<D, const char*> || std::is_same_v<D, char*> ||
                                (std::is_array_v<D> && std::is_same_v<std::remove_cv_t<std::remove_extent_t<D>>, char>);
}  // namespace fwinvocable_detail

template <class T>
FwIdentity FwInvocable::ObjectIdentity_(const std::shared_ptr<T>& obj_, bool bOwnCopy_) {
    using D = std::remove_cv_t<T>;
    using namespace fwcallable_detail;
    if constexpr (std::is_empty_v<D>) {
        // Stateless: every object of the type is the same callable.
        return FwIdentity::OfType(typeid(D));
    } else {
        if constexpr (IsStdFunction<D>::value) {
            // A function held by a std::function is that function.
            if (auto* fp = obj_->template target<typename IsStdFunction<D>::FnPtr>()) {
                if (*fp != nullptr) return FwIdentity::OfValue(*fp);
            }
        }
        if constexpr (std::is_trivially_copyable_v<D>) {
            // A copy made for the wrapper is told apart by its bytes: equal
            // bytes are the same state (padding can only make equal values differ).
            if (bOwnCopy_) return FwIdentity::OfBytes(typeid(D), obj_.get(), sizeof(D));
        }
        return FwIdentity::OfObject(typeid(D), obj_.get());
    }
}

template <class T>
FwInvocable::Result FwInvocable::ByObject_(std::shared_ptr<T> obj_, const std::optional<std::string>& methodName_,
                                           bool bThrowx_, bool bWarn_, bool bOwnCopy_) {
    using namespace fwcallable_detail;
    using D = std::remove_cv_t<T>;
    const bool bFunc = IsFunctionObject<D>();
    const FwIdentity sId = FwIdentity::OfObject(typeid(T), obj_.get());
    if (methodName_ && !bFunc) {
        auto e = FwCallableRegistry::FindClassFunction(typeid(D), *methodName_);
        if (!e) {
            if (bThrowx_) Report_(EFwErrorCode::FE_00075);
            return Fail_();
        }
        if (e->kind == FwCallableRegistry::EKind::eFunction) {
            // A plain function reached through an object.
            Report_(EFwErrorCode::FE_00076);
            return Fail_();
        }
        return FromEntry_(*e, ECIFSpecType::eByInstanceMethod, *methodName_, sId, std::const_pointer_cast<D>(obj_));
    }
    if constexpr (kIsCallObj<T>) {
        auto c = std::make_shared<Core>();
        c->desc = FwDescribe(*obj_);
        if (bFunc) {
            // A lambda or std::function is a function: a method name is not used.
            WarnUnusedName_(methodName_, bWarn_);
            c->st = ECIFSpecType::eByFunction;
            c->fn = FunctionObjectName_<D>(*obj_);
        } else {
            c->st = ECIFSpecType::eByCallableInstance;
            c->fn = CallOpName_();
        }
        c->fId = ObjectIdentity_(obj_, bOwnCopy_);
        c->sId = c->fId;
        c->call = [obj_](std::vector<std::any>& args_) {
            return CallUnpacked<Sig<decltype(&T::operator())>>(*obj_, args_);
        };
        c->hold = std::const_pointer_cast<D>(obj_);
        return {c->st, std::move(c)};
    } else {
        if (bThrowx_) {
            if (IsClosureType(typeid(D))) ReportGenericLambda_(ClosureText(typeid(D)));
            Report_(EFwErrorCode::FE_00077);
        }
        return Fail_();
    }
}

template <class D>
std::string FwInvocable::FunctionObjectName_(const D& fo_) {
    using namespace fwcallable_detail;
    if constexpr (IsStdFunction<D>::value) {
        if (auto* fp = fo_.template target<typename IsStdFunction<D>::FnPtr>()) {
            if (*fp != nullptr) return FwDescribe(*fp).text;
        }
        return IsClosureType(fo_.target_type()) ? LambdaName_() : FwTypeName(fo_.target_type());
    } else {
        return LambdaName_();
    }
}

template <class D>
bool FwInvocable::IsNoneSource_(const D& src_) {
    using namespace fwcallable_detail;
    using namespace fwinvocable_detail;
    bool bNone = false;
    if constexpr (std::is_null_pointer_v<D>) {
        bNone = true;
    } else if constexpr (std::is_pointer_v<D> && !kIsText<D>) {
        bNone = src_ == nullptr;
    } else if constexpr (IsSharedPtr<D>::value || IsStdFunction<D>::value) {
        bNone = !src_;
    } else if constexpr (IsBound<D>::value) {
        bNone = src_.obj == nullptr || src_.method == nullptr;
    } else if constexpr (std::is_same_v<D, const char*> || std::is_same_v<D, char*>) {
        bNone = src_ == nullptr;
    }
    return bNone;
}

template <class F>
FwInvocable::Result FwInvocable::ByFunction_(F src_, const std::optional<std::string>& methodName_, bool bWarn_) {
    using namespace fwcallable_detail;
    WarnUnusedName_(methodName_, bWarn_);
    auto c = std::make_shared<Core>();
    c->st = ECIFSpecType::eByFunction;
    c->fId = FwIdentity::OfValue(src_);
    c->sId = c->fId;
    c->desc = FwDescribe(src_);
    c->fn = c->desc.text;
    F fn = src_;
    c->call = [fn](std::vector<std::any>& args_) { return CallUnpacked<Sig<F>>(fn, args_); };
    return {c->st, std::move(c)};
}

template <class B>
FwInvocable::Result FwInvocable::ByBoundMethod_(const B& src_, const std::optional<std::string>& methodName_,
                                                bool bWarn_) {
    using namespace fwcallable_detail;
    WarnUnusedName_(methodName_, bWarn_);
    using M = decltype(src_.method);
    using T = typename std::remove_cvref_t<decltype(*src_.obj)>;
    auto c = std::make_shared<Core>();
    c->st = ECIFSpecType::eByInstanceMethod;
    c->sId = FwIdentity::OfObject(typeid(T), src_.obj.get());
    c->fId = FwIdentity::OfValue(src_.method);
    c->fId.bits += c->sId.bits;
    c->desc = FwDescribe(src_);
    c->fn = FwCallableRegistry::NameOf(FwIdentity::OfValue(src_.method)).value_or(FwTypeName<M>());
    auto obj = src_.obj;
    M m = src_.method;
    c->call = [obj, m](std::vector<std::any>& args_) {
        T* self = obj.get();
        return CallUnpacked<Sig<M>>(
            [self, m](auto&&... a) -> decltype(auto) { return (self->*m)(std::forward<decltype(a)>(a)...); }, args_);
    };
    c->hold = std::const_pointer_cast<std::remove_cv_t<T>>(obj);
    return {c->st, std::move(c)};
}

template <class D>
FwInvocable::Result FwInvocable::ByModule_(const D& src_, const std::optional<std::string>& methodName_,
                                           bool bThrowx_) {
    if (!methodName_) {
        // A text is not callable.
        if (bThrowx_) Report_(EFwErrorCode::FE_00077);
        return Fail_();
    }
    const std::string module(src_);
    if (!FwCallableRegistry::IsModuleKnown(module)) {
        if (bThrowx_) Report_(EFwErrorCode::FE_00074);
        return Fail_();
    }
    auto e = FwCallableRegistry::FindModuleFunction(module, *methodName_);
    if (!e) {
        if (bThrowx_) Report_(EFwErrorCode::FE_00075);
        return Fail_();
    }
    return FromEntry_(*e, ECIFSpecType::eByModuleFunction, *methodName_, FwCallableRegistry::ModuleIdentity(module),
                      nullptr);
}

template <class C>
FwInvocable::Result FwInvocable::ByClass_(const C& src_, const std::optional<std::string>& methodName_, bool bThrowx_) {
    using namespace fwcallable_detail;
    using T = typename IsFwClass<C>::type;
    const FwIdentity sId = FwIdentity::OfType(typeid(T));
    if (methodName_) {
        auto e = FwCallableRegistry::FindClassFunction(typeid(T), *methodName_);
        if (!e) {
            if (bThrowx_) Report_(EFwErrorCode::FE_00075);
            return Fail_();
        }
        return FromEntry_(*e, ECIFSpecType::eByStaticMethod, *methodName_, sId, nullptr);
    }
    auto c = std::make_shared<Core>();
    c->st = ECIFSpecType::eByCallableClass;
    c->fn = FwTypeName<T>();
    c->fId = sId;
    c->sId = sId;
    c->desc = FwDescribe(src_);
    c->call = [](std::vector<std::any>& args_) -> std::any {
        // The caller hands in the instance whose call operator runs.
        T* self = nullptr;
        if (!args_.empty()) {
            if (auto* sp = std::any_cast<std::shared_ptr<T>>(&args_[0]))
                self = sp->get();
            else if (auto* rp = std::any_cast<T*>(&args_[0]))
                self = *rp;
            else if (auto* rw = std::any_cast<std::reference_wrapper<T>>(&args_[0]))
                self = &rw->get();
        }
        if (self == nullptr) {
            ReportBadInstance_();
            return {};
        }
        if constexpr (HasCallOp<T>::value) {
            CallUnpacked<Sig<decltype(&T::operator())>>(*self, args_, 1);
        } else {
            ThrowArgError(FwTypeName<T>() + " has no call operator");
        }
        return {};
    };
    return {c->st, std::move(c)};
}

template <class S>
FwInvocable::Result FwInvocable::Evaluate_(S&& src_, const std::optional<std::string>& methodName_, bool bThrowx_,
                                           bool bWarn_) {
    using D = std::remove_cvref_t<S>;
    using namespace fwcallable_detail;
    using namespace fwinvocable_detail;

    if constexpr (std::is_same_v<D, FwInvocable>) {
        // Another wrapper: its fields, when it is valid; no report otherwise.
        auto c = src_.Load_();
        if (c == nullptr) return Fail_();
        return {ECIFSpecType::eByCallableIF, std::move(c)};
    }

    // Sources that are none.
    if (IsNoneSource_<D>(src_)) {
        if (bThrowx_) Report_(EFwErrorCode::FE_00072);
        return Fail_();
    }

    if constexpr (std::is_null_pointer_v<D> || std::is_same_v<D, FwInvocable>) {
        return Fail_();
    } else if constexpr (kIsFuncPtr<D>) {
        return ByFunction_<D>(src_, methodName_, bWarn_);
    } else if constexpr (IsBound<D>::value) {
        return ByBoundMethod_<D>(src_, methodName_, bWarn_);
    } else if constexpr (kIsText<D>) {
        return ByModule_<D>(src_, methodName_, bThrowx_);
    } else if constexpr (IsFwClass<D>::value) {
        return ByClass_<D>(src_, methodName_, bThrowx_);
    } else if constexpr (IsSharedPtr<D>::value) {
        return ByObject_(src_, methodName_, bThrowx_, bWarn_, false);
    } else if constexpr (std::is_pointer_v<D> && std::is_class_v<std::remove_pointer_t<D>>) {
        using T = std::remove_pointer_t<D>;
        return ByObject_(std::shared_ptr<T>(std::shared_ptr<T>(), src_), methodName_, bThrowx_, bWarn_, false);
    } else if constexpr (std::is_class_v<D> && std::is_copy_constructible_v<D>) {
        return ByObject_(std::make_shared<D>(std::forward<S>(src_)), methodName_, bThrowx_, bWarn_, true);
    } else {
        if (methodName_) {
            if (bThrowx_) Report_(EFwErrorCode::FE_00075);
        } else if (bThrowx_) {
            Report_(EFwErrorCode::FE_00077);
        }
        return Fail_();
    }
}

}  // namespace trte

template <>
struct std::hash<trte::FwInvocable> {
    std::size_t operator()(const trte::FwInvocable& inv_) const { return inv_.Hash(); }
};
