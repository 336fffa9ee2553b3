#pragma once

// An entry of a receiver's external queue as the receiver reads it: the
// message it delivers (made from the entry's dump on first access), its
// unique ID and the callback of the filter that selected it. Made on the
// delivering thread, then used on the receiving task's thread only.

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>

#include "trte/rfw/fwssys/fwcore/types/commontypes2.hpp"

namespace trte {

class FwInvocable;
class IDispMsgDeserializer;
class IFwMesg;

class ExtQueueEntry : public AbsSlotsObject {
public:
    // The message, made from the dump through disp_ on first access (a
    // failure is tried again next time); null without disp_ or unique ID.
    virtual std::shared_ptr<IFwMesg> _message(const std::shared_ptr<IDispMsgDeserializer>& disp_) = 0;
    virtual std::optional<std::int64_t> _msgUID() const = 0;
    virtual std::shared_ptr<FwInvocable> _callback() const = 0;

    // Magnitude of the unique ID; an entry without ID sorts last.
    std::uint64_t _sortKey() const {
        const auto u = _msgUID();
        if (!u) return std::numeric_limits<std::uint64_t>::max();
        // Magnitude without overflow for the smallest value.
        return *u < 0 ? static_cast<std::uint64_t>(-(*u + 1)) + 1u : static_cast<std::uint64_t>(*u);
    }

    std::optional<std::string> _ToString() const override { return std::nullopt; }
};

}  // namespace trte
