#pragma once

// The callable model of the run time: what the invocables and the signature
// checks need to know of a C++ callable, captured at compile time from its
// type, and the closed set of callables the program names for look-up by
// module or class and attribute name.
//
// Forms of callables:
//   - a free (or static member) function pointer;
//   - a bound method: FwBind(object, &T::Method), object a shared_ptr or a
//     plain pointer whose lifetime the caller guarantees;
//   - a function object: a lambda or a std::function. It counts as a function
//     (the signature checks accept it as one); its parameters are those of its
//     call operator;
//   - a callable object (functor): a class type with one non-template call
//     operator;
//   - a callable class: FwClass<T>{}, T a class with one call operator.
//
// A generic lambda (auto parameters) has no parameter list that can be read:
// it is no callable for the run time. Give its parameter types, or wrap it in
// a std::function of the signature wanted.
//
// Parameters of a callable are described by kind: an ordinary parameter, a
// std::optional<T> parameter (it has a default: it may be left out at the
// end of a call), a trailing FwVarArgs (the remaining positional arguments)
// and a trailing FwVarKwArgs (named arguments).

#include <any>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <typeindex>
#include <typeinfo>
#include <utility>
#include <vector>

#include "trte/rfw/fwssys/fwcore/types/commontypes.hpp"

namespace trte {

// The remaining positional arguments of a call.
struct FwVarArgs {
    std::vector<std::any> args;
};

// Named arguments of a call.
struct FwVarKwArgs {
    std::map<std::string, std::any> kwargs;
};

// A class given as a callable or as the scope of named functions.
template <class T>
struct FwClass {};

// Kind of one parameter of a callable.
enum class EFwParamKind : std::uint8_t {
    ePositional = 0,
    eVarPositional = 1,
    eVarKeyword = 2,
};

template <>
struct FwEnumTraits<EFwParamKind> {
    static constexpr EFwEnumKind kKind = EFwEnumKind::eEnum;
    static constexpr std::array kMembers = {
        TRTE_FWENUM_MEMBER(EFwParamKind, ePositional),
        TRTE_FWENUM_MEMBER(EFwParamKind, eVarPositional),
        TRTE_FWENUM_MEMBER(EFwParamKind, eVarKeyword),
    };
};
static_assert(fwenum::HasUniqueValues<EFwParamKind>());

struct FwParamDesc {
    EFwParamKind kind = EFwParamKind::ePositional;
    bool bHasDefault = false;
    std::string typeName;

