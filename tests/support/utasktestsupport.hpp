#pragma once

// Bits of an application task's callback mask, as the tests spell them.

#include <cstdint>

#include "trte/rfw/fwssys/fwcore/ipc/tsk/tasktools.hpp"

namespace trte::testsupport::utaskbits {

constexpr std::uint8_t Bit(EUTaskApiID id_) { return std::uint8_t(1u << unsigned(id_)); }
constexpr std::uint8_t kRun = Bit(EUTaskApiID::eRunXTask);
constexpr std::uint8_t kSetUp = Bit(EUTaskApiID::eSetUpXTask);
constexpr std::uint8_t kTearDown = Bit(EUTaskApiID::eTearDownXTask);
constexpr std::uint8_t kXMsg = Bit(EUTaskApiID::eProcessExternalMessage);

}  // namespace trte::testsupport::utaskbits
