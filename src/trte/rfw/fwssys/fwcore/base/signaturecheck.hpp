/*
 * Names the callback kinds and declares the checks that compare a callable with one of them. A
 * check starts from an FwCallableDesc; the template overloads first build one with FwDescribe and
 * then call the descriptor overload of the same name. The IsSignatureMatching... helpers fix the
 * kind and pass through CheckSignature, so a kind has a single entry point. A CallableSignature
 * holds a parameter list with an optional kind, and CreateInstance_ is the factory that joins the
 * two. The checks are static and return bool, so a caller needs no CallableSignature object to use
 * them.
 */
#pragma once

// Callback kinds and the checks of a callback's signature against the way
// the run time will call it. Any thread; nothing is shared between checks.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "trte/rfw/fwssys/fwcore/base/fwcallable.hpp"
#include "trte/rfw/fwssys/fwcore/types/commontypes.hpp"

namespace trte {

// The predefined callback kinds.
enum class EPredefinedCallableID : std::int32_t {
    // Zero is the value of a value-initialised id, so EPredefinedCallableID{} compares equal to
    // eDontCare.
    eDontCare = 0,
    eSetupXtbl = 1,
    eTearDownXtbl = 2,
    eRunXtbl = 3,
    eProcExtMsg = 4,
    eProcIntMsg = 5,
    eXProcessTgt = 6,
};

// These predicates are constexpr and compare with exactly one enumerator, so for a named kind just
// one of the seven is true and they can be used in constant expressions.
constexpr bool isDontCare(EPredefinedCallableID id_) { return id_ == EPredefinedCallableID::eDontCare; }
constexpr bool isSetupExecutable(EPredefinedCallableID id_) { return id_ == EPredefinedCallableID::eSetupXtbl; }
constexpr bool isTearDownExecutable(EPredefinedCallableID id_) { return id_ == EPredefinedCallableID::eTearDownXtbl; }
constexpr bool isRunExecutable(EPredefinedCallableID id_) { return id_ == EPredefinedCallableID::eRunXtbl; }
constexpr bool isProcessExternalMessage(EPredefinedCallableID id_) { return id_ == EPredefinedCallableID::eProcExtMsg; }
constexpr bool isProcessInternalMessage(EPredefinedCallableID id_) { return id_ == EPredefinedCallableID::eProcIntMsg; }
constexpr bool isXProcessTarget(EPredefinedCallableID id_) { return id_ == EPredefinedCallableID::eXProcessTgt; }
// This specialisation has to stand before the first use of the enumeration's traits, which here is
// the static_assert below.
template <>
struct FwEnumTraits<EPredefinedCallableID> {
    static constexpr EFwEnumKind kKind = EFwEnumKind::eIntEnum;
    // The array length is deduced from the entries. A new enumerator does not appear here by
    // itself; it needs its own line, or code that walks this table will not see it.
    static constexpr std::array kMembers = {
        TRTE_FWENUM_MEMBER(EPredefinedCallableID, eDontCare),
        TRTE_FWENUM_MEMBER(EPredefinedCallableID, eSetupXtbl),
        TRTE_FWENUM_MEMBER(EPredefinedCallableID, eTearDownXtbl),
        TRTE_FWENUM_MEMBER(EPredefinedCallableID, eRunXtbl),
        TRTE_FWENUM_MEMBER(EPredefinedCallableID, eProcExtMsg),
        TRTE_FWENUM_MEMBER(EPredefinedCallableID, eProcIntMsg),
        TRTE_FWENUM_MEMBER(EPredefinedCallableID, eXProcessTgt),
    };
};
// Stops the build when two table entries carry the same number, for example after a new kind is
// added with a value already in use.
static_assert(fwenum::HasUniqueValues<EPredefinedCallableID>());

// The signature of one callback (its parameters without a bound receiver)
// together with the callback kind it was made for.
class CallableSignature {
public:
    // A signature without a kind.
    explicit CallableSignature(std::vector<FwParamDesc> parameters_ = {}) : params_(std::move(parameters_)) {}

