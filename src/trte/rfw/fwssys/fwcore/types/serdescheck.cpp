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
    if (!cborcheck::IsValidUtf8(reinterpret_cast<const std::uint8_t*>(txt_.data()), txt_.size()))
        throw std::invalid_argument("text is not UTF-8");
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
            for (auto it = v->cbegin(); it != v->cend(); ++it) {
                if (v->is_object()) CheckText(it.key());
                todo.emplace_back(&*it, depth + 1);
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
