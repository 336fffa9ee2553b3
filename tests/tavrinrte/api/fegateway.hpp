#pragma once

// Test fixture of the front end: runs the front end's requests through a
// gateway binder over the test's own operations, and records each request.
// One fixture at a time per process; the recording is read after the calls.

#include <gtest/gtest.h>

#include <any>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tavrinrte/api/fecall.hpp"
#include "trteg/rfwg/gwimplaa.hpp"

namespace trte::fetest {

// What one operation received.
struct Seen {
    ApiArgList pos;
    ApiKwArgs kw;
};

class FeGateway : public ::testing::Test {
public:
    // The argument at i_ (or under k_) when it holds a T, else null.
    template <class T>
    static const T* Arg(const Seen& s_, std::size_t i_) {
        return i_ < s_.pos.size() ? std::any_cast<T>(&s_.pos[i_]) : nullptr;
    }
    template <class T>
    static const T* KwArg(const Seen& s_, const std::string& k_) {
        for (const auto& [k, v] : s_.kw)
            if (k == k_) return std::any_cast<T>(&v);
        return nullptr;
    }

protected:
    using Op = std::function<std::any(Seen&)>;

    void SetUp() override {
        Self_() = this;
        binder_ = std::make_unique<GImpBinder>([this] { return Table_(); }, [this] { return Table_(); });
        tavrinrte::api::fecall::SetExecutor(&Exec_);
    }
    void TearDown() override {
        tavrinrte::api::fecall::SetExecutor(nullptr);
        Self_() = nullptr;
    }

    // The operation of id_: gets the request's arguments (moved out) and answers.
    // An operation left unset answers none.
    void On(EApiFuncID id_, Op op_) {
        std::lock_guard lk(m_);
        ops_[apifid::Index(id_)] = std::move(op_);
    }
    // The arguments the operation of id_ received last; none when not called.
    std::optional<Seen> Last(EApiFuncID id_) {
        std::lock_guard lk(m_);
        return seen_[apifid::Index(id_)];
    }
private:
    static FeGateway*& Self_() {
        static FeGateway* s = nullptr;
        return s;
    }
    static ApiResult Exec_(ApiRequest&& r_) { return HMAIFOn(*Self_()->binder_, std::move(r_)); }

    ApiOpTable Table_() {
        ApiOpTable t;
        for (std::size_t i = 0; i < kNumApiFuncIDs; ++i) {
            t[i] = [this, i](ApiArgs& a_) -> std::any {
                auto [pos, kw] = a_.TakeAll();
                Seen s{std::move(pos), std::move(kw)};
                Op op;
                {
                    std::lock_guard lk(m_);
                    op = ops_[i];
                }
                std::any res = op ? op(s) : std::any();
                std::lock_guard lk(m_);
                seen_[i] = std::move(s);
                return res;
            };
        }
        return t;
    }

    std::array<Op, kNumApiFuncIDs> ops_;
    std::mutex m_;
    std::array<std::optional<Seen>, kNumApiFuncIDs> seen_;
    std::unique_ptr<GImpBinder> binder_;
};

}  // namespace trte::fetest