    bool operator==(const FwParamDesc&) const = default;
};

// What the run time knows of one callable (or of an object that is none).
struct FwCallableDesc {
    bool bCallable = false;           // it can be called
    bool bIsFunction = false;         // a plain function
    bool bIsBoundMethod = false;      // a function bound to an object
    bool bIsClass = false;            // a class given as a callable
    std::vector<FwParamDesc> params;  // without a bound receiver
    std::string text;                 // printable text of the callable
};

// Class and type names without namespaces.
std::string FwTypeName(const std::type_info& ti_);

namespace fwcallable_detail {

// Make_(typeid(T)), made at the first call and kept for the life of the
// process (a type's name does not change). No lock: a forked child may ask
// whatever a parent thread did at the fork.
template <class T, std::string (*Make_)(const std::type_info&)>
const std::string& TextOfType() {
    static constinit std::atomic<const std::string*> kept{nullptr};
    const std::string* s = kept.load(std::memory_order_acquire);
    if (s != nullptr) return *s;
    auto* made = new std::string(Make_(typeid(T)));
    if (kept.compare_exchange_strong(s, made, std::memory_order_acq_rel)) return *made;
    delete made;
    return *s;
}

}  // namespace fwcallable_detail

template <class T>
std::string FwTypeName() {
    return fwcallable_detail::TextOfType<T, &FwTypeName>();
}

namespace fwcallable_detail {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
struct IsFwClass : std::false_type {};
template <class T>
struct IsFwClass<FwClass<T>> : std::true_type {
    using type = T;
};

template <class A>
FwParamDesc DescribeParam() {
    using D = std::remove_cvref_t<A>;
    FwParamDesc pd;
    if constexpr (std::is_same_v<D, FwVarArgs>) {
        pd.kind = EFwParamKind::eVarPositional;
    } else if constexpr (std::is_same_v<D, FwVarKwArgs>) {
        pd.kind = EFwParamKind::eVarKeyword;
    } else {
        pd.bHasDefault = IsOptional<D>::value;
    }
    pd.typeName = FwTypeName<D>();
    return pd;
}

template <class... A>
std::vector<FwParamDesc> DescribeParams() {
    return std::vector<FwParamDesc>{DescribeParam<A>()...};
}

// Signature of a function type, a function pointer or a member pointer.
template <class F>
struct Sig;
template <class R, class... A>
struct Sig<R(A...)> {
    using Ret = R;
    using Args = std::tuple<A...>;
    static std::vector<FwParamDesc> Params() { return DescribeParams<A...>(); }
};
template <class R, class... A>
struct Sig<R(A...) noexcept> : Sig<R(A...)> {};
template <class R, class... A>
struct Sig<R (*)(A...)> : Sig<R(A...)> {};
template <class R, class... A>
struct Sig<R (*)(A...) noexcept> : Sig<R(A...)> {};

#define TRTE_FWCALLABLE_MEMSIG(QUAL)                          \
    template <class R, class C, class... A>                   \
    struct Sig<R (C::*)(A...) QUAL> : Sig<R(A...)> {          \
        using Class = C;                                      \
    };                                                        \
    template <class R, class C, class... A>                   \
    struct Sig<R (C::*)(A...) QUAL noexcept> : Sig<R(A...)> { \
        using Class = C;                                      \
    };
TRTE_FWCALLABLE_MEMSIG()
TRTE_FWCALLABLE_MEMSIG(const)
TRTE_FWCALLABLE_MEMSIG(&)
TRTE_FWCALLABLE_MEMSIG(const&)
#undef TRTE_FWCALLABLE_MEMSIG

template <class T>
struct IsStdFunction : std::false_type {};
template <class R, class... A>
struct IsStdFunction<std::function<R(A...)>> : std::true_type {
    using FnPtr = R (*)(A...);
};

// Whether the type is the closure type of a lambda (generic ones included).
bool IsClosureType(const std::type_info& ti_);
// Text of a closure type, e.g. "{lambda(int)#1}"; the class name for other types.
std::string ClosureText(const std::type_info& ti_);

template <class T, class = void>
struct HasCallOp : std::false_type {};
template <class T>
struct HasCallOp<T, std::void_t<decltype(&T::operator())>> : std::true_type {};

template <class F>
inline constexpr bool kIsFuncPtr = std::is_pointer_v<F>&& std::is_function_v<std::remove_pointer_t<F>>;

template <class T>
inline constexpr bool kIsCallObj = std::is_class_v<T>&& HasCallOp<T>::value;

// A callable object that counts as a function: a lambda or a std::function.
template <class D>
bool IsFunctionObject() {
    if constexpr (IsStdFunction<D>::value) {
        return true;
    } else if constexpr (kIsCallObj<D>) {
        return IsClosureType(typeid(D));
    } else {
        return false;
    }
}

// Argument passing: a call hands its arguments over as std::any; each
// parameter takes the value it declares (a reference parameter also takes a
// std::reference_wrapper of it).
template <class P>
using Slot = std::conditional_t<std::is_lvalue_reference_v<P> && !std::is_const_v<std::remove_reference_t<P>>,
                                std::reference_wrapper<std::remove_reference_t<P>>, std::remove_cvref_t<P>>;

[[noreturn]] void ThrowArgError(const std::string& what_);

template <class D>
bool TakeValue(std::any& a_, std::optional<D>& out_) {
    if (auto* p = std::any_cast<D>(&a_)) {
        out_.emplace(std::move(*p));
        return true;
    }
    if (auto* r = std::any_cast<std::reference_wrapper<D>>(&a_)) {
        out_.emplace(r->get());
        return true;
    }
    if (auto* cr = std::any_cast<std::reference_wrapper<const D>>(&a_)) {
        out_.emplace(cr->get());
        return true;
    }
    if constexpr (std::is_same_v<D, std::string>) {
        if (auto* s = std::any_cast<const char*>(&a_)) {
            out_.emplace(*s);
            return true;
        }
    }
    return false;
}

template <class P>
Slot<P> Take(std::vector<std::any>& args_, std::size_t& pos_, bool bLastIsKw_) {
    using D = std::remove_cvref_t<P>;
    if constexpr (!std::is_same_v<Slot<P>, D>) {
        // Non-const reference parameter.
        if (pos_ >= args_.size()) ThrowArgError("missing argument of type " + FwTypeName<D>());
        if (auto* r = std::any_cast<Slot<P>>(&args_[pos_])) {
            ++pos_;
            return *r;
        }
        ThrowArgError("argument " + std::to_string(pos_) + " is no reference to " + FwTypeName<D>());
    } else if constexpr (std::is_same_v<D, FwVarArgs>) {
        FwVarArgs va;
        std::size_t end = args_.size();
        if (bLastIsKw_ && end > pos_ && std::any_cast<FwVarKwArgs>(&args_[end - 1]) != nullptr) --end;
        for (; pos_ < end; ++pos_) va.args.push_back(std::move(args_[pos_]));
        return va;
    } else if constexpr (std::is_same_v<D, FwVarKwArgs>) {
        if (pos_ < args_.size()) {
            if (auto* kw = std::any_cast<FwVarKwArgs>(&args_[pos_])) {
                ++pos_;
                return std::move(*kw);
            }
        }
        return FwVarKwArgs{};
    } else if constexpr (IsOptional<D>::value) {
        using V = typename D::value_type;
        if (pos_ >= args_.size()) return D{};
        std::optional<D> whole;
        if (TakeValue<D>(args_[pos_], whole)) {
            ++pos_;
            return std::move(*whole);
        }
        std::optional<V> v;
        if (TakeValue<V>(args_[pos_], v)) {
            ++pos_;
            return D{std::move(*v)};
        }
        ThrowArgError("argument " + std::to_string(pos_) + " is not of type " + FwTypeName<D>());
    } else {
        if (pos_ >= args_.size()) ThrowArgError("missing argument of type " + FwTypeName<D>());
        std::optional<D> v;
        if (TakeValue<D>(args_[pos_], v)) {
            ++pos_;
            return std::move(*v);
        }
        ThrowArgError("argument " + std::to_string(pos_) + " is not of type " + FwTypeName<D>());
    }
}

template <class Args>
struct LastIsKw : std::false_type {};
template <class... A>
struct LastIsKw<std::tuple<A...>>
    : std::bool_constant<(sizeof...(A) > 0) &&
                         std::is_same_v<std::remove_cvref_t<std::tuple_element_t<
                                            (sizeof...(A) > 0 ? sizeof...(A) - 1 : 0), std::tuple<A..., void>>>,
                                        FwVarKwArgs>> {};

template <class Args>
struct Unpack;
template <class... A>
struct Unpack<std::tuple<A...>> {
    using Tuple = std::tuple<Slot<A>...>;
    static Tuple From(std::vector<std::any>& args_, std::size_t first_) {
        std::size_t pos = first_;
        [[maybe_unused]] constexpr bool bKw = LastIsKw<std::tuple<A...>>::value;
        // Braced initialisation takes the arguments from left to right.
        Tuple t{Take<A>(args_, pos, bKw)...};
        if (pos != args_.size()) {
            ThrowArgError("too many arguments: " + std::to_string(args_.size() - first_) + " given, " +
                          std::to_string(pos - first_) + " taken");
        }
        return t;
    }
};

// Calls f_ with the unpacked arguments; the result as std::any (empty for void).
template <class SigT, class F>
std::any CallUnpacked(F&& f_, std::vector<std::any>& args_, std::size_t first_ = 0) {
    using R = typename SigT::Ret;
    auto t = Unpack<typename SigT::Args>::From(args_, first_);
    if constexpr (std::is_void_v<R>) {
        std::apply(std::forward<F>(f_), std::move(t));
        return {};
    } else if constexpr (std::is_reference_v<R>) {
        return std::any(std::remove_cvref_t<R>(std::apply(std::forward<F>(f_), std::move(t))));
    } else {
        return std::any(std::apply(std::forward<F>(f_), std::move(t)));
    }
}

}  // namespace fwcallable_detail

// A function bound to its object.
template <class T, class M>
struct FwBoundMethod {
    std::shared_ptr<T> obj;  // the object (owning, or a non-owning alias)
    M method;
};

// Binds a member function to an object kept alive by the binding.
template <class T, class M>
[[nodiscard]] FwBoundMethod<T, M> FwBind(std::shared_ptr<T> obj_, M method_) {
    static_assert(std::is_member_function_pointer_v<M>, "FwBind takes a member function");
    return FwBoundMethod<T, M>{std::move(obj_), method_};
}
// Binds a member function to an object whose lifetime the caller guarantees.
template <class T, class M>
[[nodiscard]] FwBoundMethod<T, M> FwBind(T* obj_, M method_) {
    static_assert(std::is_member_function_pointer_v<M>, "FwBind takes a member function");
    return FwBoundMethod<T, M>{std::shared_ptr<T>(std::shared_ptr<T>(), obj_), method_};
}

namespace fwcallable_detail {
template <class T>
struct IsBound : std::false_type {};
template <class T, class M>
struct IsBound<FwBoundMethod<T, M>> : std::true_type {};
}  // namespace fwcallable_detail

// Identity of a callable or source: its type and the bytes that tell two
// values of that type apart (an address, a function or member pointer).
struct FwIdentity {
    std::optional<std::type_index> type;
    std::string bits;

