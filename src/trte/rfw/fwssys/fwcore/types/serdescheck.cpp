#include "trte/rfw/fwssys/fwcore/types/serdescheck.hpp"

#include <cstddef>
#include <memory_resource>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "trte/rfw/fwssys/fwcore/logging/logapi.hpp"
#include "trte/rfw/fwssys/fwcore/types/cborcheck.hpp"
#include "trte/rfw/fwssys/fwcore/types/commontypes2.hpp"
#include "trte/rfw/fwtdb/fwtxthelper.hpp"

namespace trte::serdescheck {

namespace {

void CheckText(const std::string& txt_) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(txt_.data());
    const std::size_t n = txt_.size();
    // Plain characters are whole sequences: the decoder starts at the first other one.
    std::size_t i = 0;
    while (i < n && p[i] < 0x80) ++i;
    if (i < n && !cborcheck::IsValidUtf8(p + i, n - i)) throw std::invalid_argument("text is not UTF-8");
}

// A value that passes whatever it holds: a number, a boolean, null or bytes.
bool AlwaysPasses(const Value& v_) {
    return v_.is_number() || v_.is_boolean() || v_.is_null() || v_.is_binary();
}

}  // namespace

// What is written must pass CheckCbor when read back (depth, texts and keys
// in UTF-8).
void CheckValue(const Value& obj_, std::size_t depth_) {
    // Room for the pending values of most payloads without a heap allocation.
    constexpr std::size_t kInline = 32;
    using Pending = std::pair<const Value*, std::size_t>;
    alignas(Pending) std::byte buf[4 * kInline * sizeof(Pending)];
    std::pmr::monotonic_buffer_resource mem(buf, sizeof(buf), std::pmr::new_delete_resource());
    std::pmr::vector<Pending> todo(&mem);
    todo.reserve(kInline);
    todo.emplace_back(&obj_, depth_);
    while (!todo.empty()) {
        auto [v, depth] = todo.back();
        todo.pop_back();
        if (v->is_discarded()) throw std::invalid_argument("a discarded value cannot be serialised");
        if (v->is_string()) {
            CheckText(v->get_ref<const std::string&>());
        } else if (v->is_array() || v->is_object()) {
            if (depth >= SerDes::kMaxNestingDepth) throw std::invalid_argument("value nested too deep to be serialised");
            // Values that cannot fail are not queued: the checks that can
            // keep their order.
            for (auto it = v->cbegin(); it != v->cend(); ++it) {
                if (v->is_object()) CheckText(it.key());
                if (!AlwaysPasses(*it)) todo.emplace_back(&*it, depth + 1);
            }
        }
    }
}

void ReportFailure(bool bSerialize_, const std::exception& xcp_, bool bTreatAsUserError_) {
    const auto msg = FmtTxt(bSerialize_ ? EFwTxtID::eLogMsg_SerDes_TID_003 : EFwTxtID::eLogMsg_SerDes_TID_004,
                            Txt(EFwTxtID::eLogMsg_SerDes_TID_002), xcp_.what());
    if (bTreatAsUserError_)
        logapi::LogErrorEC(bSerialize_ ? EFwErrorCode::UE_00111 : EFwErrorCode::UE_00112, msg);
    else
        logapi::LogFatalEC(bSerialize_ ? EFwErrorCode::FE_00045 : EFwErrorCode::FE_00046, msg);
}

bool IsSerializable(const Value& obj_, bool bTreatAsUserError_, std::size_t depth_) {
    try {
        CheckValue(obj_, depth_);
    } catch (const std::exception& xcp_) {
        ReportFailure(true, xcp_, bTreatAsUserError_);
        return false;
    }
    return true;
}

}  // namespace trte::serdescheck
