#pragma once

// Internal to the serialiser and to what hands values on without encoding
// them: the check of a value before it is written, and the report of a failed
// serialisation. No state; any thread.

#include <cstddef>
#include <exception>

#include "trte/rfw/fwssys/fwcore/types/commontypes.hpp"

namespace trte::serdescheck {

// Throws std::invalid_argument, without recursion, for what the serialiser
// refuses to write: a discarded value, nesting deeper than its limit (obj_
// counted at depth_ inside the value written), a text or map key that is not
// UTF-8.
void CheckValue(const Value& obj_, std::size_t depth_ = 0);

// The report of a failed serialisation (bSerialize_) or deserialisation: a
// user error with bTreatAsUserError_, else a fatal error.
void ReportFailure(bool bSerialize_, const std::exception& xcp_, bool bTreatAsUserError_);

// Whether obj_ at depth_ passes CheckValue; a failure is reported as a failed
// serialisation. Encodes nothing.
[[nodiscard]] bool IsSerializable(const Value& obj_, bool bTreatAsUserError_, std::size_t depth_ = 0);

}  // namespace trte::serdescheck