    bool operator==(const FwIdentity&) const = default;
    std::size_t Hash() const;

    template <class V>
    static FwIdentity OfValue(const V& v_) {
        static_assert(std::is_trivially_copyable_v<V>);
        FwIdentity id{std::type_index(typeid(V)), std::string(sizeof(V), '\0')};
        std::memcpy(id.bits.data(), &v_, sizeof(V));
        return id;
    }
    static FwIdentity OfObject(const std::type_info& ti_, const void* addr_) {
        FwIdentity id = OfValue(addr_);
        id.type = std::type_index(ti_);
        return id;
    }
    // A value told apart by its bytes (a type with unique object representations).
    static FwIdentity OfBytes(const std::type_info& ti_, const void* addr_, std::size_t size_) {
        FwIdentity id{std::type_index(ti_), std::string(size_, '\0')};
        std::memcpy(id.bits.data(), addr_, size_);
        return id;
    }
    static FwIdentity OfType(const std::type_info& ti_) { return FwIdentity{std::type_index(ti_), {}}; }
    static FwIdentity OfName(std::string_view scope_, std::string_view name_);
};

// The closed set of callables the program names: functions of a module and
// functions of a class, each under its attribute name. Names are the
// program's own; nothing outside the program adds to the set. Any thread.
class FwCallableRegistry {
public:
    enum class EKind : std::uint8_t { eFunction = 0, eMember = 1 };

