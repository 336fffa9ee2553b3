#pragma once

// Checks shared by the task and thread profile tests: report look-up, the
// first constructions on two threads, the keys, the start-argument cases and
// queries racing a clean-up. Header only; gtest assertions report in the
// calling test.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <initializer_list>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/testsupport.hpp"
#include "trte/rfw/fwssys/fwcore/base/basetools.hpp"
#include "trte/rfw/fwssys/fwcore/types/commontypes2.hpp"

namespace trte::prftestsupport {

inline bool HasAnyOf(const vlogapi::ReportCapture& cap_, std::initializer_list<EFwErrorCode> codes_) {
    return std::any_of(codes_.begin(), codes_.end(), [&](EFwErrorCode c_) { return cap_.Has(c_); });
}

// Two first constructions at once: both register-or-find the handler table.
template <class P>
void ExpectFirstConstructionsOnTwoThreadsValid(const std::function<std::shared_ptr<P>()>& make_) {
    using namespace std::chrono_literals;
    testsupport::RunWithTimeLimit(20s, [&] {
        vlogapi::ReportCapture cap;
        std::latch go(2);
        std::shared_ptr<P> p[2];
        std::thread t0([&] {
            go.arrive_and_wait();
            p[0] = make_();
        });
        std::thread t1([&] {
            go.arrive_and_wait();
            p[1] = make_();
        });
        t0.join();
        t1.join();
        EXPECT_TRUE(p[0]->isValid());
        EXPECT_TRUE(p[1]->isValid());
        EXPECT_FALSE(cap.Has(EFwErrorCode::FE_00826));
    });
}

inline void ExpectDistinctIdentifiers(const std::vector<std::string>& keys_) {
    for (const auto& k : keys_) {
        EXPECT_EQ(std::count(keys_.begin(), keys_.end(), k), 1) << k;
        EXPECT_TRUE(BaseTools::IsIdentifier(k)) << k;
    }
}

// A list or dictionary handed to SetArgs (bKw false) or SetKwargs.
struct StartArgsCase {
    const char* name;
    Value v;
    bool bKw;
    bool bOk;
};
inline const std::vector<StartArgsCase>& StartArgsCases() {
    static const std::vector<StartArgsCase> cases = {
        {"empty list", Value::array(), false, true},     {"object as args", Value::object(), false, false},
        {"null as args", Value(), false, false},         {"empty dict", Value::object(), true, true},
        {"list as kwargs", Value::array(), true, false},
    };
    return cases;
}

// Rounds of a reader racing the clean-up of a frozen profile: make_(round)
// gives the profile, read_ answers false on a wrong answer, after_ checks the
// cleaned-up profile.
template <class P>
void RaceQueriesWithCleanUp(const std::function<std::shared_ptr<P>(int)>& make_,
                            const std::function<bool(const P&)>& read_, const std::function<void(const P&)>& after_) {
    using namespace std::chrono_literals;
    testsupport::RunWithTimeLimit(30s, [&] {
        for (int round = 0; round < 50; ++round) {
            auto p = make_(round);
            ASSERT_TRUE(p->Freeze(round, "W"));
            std::latch go(2);
            std::atomic<bool> bBad{false};
            std::thread reader([&] {
                go.arrive_and_wait();
                for (int i = 0; i < 200; ++i)
                    if (!read_(*p)) bBad = true;
            });
            go.arrive_and_wait();
            p->CleanUp();
            reader.join();
            EXPECT_FALSE(bBad.load());
            after_(*p);
        }
    });
}

}  // namespace trte::prftestsupport
