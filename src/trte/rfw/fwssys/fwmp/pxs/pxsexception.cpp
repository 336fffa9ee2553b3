/*
 * Builds, renders, serialises and restores the process-exchange exceptions. The constructor takes
 * a byte budget, from its argument or from the shared atomic gMaxXPS, fits the message into it
 * through Shorten and gives what is left to the cause. Sizes are measured by really encoding the
 * value, so the limits hold for the serialised bytes and not for characters. ToValue and FromValue
 * are the two ends of the transfer: FromValue checks the whole form before it creates an object,
 * and bypasses the budgets. The text behind what() is stored, so each change of a field has to be
 * followed by UpdateWhat_.
 */
#include "trte/rfw/fwssys/fwmp/pxs/pxsexception.hpp"

#include <cxxabi.h>

#include <atomic>
#include <limits>
#include <typeinfo>

#include "trte/rfw/fwssys/fwcore/base/fwcallable.hpp"
#include "trte/rfw/fwssys/fwcore/types/commontypes2.hpp"
#include "trte/rfw/fwtdb/fwtxthelper.hpp"

namespace trte {

// ---------------------------------------------------------------------------
// Silent serialisation

namespace pxsserial {

std::vector<std::uint8_t> Encode(const Value& v_) { return SerDes::EncodeOrThrow(v_); }

Value Decode(const std::uint8_t* p_, std::size_t n_) { return SerDes::DecodeOrThrow(SerDes::ByteView(p_, n_)); }

// Encodes the whole value just to count its bytes and turns a failure into none, which lets
// Shorten and the constructor treat an unencodable text as a case of its own.
std::optional<std::size_t> EncodedSize(const Value& v_) noexcept {
    try {
        return Encode(v_).size();
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace pxsserial

// ---------------------------------------------------------------------------

PxsCause PxsCause::Of(const std::exception& xcp_) { return PxsCause{FwTypeName(typeid(xcp_)), xcp_.what()}; }

// Rethrows the exception being handled so that the handlers below can sort it by type. With no
// exception in flight, the bare throw ends the process through std::terminate.
PxsCause PxsCause::OfCurrent() {
    try {
        throw;
    } catch (abi::__forced_unwind&) {
        // Thread cancellation unwinds with this type, and glibc aborts the process if a handler
        // swallows it. It must therefore be caught before the catch-all and passed on.
        throw;
    } catch (const std::exception& x) {
        return Of(x);
    } catch (...) {
        // The type can be null for an exception that did not come from the C++ runtime, hence the
        // fallback name.
        const std::type_info* ti = abi::__cxa_current_exception_type();
        return PxsCause{ti != nullptr ? FwTypeName(*ti) : std::string("unknown"), std::string()};
    }
}

namespace {

// Stands for "none" inside a plain atomic integer; _DepInjection and _ClassLimit translate between
// it and an empty optional.
constexpr std::int64_t kNoLimit = std::numeric_limits<std::int64_t>::min();
std::atomic<std::int64_t> gMaxXPS{kNoLimit};

constexpr std::int64_t kNotMeasured = 256;  // taken off before the budgets are formed
constexpr std::int64_t kMsgBudgetWithCause = 512;
constexpr std::size_t kCutChars = 32;
constexpr const char* kDots = "...";

// Number of code points of a UTF-8 text, and the byte offset of code point i_.
std::size_t CodePoints(const std::string& s_) {
    std::size_t n = 0;
    // Continuation bytes of UTF-8 have the form 10xxxxxx and are skipped, so a two-byte letter
    // counts once.
    for (unsigned char c : s_)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}
std::size_t ByteOffsetOf(const std::string& s_, std::size_t i_) {
    std::size_t n = 0;
    for (std::size_t b = 0; b < s_.size(); ++b) {
        if ((static_cast<unsigned char>(s_[b]) & 0xC0) != 0x80) {
            if (n == i_) return b;
            ++n;
        }
    }
    // Reached when i_ is not below the number of code points. In a text of a one-byte, a two-byte
    // and a one-byte letter, code point 2 starts at byte 3.
    return s_.size();
}

// Shortens s_ until its serialised size is within budget_ (budget_ > 0). A text
// that cannot be serialised becomes typeName_ (when given), a space and the
// replacement text. Cuts whole code points. Answers the text and its size.
std::pair<std::string, std::int64_t> Shorten(std::string s_, std::int64_t budget_,
                                              const std::optional<std::string>& typeName_) {
    for (;;) {
        auto n = pxsserial::EncodedSize(Value(s_));
        if (!n) {
            s_ = (typeName_ ? *typeName_ + " " : std::string()) + Txt(EFwTxtID::eLogMsg_PxsException_TID_016);
            n = pxsserial::EncodedSize(Value(s_));
            if (!n) {
                // Even the replacement failed, for instance because of the type name. The empty
                // text takes one byte in CBOR, which meets any budget above 0, so the loop ends
                // here.
                s_.clear();
                n = 1;
            }
        }
        if (static_cast<std::int64_t>(*n) <= budget_) return {s_, static_cast<std::int64_t>(*n)};
        // From 32 code points on, a pass drops 32 and adds the dots: 100 become 71, then 42, then
        // 13. Between 17 and 31 it keeps 2 * len - 32, so 20 become 8 plus dots. A pass may
        // lengthen the text (31 become 33), but the next one then cuts it to 4. At 16 or fewer
        // only the dots remain.
        const std::size_t len = CodePoints(s_);
        std::size_t keep = 0;
        if (len >= kCutChars)
            keep = len - kCutChars;
        else if (2 * len > kCutChars)
            keep = 2 * len - kCutChars;
        std::string next = s_.substr(0, ByteOffsetOf(s_, keep)) + kDots;
        // A budget below the marker's own size: end with the empty text.
        if (next == s_) next.clear();
        s_ = std::move(next);
    }
}

}  // namespace

PxsException::PxsException(std::optional<std::string> msg_arg, std::optional<std::int64_t> code_arg,
                           std::optional<PxsCause> xcp_, std::optional<std::int64_t> maxXPS_) {
    std::int64_t lim = maxXPS_ ? *maxXPS_ : gMaxXPS.load();
    // A limit that is unset, zero or negative skips the whole block: not even the code is
    // recorded, and the text form shows placeholders.
    if (lim != kNoLimit && lim > 0) {
        const bool bXcp = xcp_.has_value();
        lim -= kNotMeasured;
        // With a limit of 1024, 768 bytes remain after the deduction. Without a cause the message
        // may use them all; with one it is held to 512, and a message of 100 bytes leaves 668 for
        // the cause.
        const std::int64_t msgDmpSize = bXcp ? kMsgBudgetWithCause : lim;
        if (lim > 0 && msgDmpSize <= lim) {
            code_ = code_arg;
            std::string m;
            if (msg_arg) {
                // Surrounding white space is trimmed; a missing or blank message gets the standard
                // text instead.
                const auto b = msg_arg->find_first_not_of(" \t\n\r\f\v");
                if (b != std::string::npos) {
                    const auto e = msg_arg->find_last_not_of(" \t\n\r\f\v");
                    m = msg_arg->substr(b, e - b + 1);
                }
            }
            if (m.empty()) m = Txt(EFwTxtID::eLogMsg_PxsException_TID_001);
            auto [sm, dmpLen] = Shorten(std::move(m), msgDmpSize, std::nullopt);
            msg_ = std::move(sm);
            const std::int64_t xcpDmpSize = lim - dmpLen;
            // At a limit of 768 a message that fills its 512 bytes leaves nothing, and the cause
            // is dropped together with its type.
            if (bXcp && xcpDmpSize > 0) {
                rsnt_ = xcp_->typeName;
                // The structured cause is kept whole or not at all. If it does not fit or cannot
                // be encoded, its text alone is stored, shortened to the same budget.
                const auto n = pxsserial::EncodedSize(xcp_->ToValue());
                if (n && static_cast<std::int64_t>(*n) <= xcpDmpSize)
                    rsn_ = *xcp_;
                else
                    rsn_ = Shorten(xcp_->what, xcpDmpSize, xcp_->typeName).first;
            }
        }
    }
    UpdateWhat_();
}

PxsException::~PxsException() = default;

void PxsException::SetCode(std::optional<std::int64_t> code_arg) {
    code_ = code_arg;
    UpdateWhat_();
}

std::string PxsException::ToString() const {
    const std::string code = code_ ? std::to_string(*code_) : std::string("-");
    std::string res = FmtTxt(EFwTxtID::eLogMsg_PxsException_TID_002, className(), code, msg_.value_or("None"));
    if (rsnt_) {
        const std::string r = rsn_ ? std::visit(
                                         [](const auto& x_) -> std::string {
                                             if constexpr (std::is_same_v<std::decay_t<decltype(x_)>, PxsCause>)
                                                 return x_.what;
                                             else
                                                 return x_;
                                         },
                                         *rsn_)
                                   : std::string("None");
        res += FmtTxt(EFwTxtID::eLogMsg_PxsException_TID_003, *rsnt_, r);
    }
    return res;
}

// what() is noexcept and returns a pointer, so its text is prepared here. If formatting fails, the
// class name serves as the text and the exception stays usable.
void PxsException::UpdateWhat_() {
    try {
        what_ = ToString();
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        what_ = className();
    }
}

void PxsException::_DepInjection(std::optional<std::int64_t> maxXPS_) { gMaxXPS.store(maxXPS_.value_or(kNoLimit)); }

std::optional<std::int64_t> PxsException::_ClassLimit() {
    const auto v = gMaxXPS.load();
    return v == kNoLimit ? std::nullopt : std::optional<std::int64_t>(v);
}

Value PxsException::ToValue() const {
    Value rsn;
    if (rsn_) {
        if (const auto* c = std::get_if<PxsCause>(&*rsn_))
            rsn = c->ToValue();
        else
            rsn = std::get<std::string>(*rsn_);
    }
    // Absent fields are written as null rather than left out, because FromValue insists on exactly
    // five keys.
    return Value{{"_t", className()},
                 {"msg", msg_ ? Value(*msg_) : Value()},
                 {"code", code_ ? Value(*code_) : Value()},
                 {"rsn", rsn},
                 {"rsnt", rsnt_ ? Value(*rsnt_) : Value()}};
}

std::optional<std::vector<std::uint8_t>> PxsException::_Serialize() const {
    try {
        return pxsserial::Encode(ToValue());
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        return std::nullopt;
    }
}

bool PxsException::IsTagged(const Value& v_) {
    if (!v_.is_object()) return false;
    const auto t = v_.find("_t");
    if (t == v_.end() || !t->is_string()) return false;
    const auto& n = t->get_ref<const std::string&>();
    return n == "PxsException" || n == "PxsPSException" || n == "PxsTSException";
}

void PxsException::Restore_(const PxsException& from_) {
    msg_ = from_.msg_;
    rsn_ = from_.rsn_;
    rsnt_ = from_.rsnt_;
    code_ = from_.code_;
    UpdateWhat_();
}

std::shared_ptr<PxsException> PxsException::FromValue(const Value& v_) {
    if (!IsTagged(v_) || v_.size() != 5) return nullptr;
    const auto f = [&](const char* k_) -> const Value* {
        const auto it = v_.find(k_);
        return it == v_.end() ? nullptr : &*it;
    };
    const Value* msg = f("msg");
    const Value* code = f("code");
    const Value* rsn = f("rsn");
    const Value* rsnt = f("rsnt");
    if (!msg || !code || !rsn || !rsnt) return nullptr;
    if (!(msg->is_null() || msg->is_string())) return nullptr;
    if (!(code->is_null() || code->is_number_integer())) return nullptr;
    if (!(rsnt->is_null() || rsnt->is_string())) return nullptr;
    // Fields are collected in a temporary, so a form that turns out malformed halfway yields null
    // and never a partly filled object.
    PxsException tmp{Restored{}};
    if (msg->is_string()) tmp.msg_ = msg->get<std::string>();
    if (code->is_number_integer()) {
        // A larger unsigned value would change its sign in the conversion to int64_t, so the form
        // is refused.
        if (code->is_number_unsigned() && code->get<std::uint64_t>() > std::numeric_limits<std::int64_t>::max())
            return nullptr;
        tmp.code_ = code->get<std::int64_t>();
    }
    if (rsnt->is_string()) tmp.rsnt_ = rsnt->get<std::string>();
    if (rsn->is_string()) {
        tmp.rsn_ = rsn->get<std::string>();
    } else if (rsn->is_object()) {
        const auto t = rsn->find("t");
        const auto w = rsn->find("w");
        if (rsn->size() != 2 || t == rsn->end() || w == rsn->end() || !t->is_string() || !w->is_string())
            return nullptr;
        tmp.rsn_ = PxsCause{t->get<std::string>(), w->get<std::string>()};
    } else if (!rsn->is_null()) {
        return nullptr;
    }
    // A reason and its type come together.
    if (tmp.rsn_.has_value() != tmp.rsnt_.has_value()) return nullptr;

    const auto& name = v_.find("_t")->get_ref<const std::string&>();
    std::shared_ptr<PxsException> res;
    // className() is virtual, so the right class has to be created for the object to serialise
    // under the same tag again.
    if (name == "PxsPSException")
        res = std::shared_ptr<PxsException>(new PxsPSException(Restored{}));
    else if (name == "PxsTSException")
        res = std::shared_ptr<PxsException>(new PxsTSException(Restored{}));
    else
        res = std::shared_ptr<PxsException>(new PxsException(Restored{}));
    // Runs on the finished object, so the text form gets the derived class name.
    res->Restore_(tmp);
    return res;
}

PxsPSException::PxsPSException(std::optional<std::string> msg_arg, std::optional<std::int64_t> code_arg,
                               std::optional<PxsCause> xcp_)
    : PxsException(std::move(msg_arg), code_arg, std::move(xcp_), std::nullopt) {
    // The base built the text form with the base's class name.
    SetCode(code());
}

PxsTSException::PxsTSException(std::optional<std::string> msg_arg, std::optional<std::int64_t> code_arg,
                               std::optional<PxsCause> xcp_, std::optional<std::int64_t> maxXPS_)
    : PxsException(std::move(msg_arg), code_arg, std::move(xcp_), maxXPS_) {
    // Rebuilds the text, since className() still answers the base name while the base constructor
    // runs. Passing code() instead of code_arg keeps a code that the budget left out from coming
    // back.
    SetCode(code());
}

}  // namespace trte