    // What a look-up hands back. The invoker takes the receiver (for a
    // member) as its first argument.
    struct Entry {
        EKind kind = EKind::eFunction;
        FwIdentity fnId;
        std::type_index scopeType = typeid(void);
        FwCallableDesc desc;  // for a member: without the receiver
        std::function<std::any(std::vector<std::any>&)> invoke;
        // For a member: binds the entry to an object held as shared_ptr<void>.
        std::function<std::any(const std::shared_ptr<void>&, std::vector<std::any>&)> invokeOn;
    };

    // False when the name is taken in the module already (or fn_ is null).
    template <class F>
    static bool RegisterModuleFunction(std::string_view module_, std::string_view name_, F fn_) {
        static_assert(fwcallable_detail::kIsFuncPtr<F>, "a module function is a function pointer");
        if (fn_ == nullptr) return false;
        return Add_(ScopeKey_(module_), std::string(name_), FunctionEntry_(fn_, std::string(name_)), fn_ident_(fn_));
    }

    // A static member function (function pointer) or a member function of T.
    template <class T, class F>
    static bool RegisterClassFunction(std::string_view name_, F fn_) {
        if (fn_ == nullptr) return false;
        if constexpr (fwcallable_detail::kIsFuncPtr<F>) {
            Entry e = FunctionEntry_(fn_, std::string(name_));
            e.scopeType = typeid(T);
            return Add_(ScopeKey_(typeid(T)), std::string(name_), std::move(e), fn_ident_(fn_));
        } else {
            static_assert(std::is_member_function_pointer_v<F>, "a class function is a function or member pointer");
            using S = fwcallable_detail::Sig<F>;
            static_assert(std::is_base_of_v<typename S::Class, T>, "the member belongs to another class");
            Entry e;
            e.kind = EKind::eMember;
            e.fnId = FwIdentity::OfValue(fn_);
            e.scopeType = typeid(T);
            e.desc.bCallable = true;
            e.desc.bIsBoundMethod = true;
            e.desc.params = S::Params();
            e.desc.text = FwTypeName<T>() + "." + std::string(name_);
            e.invokeOn = [fn_](const std::shared_ptr<void>& obj_, std::vector<std::any>& args_) {
                T* self = static_cast<T*>(obj_.get());
                return fwcallable_detail::CallUnpacked<S>(
                    [self, fn_](auto&&... a) -> decltype(auto) {
                        return (self->*fn_)(std::forward<decltype(a)>(a)...);
                    },
                    args_);
            };
            e.invoke = [fn_](std::vector<std::any>& args_) -> std::any {
                // Reached through the class: the object comes first.
                if (args_.empty()) fwcallable_detail::ThrowArgError("missing object of " + FwTypeName<T>());
                T* self = nullptr;
                if (auto* sp = std::any_cast<std::shared_ptr<T>>(&args_[0]))
                    self = sp->get();
                else if (auto* rp = std::any_cast<T*>(&args_[0]))
                    self = *rp;
                else if (auto* rw = std::any_cast<std::reference_wrapper<T>>(&args_[0]))
                    self = &rw->get();
                if (self == nullptr) fwcallable_detail::ThrowArgError("argument 0 is no object of " + FwTypeName<T>());
                return fwcallable_detail::CallUnpacked<S>(
                    [self, fn_](auto&&... a) -> decltype(auto) {
                        return (self->*fn_)(std::forward<decltype(a)>(a)...);
                    },
                    args_, 1);
            };
            return Add_(ScopeKey_(typeid(T)), std::string(name_), std::move(e), FwIdentity::OfValue(fn_));
        }
    }