    // Returns a reference into this object, so it must not outlive the signature it was read from.
    [[nodiscard]] const std::vector<FwParamDesc>& parameters() const { return params_; }
    // An empty result means that no kind was set, which is different from a set kind of eDontCare.
    [[nodiscard]] std::optional<EPredefinedCallableID> callableID() const { return cid_; }
    // Text form; none for a signature without a kind.
    [[nodiscard]] std::optional<std::string> ToString() const;
    // The parameter list, e.g. "(int, optional<int>, *FwVarArgs)".
    [[nodiscard]] std::string ParamsText() const;

    // Whether the object qualifies as a callback: with bCheckOnMethodOrFunc_
    // only a bound method or a plain function does, otherwise anything callable.
    [[nodiscard]] static bool IsCallback(const FwCallableDesc& callable_, bool bCheckOnMethodOrFunc_ = true);
    // Both flags must hold: a descriptor marked as a function but not as callable is refused.
    [[nodiscard]] static bool IsFunction(const FwCallableDesc& callable_) {
        return callable_.bCallable && callable_.bIsFunction;
    }
    // Same rule as IsFunction for a receiver-bound method; the bIsFunction flag plays no part in
    // the answer.
    [[nodiscard]] static bool IsInstanceMethod(const FwCallableDesc& callable_) {
        return callable_.bCallable && callable_.bIsBoundMethod;
    }

    // Whether the callable matches the kind; a mismatch is reported as a user
    // error when bDoLogOnError_ is set.
    [[nodiscard]] static bool CheckSignature(EPredefinedCallableID callableID_, const FwCallableDesc& callable_,
                                             bool bDoLogOnError_ = true);
    // Whether the callable has at least minPosParamsCount_ parameters and,
    // unless bIgnoreTail_, every further one is optional.
    [[nodiscard]] static bool CheckSignatureParamsCount(const FwCallableDesc& callable_,
                                                        std::int64_t minPosParamsCount_, bool bIgnoreTail_,
                                                        bool bDoLogOnError_ = false);

    // The six helpers from here on differ only in the kind they pass. They report a mismatch by
    // default, so a caller that is just probing must pass false.
    [[nodiscard]] static bool IsSignatureMatchingRunExecutableCallback(const FwCallableDesc& c_,
                                                                       bool bDoLogOnError_ = true) {
        return CheckSignature(EPredefinedCallableID::eRunXtbl, c_, bDoLogOnError_);
    }
    [[nodiscard]] static bool IsSignatureMatchingSetupExecutableCallback(const FwCallableDesc& c_,
                                                                         bool bDoLogOnError_ = true) {
        return CheckSignature(EPredefinedCallableID::eSetupXtbl, c_, bDoLogOnError_);
    }
    [[nodiscard]] static bool IsSignatureMatchingTearDownExecutableCallback(const FwCallableDesc& c_,
                                                                            bool bDoLogOnError_ = true) {
        return CheckSignature(EPredefinedCallableID::eTearDownXtbl, c_, bDoLogOnError_);
    }
    [[nodiscard]] static bool IsSignatureMatchingProcessExternalMessageCallback(const FwCallableDesc& c_,
                                                                                bool bDoLogOnError_ = true) {
        return CheckSignature(EPredefinedCallableID::eProcExtMsg, c_, bDoLogOnError_);
    }
    [[nodiscard]] static bool IsSignatureMatchingProcessInternalMessageCallback(const FwCallableDesc& c_,
                                                                                bool bDoLogOnError_ = true) {
        return CheckSignature(EPredefinedCallableID::eProcIntMsg, c_, bDoLogOnError_);
    }
    [[nodiscard]] static bool IsSignatureMatchingXProcessTargetCallback(const FwCallableDesc& c_,
                                                                        bool bDoLogOnError_ = true) {
        return CheckSignature(EPredefinedCallableID::eXProcessTgt, c_, bDoLogOnError_);
    }

