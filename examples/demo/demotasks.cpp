// The demo's tasks: workers that answer requests, a callback task that
// logs a note, and the main task that drives them and the child.

#include "demotasks.hpp"

#include <algorithm>
#include <iostream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "tavrinrte/tavrinrte.hpp"

namespace demo {

std::atomic<bool> gInterrupted{false};

namespace {

constexpr const char* kChildTarget = "demo-child";

// The child's work: the sum of its arguments. It starts no thread (a forked
// child must not).
api::Value ChildTarget(const api::Value& args, const api::Value& /*kwargs*/) {
    std::int64_t sum = 0;
    for (const auto& v : args) sum += v.get<std::int64_t>();
    return api::Value{{"sum", sum}};
}

using std::chrono::milliseconds;

constexpr std::int64_t kLblRequest = 1;
constexpr std::int64_t kLblReply = 2;
constexpr std::int64_t kLblStop = 3;
constexpr std::int64_t kLblNote = 4;
// A task's external queue holds 200 messages; a send to a full one answers 0.
// The main task keeps at most this many requests unanswered over all
// workers, so that their replies always find room in its queue.
constexpr std::int64_t kInFlight = 192;
// A send that answered 0 is tried again this often, 1 ms apart.
constexpr int kSendAttempts = 2000;

// A send tried again while it answers 0 (the receiver's queue is full for
// now); the message's unique ID, or 0 after the last attempt. makeAndSend
// builds its message anew each time: a send consumes its payload.
template <class MakeAndSend>
std::int64_t SendRetrying(const MakeAndSend& makeAndSend) {
    for (int k = 0;; ++k) {
        if (const auto id = makeAndSend(); id != 0) return id;
        if (k + 1 >= kSendAttempts || gInterrupted.load()) return 0;
        std::this_thread::sleep_for(milliseconds(1));
    }
}

// Answers each request with a reply to its sender; ends on the stop label.
// With bFail_ it throws at its first request instead.
class Worker : public api::Task {
public:
    Worker(std::int64_t index, bool bFail) : index_(index), bFail_(bFail) {}

    api::ExecCmd ProcessExternalMessage(const api::Message& msg) override {
        const auto lbl = msg.label();
        if (lbl == kLblStop) return false;
        if (lbl != kLblRequest) return true;
        if (bFail_) throw std::runtime_error("worker " + std::to_string(index_) + " fails as --fail asked");
        // The reply's cluster names the worker (user IDs start at 1), its
        // payload returns the request's number.
        const auto sender = msg.sender();
        const api::Receiver to = sender ? api::Receiver(*sender) : api::Receiver(api::EXmsgPredefinedID::MainTask);
        const auto n = msg.Get("n").value_or(api::Value());
        if (SendRetrying([&] { return SendMessage(to, kLblReply, index_ + 1, api::Payload(api::Value{{"n", n}})); }) == 0)
            api::LogError("demo: worker " + std::to_string(index_) + " could not reply");
        return true;
    }

private:
    const std::int64_t index_;
    const bool bFail_;
};

// Cyclic main task: start, requests within a window per worker, stop
// broadcast, child join, task joins.
class MainTask : public api::Task {
public:
    MainTask(const demo::Options& o, Clock::time_point deadline, Counts& c) : o_(o), deadline_(deadline), c_(c) {}

    api::ExecCmd RunXTask(const api::Value& /*args*/, const api::Value& /*kwargs*/) override {
        if (gInterrupted.load() && phase_ != Phase::eFinish) {
            api::LogWarning("demo: interrupted, shutting down");
            phase_ = Phase::eFinish;
        }
        if (Clock::now() >= deadline_ && phase_ != Phase::eFinish) phase_ = Phase::eFinish;
        switch (phase_) {
            case Phase::eStart:
                if (!StartAll_()) {
                    phase_ = Phase::eFinish;
                    return true;
                }
                phase_ = Phase::eExchange;
                [[fallthrough]];
            case Phase::eExchange:
                if (Exchange_()) phase_ = Phase::eFinish;
                return true;
            case Phase::eFinish: Finish_(); return false;
        }
        return false;
    }

    api::ExecCmd ProcessExternalMessage(const api::Message& msg) override {
        if (msg.label() != kLblReply) return true;
        const auto i = msg.cluster().value_or(0) - 1;
        const auto n = msg.Get("n");
        // A reply counts when it names its worker and carries a number sent to it.
        if (i < 0 || i >= static_cast<std::int64_t>(answered_.size()) || !n || !n->is_number_integer() ||
            n->get<std::int64_t>() >= sent_[static_cast<std::size_t>(i)]) {
            api::LogWarning("demo: a reply that answers no request: " + msg.ToString());
            return true;
        }
        ++answered_[static_cast<std::size_t>(i)];
        ++c_.answered;
        // The answer made room: the next request goes out at once.
        if (phase_ == Phase::eExchange) SendMore_(static_cast<std::size_t>(i));
        return true;
    }

private:
    enum class Phase { eStart, eExchange, eFinish };

