/*
 * Converts two records passed between a parent and its child to serialised form and back:
 * ChildProcExitData as a Value or CBOR bytes, PxsDataExchange as a Value. Exit data that is null,
 * a boolean or an integer takes a short way through a fixed buffer, written by the Put helpers and
 * read by the Take helpers. The byte constants, ToValue and FromValue describe one layout, so a
 * change to one needs the others changed too. A PxsDataExchange begins in eInit, where its start
 * arguments can be set, moves to eAttachedToChild by one attach, and turns invalid through
 * _CleanUp.
 */
#include "trte/rfw/fwssys/fwmp/pxs/pxsdataexchange.hpp"

#include <cstring>
#include <iterator>
#include <limits>

#include "trte/rfw/fwssys/fwcore/types/serdescheck.hpp"
#include "trte/rfw/fwssys/fwmp/pxs/pxsexception.hpp"
#include "trte/rfw/fwtdb/fwtxthelper.hpp"

namespace trte {

namespace {

// Narrows a number to int64 without wrapping. is_number_integer holds for signed and unsigned
// storage alike, so an unsigned 9223372036854775808 needs the second test: get would turn it into
// a negative number. A float gives none, even 3.0.
std::optional<std::int64_t> AsInt64(const Value& v_) {
    if (!v_.is_number_integer()) return std::nullopt;
    if (v_.is_number_unsigned() && v_.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
        return std::nullopt;
    return v_.get<std::int64_t>();
}

}  // namespace

// An enum variable can carry a cast integer that names no member. Dropping it here keeps ei_
// readable at the other end, where both decoders refuse a record with an unknown error ID.
[[gnu::hot]] void ChildProcExitData::SetErrorID(EPxsTXErrorID ei_arg) {
    if (fwenum::IsMember<EPxsTXErrorID>(fwenum::ToInt(ei_arg))) ei_ = ei_arg;
}

Value ChildProcExitData::ToValue() const {
    Value xd;
    if (const auto* x = std::get_if<std::shared_ptr<PxsException>>(&xd_)) {
        // A null exception pointer still goes under "x", with null as its form, so it stays apart
        // from application data that is null.
        xd = Value{{"x", *x ? (*x)->ToValue() : Value()}};
    } else {
        xd = Value{{"v", std::get<Value>(xd_)}};
    }
    return Value{{"_t", "ChildProcExitData"}, {"xc", xc_}, {"ei", fwenum::ToInt(ei_)}, {"xd", std::move(xd)}};
}

namespace {

// CBOR of the form's fixed parts: a map of 4 with text keys, the tag text,
// and the one-entry map around the data.
constexpr std::uint8_t kHead[] = {0xA4, 0x62, '_', 't', 0x71, 'C', 'h', 'i', 'l', 'd',  'P', 'r', 'o',
                                  'c',  'E',  'x', 'i', 't',  'D', 'a', 't', 'a', 0x62, 'x', 'c'};
constexpr std::uint8_t kEI[] = {0x62, 'e', 'i'};
// Stops inside the inner map, right where the data begins. As the key "v" is part of the compared
// bytes, a record that carries an exception under "x" fails the match in FromEncodedInPlace.
constexpr std::uint8_t kXD[] = {0x62, 'x', 'd', 0xA1, 0x61, 'v'};

// An unsigned CBOR argument of major type m_ in its shortest form, as the
// serialiser writes it.
[[gnu::hot]] std::uint8_t* PutHead(std::uint8_t* p_, std::uint8_t m_, std::uint64_t u_) {
    // n counts the argument bytes after the initial byte. With m_ 0x00, 23 is the single byte
    // 0x17, 24 becomes 0x18 0x18, and 500 becomes 0x19 0x01 0xF4.
    int n = 0;
    if (u_ <= 0x17) {
        *p_++ = static_cast<std::uint8_t>(m_ | u_);
        return p_;
    }
    if (u_ <= 0xFF) {
        *p_++ = m_ | 0x18;
        n = 1;
    } else if (u_ <= 0xFFFF) {
        *p_++ = m_ | 0x19;
        n = 2;
    } else if (u_ <= 0xFFFFFFFFULL) {
        *p_++ = m_ | 0x1A;
        n = 4;
    } else {
        *p_++ = m_ | 0x1B;
        n = 8;
    }
    // CBOR arguments are big-endian, so the highest byte goes first: for 500, i = 1 gives 0x01 and
    // i = 0 gives 0xF4.
    for (int i = n - 1; i >= 0; --i) *p_++ = static_cast<std::uint8_t>(u_ >> (8 * i));
    return p_;
}

[[gnu::hot]] std::uint8_t* PutInt(std::uint8_t* p_, std::int64_t v_) {
    if (v_ >= 0) return PutHead(p_, 0x00, static_cast<std::uint64_t>(v_));
    // CBOR stores a negative v as -1 - v under major type 0x20, so -500 is written as 499: 0x39
    // 0x01 0xF3. Adding 1 before negating keeps the smallest int64 from overflowing.
    return PutHead(p_, 0x20, static_cast<std::uint64_t>(-(v_ + 1)));
}

template <std::size_t N>
[[gnu::hot]] std::uint8_t* PutBytes(std::uint8_t* p_, const std::uint8_t (&b_)[N]) {
    for (std::size_t i = 0; i < N; ++i) *p_++ = b_[i];
    return p_;
}

// A CBOR head at p_ whose argument follows it (any of its lengths): its
// major type and argument; false at the end or for another kind of head.
bool TakeHead(const std::uint8_t*& p_, const std::uint8_t* end_, std::uint8_t& major_, std::uint64_t& u_) {
    if (p_ >= end_) return false;
    const std::uint8_t b = *p_++;
    major_ = b & 0xE0;
    const std::uint8_t info = b & 0x1F;
    if (info <= 0x17) {
        u_ = info;
        return true;
    }
    // Values 0x1C to 0x1F of the low five bits are reserved or mark indefinite lengths and carry
    // no argument. On this and later failures p_ has already moved past the initial byte, so a
    // caller must give up rather than try again.
    if (info > 0x1B) return false;
    // Maps 0x18, 0x19, 0x1A and 0x1B to 1, 2, 4 and 8 bytes. The room is then checked as a
    // difference, so no pointer past the end is formed.
    const int n = 1 << (info - 0x18);
    if (end_ - p_ < n) return false;
    u_ = 0;
    for (int i = 0; i < n; ++i) u_ = (u_ << 8) | *p_++;
    return true;
}

constexpr std::uint64_t kMaxI64 = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

// A CBOR integer that fits in an int64.
bool TakeInt(const std::uint8_t*& p_, const std::uint8_t* end_, std::int64_t& v_) {
    std::uint8_t m = 0;
    std::uint64_t u = 0;
    // One bound serves both signs: with u at kMaxI64, -1 - u is exactly the smallest int64.
    if (!TakeHead(p_, end_, m, u) || u > kMaxI64 || (m != 0x00 && m != 0x20)) return false;
    v_ = m == 0x00 ? static_cast<std::int64_t>(u) : -1 - static_cast<std::int64_t>(u);
    return true;
}

template <std::size_t N>
bool TakeBytes(const std::uint8_t*& p_, const std::uint8_t* end_, const std::uint8_t (&b_)[N]) {
    if (end_ - p_ < static_cast<std::ptrdiff_t>(N) || std::memcmp(p_, b_, N) != 0) return false;
    p_ += N;
    return true;
}

}  // namespace

std::shared_ptr<ChildProcExitData> ChildProcExitData::FromEncodedInPlace(const std::uint8_t* p_, std::size_t n_) {
    const std::uint8_t* p = p_;
    const std::uint8_t* const end = p_ + n_;
    std::int64_t xc = 0;
    std::int64_t ei = 0;
    // The keys must come in the written order _t, xc, ei, xd. Each step moves p and the first
    // failure ends the chain; the p >= end test must stay ahead of the reads of *p below.
    if (!TakeBytes(p, end, kHead) || !TakeInt(p, end, xc) || !TakeBytes(p, end, kEI) || !TakeInt(p, end, ei) ||
        !TakeBytes(p, end, kXD) || p >= end || !fwenum::IsMember<EPxsTXErrorID>(ei))
        return nullptr;
    Value v;
    // The simple values null, true and false are matched first because TakeHead would return them
    // as major type 0xE0, which the branch below refuses. For null, v keeps its default.
    if (*p == 0xF6 || *p == 0xF5 || *p == 0xF4) {
        if (*p != 0xF6) v = *p == 0xF5;
        ++p;
    } else {
        std::uint8_t m = 0;
        std::uint64_t u = 0;
        if (!TakeHead(p, end, m, u)) return nullptr;
        // As the decoder gives them: an unsigned number, or a negative one.
        if (m == 0x00) {
            // Kept as uint64, so application data above the int64 maximum survives, unlike the
            // exit code and error ID, which TakeInt limits to int64.
            v = u;
        } else if (m == 0x20 && u <= kMaxI64) {
            v = -1 - static_cast<std::int64_t>(u);
        } else {
            return nullptr;
        }
    }
    // Trailing bytes make the whole record invalid.
    if (p != end) return nullptr;
    auto res = std::make_shared<ChildProcExitData>();
    res->xc_ = xc;
    res->ei_ = *fwenum::FromValue<EPxsTXErrorID>(ei);
    res->xd_ = std::move(v);
    return res;
}

// The writes are not bounds-checked; they rely on kInPlaceSize. The fixed parts take 25 + 3 + 6 =
// 34 bytes and each of the three integers at most 9, so the longest form is 61 of 64 bytes.
// Recheck this sum when a key or field is added.
[[gnu::hot]] std::size_t ChildProcExitData::EncodedInPlace(std::array<std::uint8_t, kInPlaceSize>& out_) const {
    const auto* v = std::get_if<Value>(&xd_);
    if (v == nullptr) return 0;
    std::uint8_t* p = out_.data();
    p = PutBytes(p, kHead);
    p = PutInt(p, xc_);
    p = PutBytes(p, kEI);
    p = PutInt(p, fwenum::ToInt(ei_));
    p = PutBytes(p, kXD);
    switch (v->type()) {
        case Value::value_t::null:
            *p++ = 0xF6;
            break;
        case Value::value_t::boolean:
            *p++ = *v->get_ptr<const Value::boolean_t*>() ? 0xF5 : 0xF4;
            break;
        case Value::value_t::number_integer:
            p = PutInt(p, *v->get_ptr<const Value::number_integer_t*>());
            break;
        case Value::value_t::number_unsigned:
            // Goes straight to PutHead, since an unsigned number may be too large for the int64
            // that PutInt takes.
            p = PutHead(p, 0x00, *v->get_ptr<const Value::number_unsigned_t*>());
            break;
        default:
            // The head is already in out_ by now; the zero tells Encoded to discard it and take
            // the general way.
            return 0;
    }
    return static_cast<std::size_t>(p - out_.data());
}

std::vector<std::uint8_t> ChildProcExitData::Encoded() const {
    std::array<std::uint8_t, kInPlaceSize> small;
    if (const std::size_t n = EncodedInPlace(small); n > 0)
        return std::vector<std::uint8_t>(small.begin(), small.begin() + n);
    const auto* v = std::get_if<Value>(&xd_);
    // Exception data has no in-place form, so it is serialised through ToValue.
    if (v == nullptr) return pxsserial::Encode(ToValue());
    // The data sits at depth 2 of the whole form: {"xd": {"v": data}}.
    serdescheck::CheckValue(*v, 2);
    std::vector<std::uint8_t> out(std::begin(kHead), std::end(kHead));
    // to_cbor appends to out, so the calls must keep the order of the layout.
    Value::to_cbor(Value(xc_), out);
    out.insert(out.end(), std::begin(kEI), std::end(kEI));
    Value::to_cbor(Value(fwenum::ToInt(ei_)), out);
    out.insert(out.end(), std::begin(kXD), std::end(kXD));
    Value::to_cbor(*v, out);
    return out;
}

bool ChildProcExitData::IsTagged(const Value& v_) {
    if (!v_.is_object()) return false;
    const auto t = v_.find("_t");
    return t != v_.end() && t->is_string() && t->get_ref<const std::string&>() == "ChildProcExitData";
}

std::shared_ptr<ChildProcExitData> ChildProcExitData::FromValue(const Value& v_) {
    // Exactly four entries, together with the three lookups below and the tag, leave no room for
    // an unknown key.
    if (!IsTagged(v_) || v_.size() != 4) return nullptr;
    const auto xc = v_.find("xc");
    const auto ei = v_.find("ei");
    const auto xd = v_.find("xd");
    if (xc == v_.end() || ei == v_.end() || xd == v_.end()) return nullptr;
    const auto xcv = AsInt64(*xc);
    const auto eiv = AsInt64(*ei);
    if (!xcv || !eiv || !fwenum::IsMember<EPxsTXErrorID>(*eiv)) return nullptr;
    // A single entry means "v" and "x" can't both be present.
    if (!xd->is_object() || xd->size() != 1) return nullptr;
    auto res = std::make_shared<ChildProcExitData>();
    res->xc_ = *xcv;
    res->ei_ = *fwenum::FromValue<EPxsTXErrorID>(*eiv);
    if (const auto v = xd->find("v"); v != xd->end()) {
        res->xd_ = *v;
    } else if (const auto x = xd->find("x"); x != xd->end()) {
        auto e = PxsException::FromValue(*x);
        if (!e) return nullptr;
        res->xd_ = std::move(e);
    } else {
        return nullptr;
    }
    return res;
}

// ---------------------------------------------------------------------------

PxsDataExchange::PxsDataExchange(std::shared_ptr<PxsSeed> rteSeed_, std::optional<std::string> rteTokenName_,
                                 std::optional<std::int64_t> maxSDSize_, bool bXcpTracking_) {
    // Returning before st_ is set is what makes the object invalid. A valid object therefore has a
    // non-null c_, which ToString, ToValue and the attach use without a check.
    if (!rteSeed_) return;
    c_ = std::move(rteSeed_);
    m_ = maxSDSize_;
    t_ = std::move(rteTokenName_);
    bX_ = bXcpTracking_;
    st_ = ERteDataState::eInit;
    spare_ = std::make_shared<PxsSeed>();
}

bool PxsDataExchange::_SetPStartArgs(Value args_, Value kwargs_) {
    // Both arguments are checked before either field changes, so a_ and k_ are set together or not
    // at all, as FromValue demands.
    if (!isValid() || *st_ != ERteDataState::eInit) return false;
    if (!args_.is_array() || !kwargs_.is_object()) return false;
    a_.reset();
    k_.reset();
    a_ = std::move(args_);
    k_ = std::move(kwargs_);
    return true;
}

[[gnu::hot]] void PxsDataExchange::AttchToChildProcess() {
    if (!isValid()) return;
    const auto code = fwenum::ToInt(EPxsTXErrorID::eAttchToChildProcess);
    if (*st_ != ERteDataState::eInit)
        throw PxsException(FmtTxt(EFwTxtID::eLogMsg_PxsDataExchange_TID_001, ToString()), code);
    // The spare is used only while no copy of this object shares it.
    auto clone = c_->CloneAndUpdateChild(spare_.use_count() == 1 ? std::move(spare_) : nullptr);
    // Tested before st_ and p_ change, so a failed attach leaves the state at eInit. A spare that
    // was passed on is gone by then, and a further attempt passes null.
    if (!clone) throw PxsException(FmtTxt(EFwTxtID::eLogMsg_PxsDataExchange_TID_002, ToString()), code);
    st_ = ERteDataState::eAttachedToChild;
    p_ = std::move(clone);
}

// Drops this object's references; seeds shared with other holders live on. Clearing st_ makes
// isValid false, and no method sets it again.
[[gnu::hot]] void PxsDataExchange::_CleanUp() {
    a_.reset();
    c_.reset();
    k_.reset();
    m_.reset();
    p_.reset();
    t_.reset();
    bX_ = false;
    st_.reset();
    spare_.reset();
}

std::string PxsDataExchange::ToString() const {
    if (!isValid()) return std::string();
    const std::string pfx =
        FmtTxt(EFwTxtID::eLogMsg_PxsDataExchange_TID_003, "PxsDataExchange", compactName(*st_));
    if (*st_ == ERteDataState::eInit)
        return FmtTxt(EFwTxtID::eLogMsg_PxsDataExchange_TID_004, pfx, c_->ToString(), a_ ? a_->size() : 0,
                      k_ ? k_->size() : 0);
    return FmtTxt(EFwTxtID::eLogMsg_PxsDataExchange_TID_005, pfx, c_->ToString(), p_ ? p_->ToString() : "");
}

Value PxsDataExchange::ToValue() const {
    if (!isValid()) return Value();
    // Unset fields are written as null rather than left out, because FromValue requires all eight
    // keys. spare_ is not carried: the constructor makes a new one on reading.
    return Value{{"st", fwenum::ToInt(*st_)},
                 {"x", bX_},
                 {"a", a_ ? *a_ : Value()},
                 {"k", k_ ? *k_ : Value()},
                 {"t", t_ ? Value(*t_) : Value()},
                 {"c", c_->ToValue()},
                 {"p", p_ ? p_->ToValue() : Value()},
                 {"m", m_ ? Value(*m_) : Value()}};
}

std::shared_ptr<PxsDataExchange> PxsDataExchange::FromValue(const Value& v_) {
    if (!v_.is_object() || v_.size() != 8) return nullptr;
    const auto f = [&](const char* key_) -> const Value* {
        const auto it = v_.find(key_);
        return it == v_.end() ? nullptr : &*it;
    };
    const Value *st = f("st"), *x = f("x"), *a = f("a"), *k = f("k"), *t = f("t"), *c = f("c"), *p = f("p"),
                *m = f("m");
    if (!st || !x || !a || !k || !t || !c || !p || !m) return nullptr;
    const auto stv = AsInt64(*st);
    if (!stv || !fwenum::IsMember<ERteDataState>(*stv) || !x->is_boolean()) return nullptr;
    if (!(t->is_null() || t->is_string())) return nullptr;
    // Start arguments are both set (an array and an object) or both none.
    if (a->is_null() != k->is_null()) return nullptr;
    if (!a->is_null() && (!a->is_array() || !k->is_object())) return nullptr;
    std::optional<std::int64_t> mv;
    if (!m->is_null()) {
        mv = AsInt64(*m);
        if (!mv) return nullptr;
    }
    auto seed = PxsSeed::FromValue(*c);
    if (!seed) return nullptr;
    std::shared_ptr<PxsSeed> pseed;
    if (!p->is_null()) {
        pseed = PxsSeed::FromValue(*p);
        if (!pseed) return nullptr;
    }
    auto res = std::make_shared<PxsDataExchange>(std::move(seed), t->is_string() ? std::optional<std::string>(t->get<std::string>())
                                                                                  : std::nullopt,
                                                 mv, x->get<bool>());
    // The constructor left eInit, so the received state replaces it here, before the check that
    // ties it to the seed: state 21 with a null "p" is refused, and so is state 20 with a seed.
    res->st_ = *fwenum::FromValue<ERteDataState>(*stv);
    // The parent seed belongs to the attached state only.
    if ((res->st_ == ERteDataState::eAttachedToChild) != (pseed != nullptr)) return nullptr;
    res->p_ = std::move(pseed);
    if (!a->is_null()) {
        res->a_ = *a;
        res->k_ = *k;
    }
    return res;
}

}  // namespace trte
