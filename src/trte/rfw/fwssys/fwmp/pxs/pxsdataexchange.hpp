#pragma once

// What passes between a parent and one child besides the result token: the
// exit data a child reports (ChildProcExitData) and the exchange data a
// parent hands to a child (PxsDataExchange). Both are plain values of one
// owner: in the parent the connection, in the child its process target; the
// child works on its own copy. Neither logs.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "trte/rfw/fwssys/assys/ifs/ifmultiproc.hpp"
#include "trte/rfw/fwssys/fwcore/types/commontypes.hpp"
#include "trte/rfw/fwssys/fwmp/pxs/pxsdefinitions.hpp"

namespace trte {

class ChildProcExitData {
public:
    ChildProcExitData() = default;

    std::int64_t exitCode() const { return xc_; }
    void SetExitCode(std::int64_t xc_arg) { xc_ = xc_arg; }
    // Application data (a null Value for none) or a process-exchange exception.
    const XProcExitData& exitData() const { return xd_; }
    void SetExitData(XProcExitData xd_arg) { xd_ = std::move(xd_arg); }
    EPxsTXErrorID errorID() const { return ei_; }
    // A value that is no member is ignored.
    void SetErrorID(EPxsTXErrorID ei_arg);
    // Whether the error ID is eSuccess; the exit code plays no part.
    bool isProcessSucceeded() const { return isSuccess(ei_); }

    // Always the empty text.
    std::string ToString() const { return std::string(); }

    // Serialised form {"_t": "ChildProcExitData", "xc", "ei", "xd"}, the exit
    // data tagged {"v": value} or {"x": exception form}, so that an exception
    // is never taken for application data.
    [[nodiscard]] Value ToValue() const;
    // pxsserial::Encode(ToValue()), byte for byte; application data is
    // written in place, without the copies ToValue makes. Throws
    // std::exception when it cannot be serialised.
    [[nodiscard]] std::vector<std::uint8_t> Encoded() const;
    // Room for the whole form with data that is null, a boolean or an integer.
    static constexpr std::size_t kInPlaceSize = 64;
    // The same bytes written into out_, with nothing allocated, for such
    // data; 0 (nothing written that counts) for any other.
    [[nodiscard]] std::size_t EncodedInPlace(std::array<std::uint8_t, kInPlaceSize>& out_) const;
    // The record of bytes of that form (its integers in any CBOR length), as
    // FromValue gives it for their decoded value, with no value in between;
    // null for any other bytes.
    [[nodiscard]] static std::shared_ptr<ChildProcExitData> FromEncodedInPlace(const std::uint8_t* p_, std::size_t n_);
    // Null for anything that is not such a form (data only).
    [[nodiscard]] static std::shared_ptr<ChildProcExitData> FromValue(const Value& v_);
    [[nodiscard]] static bool IsTagged(const Value& v_);

private:
    std::int64_t xc_ = 0;
    XProcExitData xd_{Value()};
    EPxsTXErrorID ei_ = EPxsTXErrorID::eDontCare;
};

class PxsDataExchange {
public:
    enum class ERteDataState : std::int8_t {
        eInit = 20,
        eAttachedToChild = 21,
    };

    // A null seed leaves an invalid object (nothing reported).
    PxsDataExchange(std::shared_ptr<PxsSeed> rteSeed_, std::optional<std::string> rteTokenName_,
                    std::optional<std::int64_t> maxSDSize_, bool bXcpTracking_);

    bool isValid() const { return st_.has_value(); }
    std::optional<ERteDataState> dataState() const { return st_; }
    // False when invalid.
    bool isXcpTrackingEnabled() const { return isValid() && bX_; }
    const std::shared_ptr<PxsSeed>& childRteSeed() const { return c_; }
    const std::shared_ptr<PxsSeed>& parentRteSeed() const { return p_; }
    const std::optional<std::string>& rteTokenName() const { return t_; }
    // A Value array, and a Value object; none until set.
    const std::optional<Value>& childProcessStartArgs() const { return a_; }
    const std::optional<Value>& childProcessStartKwargs() const { return k_; }
    std::optional<std::int64_t> childProcessMaxSDSize() const { return m_; }

    // In the child, once. Throws PxsException (code eAttchToChildProcess)
    // when attached already or when the seed gives no clone; does nothing
    // on an invalid object.
    void AttchToChildProcess();
    // In eInit only: replaces the start arguments (args_ an array, kwargs_ an
    // object); false, and nothing changed, otherwise.
    [[nodiscard]] bool _SetPStartArgs(Value args_ = Value::array(), Value kwargs_ = Value::object());
    // Any number of times; the object is invalid afterwards.
    void _CleanUp();

    // Empty when invalid.
    std::string ToString() const;

    // All eight fields by value, for a child that does not share the
    // parent's memory; FromValue answers null for anything else.
    [[nodiscard]] Value ToValue() const;
    [[nodiscard]] static std::shared_ptr<PxsDataExchange> FromValue(const Value& v_);

private:
    std::optional<Value> a_;
    std::shared_ptr<PxsSeed> c_;
    std::optional<Value> k_;
    std::optional<std::int64_t> m_;
    std::shared_ptr<PxsSeed> p_;
    std::optional<std::string> t_;
    bool bX_ = false;
    std::optional<ERteDataState> st_;
    // The parent seed's object, made with the exchange data so that the
    // child's attach allocates nothing; given to p_ by the attach.
    std::shared_ptr<PxsSeed> spare_;
};

template <>
struct FwEnumTraits<PxsDataExchange::ERteDataState> {
    static constexpr EFwEnumKind kKind = EFwEnumKind::eIntEnum;
    static constexpr std::array kMembers = {
        TRTE_FWENUM_MEMBER(PxsDataExchange::ERteDataState, eInit),
        TRTE_FWENUM_MEMBER(PxsDataExchange::ERteDataState, eAttachedToChild),
    };
};
static_assert(fwenum::HasUniqueValues<PxsDataExchange::ERteDataState>());

}  // namespace trte
