/*
 * Links the notes a thread has open into a stack through prev_, so a refusing layer reaches the
 * innermost one without being handed it.
 */
#include "trte/rfw/fwssys/fwmsg/msg/sendrefusal.hpp"

#include <utility>

#include "trte/rfw/fwtdb/fwtxthelper.hpp"

namespace trte {

namespace {
thread_local SendRefusalNote* tlsOpenNote = nullptr;
}  // namespace

SendRefusalNote::SendRefusalNote() noexcept : prev_(std::exchange(tlsOpenNote, this)) {}

SendRefusalNote::~SendRefusalNote() { tlsOpenNote = prev_; }

std::string SendRefusalNote::why() const { return whyID_ ? Txt(*whyID_) : why_; }

void SendRefusalNote::Tell(const std::string& why_) {
    SendRefusalNote* const n = tlsOpenNote;
    // An empty text does not fill the note, so a later reason still can.
    if (n != nullptr && n->why_.empty() && !n->whyID_) n->why_ = why_;
}

void SendRefusalNote::Tell(EFwTxtID why_) noexcept {
    SendRefusalNote* const n = tlsOpenNote;
    if (n != nullptr && n->why_.empty() && !n->whyID_) n->whyID_ = why_;
}

}  // namespace trte
