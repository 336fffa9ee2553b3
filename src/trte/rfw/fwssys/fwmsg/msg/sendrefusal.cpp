#include "trte/rfw/fwssys/fwmsg/msg/sendrefusal.hpp"

#include <utility>

namespace trte {

namespace {
thread_local SendRefusalNote* tlsOpenNote = nullptr;
}  // namespace

SendRefusalNote::SendRefusalNote() noexcept : prev_(std::exchange(tlsOpenNote, this)) {}

SendRefusalNote::~SendRefusalNote() { tlsOpenNote = prev_; }

void SendRefusalNote::Tell(const std::string& why_) {
    SendRefusalNote* const n = tlsOpenNote;
    if (n != nullptr && n->why_.empty()) n->why_ = why_;
}

}  // namespace trte
