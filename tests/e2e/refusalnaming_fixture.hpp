#pragma once

// The doubles both of the refusal naming tests use: a receiver that holds its
// first message, a task whose run throws, one that releases a hold point in
// its tear-down, and the text of a fold line.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "support/holdpoint.hpp"
#include "tavrinrte/api/message.hpp"
#include "tavrinrte/api/task.hpp"

namespace trte::refusalnamingtest {

namespace api = tavrinrte::api;
using namespace std::chrono_literals;

// What a fold line says, a sender's last line among them.
inline constexpr const char* kFolded = "other refusals of this sender folded";

// A receiver that holds its first message until released, and records the
// unique ID of each it got.
class Holder : public api::Task {
public:
    explicit Holder(bool bHold_) : bHold(bHold_) {}
    api::ExecCmd ProcessExternalMessage(const api::Message& msg_) override {
        std::unique_lock lk(m);
        got.push_back(msg_.uniqueID().value_or(0));
        cv.notify_all();
        if (bHold) cv.wait_for(lk, 20s, [&] { return bRelease; });
        return true;
    }
    // Until it got n_ messages, at most 20 s.
    bool WaitForGot(std::size_t n_) {
        std::unique_lock lk(m);
        return cv.wait_for(lk, 20s, [&] { return got.size() >= n_; });
    }
    void Release() {
        {
            std::lock_guard lk(m);
            bRelease = true;
        }
        cv.notify_all();
    }
    std::vector<std::int64_t> Got() {
        std::lock_guard lk(m);
        return got;
    }

private:
    const bool bHold;
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::int64_t> got;  // guarded by m
    bool bRelease = false;          // guarded by m
};

inline std::shared_ptr<Holder> MakeHolder(bool bHold_) {
    return api::MakeTask<Holder>(api::TaskConfig{}.SetExternalQueue(true).SetExternalQueueBlocking(true), bHold_);
}

struct Throws : api::Task {
    api::ExecCmd RunXTask(const api::Value&, const api::Value&) override { throw std::runtime_error("boom"); }
};

// Releases hold_ in its tear-down: the framework's stop has begun.
struct ReleasesInTearDown : api::Task {
    explicit ReleasesInTearDown(trte::testsupport::HoldPoint& hold_) : hold(hold_) {}
    api::ExecCmd RunXTask(const api::Value&, const api::Value&) override { return true; }
    api::ExecCmd TearDownXTask() override {
        hold.Release();
        return false;
    }
    trte::testsupport::HoldPoint& hold;
};

}  // namespace trte::refusalnamingtest