    // The same for any callable or object (described through FwDescribe).
    template <class F>
    [[nodiscard]] static bool CheckSignature(EPredefinedCallableID callableID_, const F& callable_,
                                             bool bDoLogOnError_ = true) {
        // FwDescribe produces the descriptor, and for a descriptor argument the non-template
        // overload is preferred over this template. That is why the call ends in the descriptor
        // check and does not come back here.
        return CheckSignature(callableID_, FwDescribe(callable_), bDoLogOnError_);
    }
    // Logging is off by default here, as in the descriptor overload but unlike CheckSignature.
    // Keep the defaults of each pair equal, or the same call would behave differently depending on
    // the argument type.
    template <class F>
    [[nodiscard]] static bool CheckSignatureParamsCount(const F& callable_, std::int64_t minPosParamsCount_,
                                                        bool bIgnoreTail_, bool bDoLogOnError_ = false) {
        return CheckSignatureParamsCount(FwDescribe(callable_), minPosParamsCount_, bIgnoreTail_, bDoLogOnError_);
    }
    template <class F>
    [[nodiscard]] static bool IsCallback(const F& callable_, bool bCheckOnMethodOrFunc_ = true) {
        return IsCallback(FwDescribe(callable_), bCheckOnMethodOrFunc_);
    }
    // The matching templates describe the argument once and hand the descriptor to the helper of
    // the same name, so the choice of kind stays in one place.
    template <class F>
    [[nodiscard]] static bool IsSignatureMatchingRunExecutableCallback(const F& c_, bool bDoLogOnError_ = true) {
        return IsSignatureMatchingRunExecutableCallback(FwDescribe(c_), bDoLogOnError_);
    }
    template <class F>
    [[nodiscard]] static bool IsSignatureMatchingSetupExecutableCallback(const F& c_, bool bDoLogOnError_ = true) {
        return IsSignatureMatchingSetupExecutableCallback(FwDescribe(c_), bDoLogOnError_);
    }
    template <class F>
    [[nodiscard]] static bool IsSignatureMatchingTearDownExecutableCallback(const F& c_, bool bDoLogOnError_ = true) {
        return IsSignatureMatchingTearDownExecutableCallback(FwDescribe(c_), bDoLogOnError_);
    }
    template <class F>
    [[nodiscard]] static bool IsSignatureMatchingProcessExternalMessageCallback(const F& c_,
                                                                                bool bDoLogOnError_ = true) {
        return IsSignatureMatchingProcessExternalMessageCallback(FwDescribe(c_), bDoLogOnError_);
    }
    template <class F>
    [[nodiscard]] static bool IsSignatureMatchingProcessInternalMessageCallback(const F& c_,
                                                                                bool bDoLogOnError_ = true) {
        return IsSignatureMatchingProcessInternalMessageCallback(FwDescribe(c_), bDoLogOnError_);
    }
    template <class F>
    [[nodiscard]] static bool IsSignatureMatchingXProcessTargetCallback(const F& c_, bool bDoLogOnError_ = true) {
        return IsSignatureMatchingXProcessTargetCallback(FwDescribe(c_), bDoLogOnError_);
    }

    // The signature of the callable with the kind, or none when it is no
    // callback in the selected mode.
    [[nodiscard]] static std::optional<CallableSignature> CreateInstance_(EPredefinedCallableID callableID_,
                                                                          const FwCallableDesc& callable_,
                                                                          bool bCheckOnMethodOrFunc_ = true);
    // Parameter at the position, or none.
    [[nodiscard]] std::optional<FwParamDesc> GetParameter_(std::int64_t idx_) const;

private:
    // Takes no arguments: the parameters and the kind to judge must already be stored in this
    // object.
    bool CheckSignature_() const;
    bool CheckSignatureParamsCount_(std::int64_t minPosParamsCount_, bool bIgnoreTail_) const;
    // Takes a start position, which suits the tail rule of the parameter count check: with a
    // minimum of 2, the entries from index 2 on are the ones that must be optional.
    bool AllOptionalFrom_(std::int64_t first_) const;
    // Accepts an empty optional, so the result of GetParameter_ can be passed on without testing
    // first whether the position exists.
    [[nodiscard]] static bool IsParamOptional_(const std::optional<FwParamDesc>& param_);
    // Static and fed with the descriptor, because a callable that CreateInstance_ turns down
    // leaves no signature object to report from.
    static void DoLogError_(EPredefinedCallableID callableID_, const FwCallableDesc& callable_,
                            bool bCheckOnMethodOrFunc_ = true);

    // The bound receiver is left out, so entry 0 is the first parameter the caller has to supply.
    // A bound method written as (self, a, b) is held as two entries, a and b.
    std::vector<FwParamDesc> params_;
    // The public constructor leaves this empty; ToString has no text for such a signature.
    std::optional<EPredefinedCallableID> cid_;
};

}  // namespace trte