    // Whether anything is registered under the module name.
    [[nodiscard]] static bool IsModuleKnown(std::string_view module_);
    // Look-ups; none when the name is not registered.
    [[nodiscard]] static std::optional<Entry> FindModuleFunction(std::string_view module_, std::string_view name_);
    [[nodiscard]] static std::optional<Entry> FindClassFunction(const std::type_info& class_, std::string_view name_);
    // Registered name of a callable, if any.
    [[nodiscard]] static std::optional<std::string> NameOf(const FwIdentity& fnId_);

    // Identity of a module given by name.
    [[nodiscard]] static FwIdentity ModuleIdentity(std::string_view module_) {
        return FwIdentity::OfName("module", module_);
    }

private:
    template <class F>
    static FwIdentity fn_ident_(F fn_) {
        return FwIdentity::OfValue(fn_);
    }
    template <class F>
    static Entry FunctionEntry_(F fn_, std::string name_) {
        using S = fwcallable_detail::Sig<F>;
        Entry e;
        e.kind = EKind::eFunction;
        e.fnId = FwIdentity::OfValue(fn_);
        e.desc.bCallable = true;
        e.desc.bIsFunction = true;
        e.desc.params = S::Params();
        e.desc.text = std::move(name_);
        e.invoke = [fn_](std::vector<std::any>& args_) { return fwcallable_detail::CallUnpacked<S>(fn_, args_); };
        return e;
    }
    static std::string ScopeKey_(std::string_view module_);
    static std::string ScopeKey_(const std::type_info& class_);
    static bool Add_(std::string scope_, std::string name_, Entry e_, const FwIdentity& fnId_);
};

template <>
struct FwEnumTraits<FwCallableRegistry::EKind> {
    static constexpr EFwEnumKind kKind = EFwEnumKind::eEnum;
    static constexpr std::array kMembers = {
        TRTE_FWENUM_MEMBER(FwCallableRegistry::EKind, eFunction),
        TRTE_FWENUM_MEMBER(FwCallableRegistry::EKind, eMember),
    };
};
static_assert(fwenum::HasUniqueValues<FwCallableRegistry::EKind>());

// Description of a callable (or of any object) for the signature checks.
template <class F>
[[nodiscard]] FwCallableDesc FwDescribe(const F& callable_) {
    using D = std::remove_cvref_t<F>;
    using namespace fwcallable_detail;
    FwCallableDesc d;
    if constexpr (std::is_same_v<D, FwCallableDesc>) {
        return callable_;
    } else if constexpr (requires { callable_.descriptor(); }) {
        return callable_.descriptor();
    } else if constexpr (kIsFuncPtr<D>) {
        d.bCallable = callable_ != nullptr;
        d.bIsFunction = d.bCallable;
        if (d.bCallable) d.params = Sig<D>::Params();
        d.text = callable_ == nullptr
                     ? std::string("None")
                     : FwCallableRegistry::NameOf(FwIdentity::OfValue(callable_)).value_or(FwTypeName<D>());
    } else if constexpr (IsBound<D>::value) {
        using M = decltype(callable_.method);
        d.bCallable = callable_.obj != nullptr && callable_.method != nullptr;
        d.bIsBoundMethod = d.bCallable;
        if (d.bCallable) d.params = Sig<M>::Params();
        d.text = FwTypeName<typename std::remove_cvref_t<decltype(*callable_.obj)>>() + "." +
                 FwCallableRegistry::NameOf(FwIdentity::OfValue(callable_.method)).value_or("<method>");
    } else if constexpr (IsFwClass<D>::value) {
        using T = typename IsFwClass<D>::type;
        d.bCallable = true;
        d.bIsClass = true;
        if constexpr (HasCallOp<T>::value) d.params = Sig<decltype(&T::operator())>::Params();
        d.text = FwTypeName<T>();
    } else if constexpr (kIsCallObj<D>) {
        d.bCallable = true;
        d.bIsFunction = IsFunctionObject<D>();
        d.params = Sig<decltype(&D::operator())>::Params();
        d.text = TextOfType<D, &ClosureText>();
    } else {
        // Also a generic lambda: its text shows its auto parameters.
        d.text = std::is_class_v<D> ? TextOfType<D, &ClosureText>() : FwTypeName<D>();
    }
    return d;
}

}  // namespace trte