    bool StartAll_() {
        const auto n = static_cast<std::size_t>(o_.workers);
        sent_.assign(n, 0);
        answered_.assign(n, 0);
        window_ = std::max<std::int64_t>(1, kInFlight / static_cast<std::int64_t>(n));
        for (std::size_t i = 0; i < n; ++i) {
            auto w = api::MakeTask<Worker>(api::TaskConfig{}
                                               .SetAliasName("worker" + std::to_string(i))
                                               .SetExternalQueue(true)
                                               .SetExternalQueueBlocking(true),
                                           static_cast<std::int64_t>(i), o_.fail && i == 0);
            if (!w->Start()) {
                api::LogError("demo: worker " + std::to_string(i) + " did not start");
                return false;
            }
            workers_.push_back(std::move(w));
        }
        try {
            notes_ = MakeNotes_();
        } catch (const api::ApiError& e) {
            // Still a failure of the run: the task fails with it.
            std::cerr << "demo: not available: the callback task: " << e.what() << "\n";
            throw;
        }
        if (!notes_->isValid() || !notes_->Start()) {
            api::LogError("demo: the callback task did not start");
            return false;
        }
        child_ = o_.spawn ? api::CreateProcess(kChildTarget, "child") : api::CreateProcess(&ChildTarget, "child");
        if (!child_.isValid()) {
            std::cerr << "demo: not available: the run time refused the child process\n";
        } else if (child_.Start(api::Value::array({1, 2, 3, 4}))) {
            c_.bChildStarted = true;
        } else {
            api::LogError("demo: the child process did not start");
        }
        api::LogInfo("demo: started " + std::to_string(n) + " workers, the callback task and the child");
        return true;
    }

    // Ends on the stop label; logs the note.
    static std::shared_ptr<api::CallbackTask> MakeNotes_() {
        return api::MakeCallbackTask({.procExtMsg =
                                            [](const api::Message& m) {
                                                if (m.label() == kLblStop) return false;
                                                if (m.label() == kLblNote)
                                                    api::LogInfo("demo: the requests are done");
                                                return true;
                                            },
                                        .alias = "notes",
                                        .bMsgTask = true,
                                        .bBlockingExtQueue = true});
    }

    // Requests to worker i_ up to its share of what may be unanswered. A
    // refused send (the worker's queue is full for now) is tried again in
    // the next call; false once the worker ended.
    bool SendMore_(std::size_t i_) {
        auto& w = workers_[i_];
        if (w->isTerminated() || w->isFailed()) return false;
        while (sent_[i_] < o_.messages && sent_[i_] - answered_[i_] < window_) {
            api::Payload p(api::Value{{"n", sent_[i_]}});
            if (SendMessage(w, kLblRequest, api::EXmsgPredefinedID::DontCare, std::move(p)) == 0) break;
            ++sent_[i_];
            ++c_.sent;
        }
        return true;
    }

    // One cycle of requests; true once every request was answered, or when
    // no more can be (a worker ended).
    bool Exchange_() {
        bool bAllAnswered = true;
        for (std::size_t i = 0; i < workers_.size(); ++i) {
            if (!SendMore_(i)) return true;
            if (answered_[i] < o_.messages) bAllAnswered = false;
        }
        return bAllAnswered;
    }

    void Finish_() {
        if (bFinished_) return;
        bFinished_ = true;
        if (notes_ && notes_->isRunning()) {
            (void)SendRetrying([&] { return SendMessage(notes_, kLblNote); });
        }
        (void)SendRetrying([this] { return BroadcastMessage(kLblStop); });
        if (c_.bChildStarted) {
            if (child_.Join(Remaining(deadline_))) {
                c_.childExitCode = child_.exitCode();
                if (const auto d = child_.suppliedData()) c_.childData = d->dump();
            } else {
                api::LogError("demo: the child process did not end in time");
                (void)child_.Terminate();
            }
        }
        for (auto& w : workers_) (void)w->Join(Remaining(deadline_));
        if (notes_) (void)notes_->Join(Remaining(deadline_));
    }

    const demo::Options o_;
    const Clock::time_point deadline_;
    Counts& c_;
    // The main task's thread only:
    Phase phase_ = Phase::eStart;
    bool bFinished_ = false;
    std::vector<std::shared_ptr<Worker>> workers_;
    std::vector<std::int64_t> sent_, answered_;
    std::int64_t window_ = 1;  // requests a worker may have unanswered
    std::shared_ptr<api::CallbackTask> notes_;
    api::ProcessAgent child_;
};

}  // namespace

bool RegisterChildTarget() { return api::RegisterProcessTarget(kChildTarget, &ChildTarget); }

std::shared_ptr<api::Task> MakeDemoMainTask(const Options& o, Clock::time_point deadline, Counts& c) {
    return api::MakeMainTask<MainTask>(api::TaskConfig{}
                                           .SetAliasName("demomain")
                                           .SetSyncTask(true)
                                           .SetRunPhaseFrequencyMS(20)
                                           .SetExternalQueue(true)
                                           .SetExternalQueueBlocking(false),
                                       o, deadline, c);
}

}  // namespace demo
