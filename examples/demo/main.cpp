// Demo of the run time, written against the public front end only. A main
// task starts worker tasks and a callback task, sends each worker requests
// and counts the replies, broadcasts a stop label, runs a child process and
// reads what it supplied; then the framework is stopped and joined.
// Exit status: 0 for a failure-free run, 1 otherwise, 2 for bad options;
// --help prints the usage and exits 0.
// Ctrl-C ends the run early with the same stop and joins; an interrupted run
// that was failure-free exits with 0 as well.

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "demooptions.hpp"
#include "tavrinrte/tavrinrte.hpp"

namespace {

namespace api = tavrinrte::api;
using Clock = std::chrono::steady_clock;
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
constexpr const char* kChildTarget = "demo-child";

// Set by Ctrl-C; the main task's run cycle reads it. The handler is installed
// after the framework's start, which installs a handler of its own.
std::atomic<bool> gInterrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free);
extern "C" void OnSigInt(int) { gInterrupted.store(true); }

// The child's work: the sum of its arguments. It starts no thread (a forked
// child must not).
api::Value ChildTarget(const api::Value& args, const api::Value& /*kwargs*/) {
    std::int64_t sum = 0;
    for (const auto& v : args) sum += v.get<std::int64_t>();
    return api::Value{{"sum", sum}};
}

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

milliseconds Remaining(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    return std::max(left, milliseconds(1));
}

// Past the deadline it asks the framework to stop; if the run has not ended
// 10 s later, it ends the process with status 1.
class Watchdog {
public:
    explicit Watchdog(Clock::time_point deadline) : deadline_(deadline) {
        t_ = std::thread([this] { Watch_(); });
    }
    ~Watchdog() { Done(); }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    // Main thread: the run has ended.
    void Done() {
        {
            std::lock_guard lk(m_);
            bDone_ = true;
        }
        cv_.notify_all();
        if (t_.joinable()) t_.join();
    }
    [[nodiscard]] bool expired() const { return bExpired_.load(); }

private:
    void Watch_() {
        std::unique_lock lk(m_);
        if (cv_.wait_until(lk, deadline_, [this] { return bDone_; })) return;
        bExpired_.store(true);
        lk.unlock();
        std::cerr << "demo: --max-seconds reached, stopping the framework\n";
        (void)api::StopFramework();
        lk.lock();
        if (cv_.wait_for(lk, std::chrono::seconds(10), [this] { return bDone_; })) return;
        std::cerr << "demo: the framework did not end within 10 s of the stop\n";
        std::fflush(nullptr);
        ::_exit(1);
    }

    const Clock::time_point deadline_;
    std::mutex m_;
    std::condition_variable cv_;
    bool bDone_ = false;  // guarded by m_
    std::atomic<bool> bExpired_{false};
    std::thread t_;
};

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

// What the main task found; read by main() after the task has ended.
struct Counts {
    std::atomic<std::int64_t> sent{0};
    std::atomic<std::int64_t> answered{0};
    std::atomic<bool> bChildStarted{false};
    std::optional<std::int64_t> childExitCode;  // written by the main task before it ends
    std::optional<api::Value> childData;        // the same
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
                c_.childData = child_.suppliedData();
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

// One line of the failure record: its message and code, else the first
// line of its text.
std::string FailureText(const std::shared_ptr<api::ILcFailure>& f) {
    if (!f) return "no failure record";
    std::string s = f->errorMessage().value_or("");
    if (s.empty()) {
        s = f->ToString();
        s = s.substr(0, s.find('\n'));
    }
    if (const auto ec = f->errorCode()) s += " (code " + std::to_string(*ec) + ")";
    return s.empty() ? std::string("no failure text") : s;
}

}  // namespace

int main(int argc, char** argv) {
    (void)api::RegisterProcessTarget(kChildTarget, &ChildTarget);
    api::EnterChildIfSpawned(argc, argv);

    std::string error;
    const auto opts = demo::ParseOptions(argc, argv, error);
    if (!opts) {
        std::cerr << "demo: " << error << "\n" << demo::Usage(argc > 0 ? argv[0] : "demo");
        return 2;
    }
    if (opts->help) {
        std::cout << demo::Usage(argc > 0 ? argv[0] : "demo");
        return 0;
    }

    // Ctrl-C waits until the demo's handler is in place: blocked here, in the
    // threads made from now on too, and let through after the start.
    sigset_t sigint, before;
    sigemptyset(&sigint);
    sigaddset(&sigint, SIGINT);
    (void)::pthread_sigmask(SIG_BLOCK, &sigint, &before);
    const auto handleSigInt = [&before] {
        struct sigaction sa {};
        sa.sa_handler = &OnSigInt;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        (void)::sigaction(SIGINT, &sa, nullptr);
        (void)::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    };

    const auto deadline = Clock::now() + std::chrono::seconds(opts->maxSeconds);
    Watchdog wd(deadline);
    try {
        if (opts->spawn) (void)api::SetProcessStartMethod(api::EProcessStartMethodID::Spawn);
        std::vector<api::ERtePolicyID> pols{api::ERtePolicyID::eEnableLogRDFileSink};
        api::RteSinkOptions sinks;
        sinks.fileSinkPath = (std::filesystem::current_path() / "tavrinrte-demo.log").string();
        sinks.bFileSinkAppend = true;
        if (opts->tcpPort) {
            pols.push_back(api::ERtePolicyID::eEnableLogRDTcpSink);
            sinks.tcpSinkIpAddr = "127.0.0.1";
            sinks.tcpSinkPort = *opts->tcpPort;
            sinks.tcpSinkLineEnding = api::ELineEnding::LF;
        }
        (void)api::ConfigureRtePolicy(pols, sinks);

        const bool bStarted = api::StartFramework();
        handleSigInt();
        if (!bStarted) {
            std::cerr << "demo: not available: the framework did not start: " << FailureText(api::GetLcFailure())
                      << "\n";
            wd.Done();
            return 1;
        }
        Counts counts;
        {
            auto m = api::MakeMainTask<MainTask>(api::TaskConfig{}
                                                     .SetAliasName("demomain")
                                                     .SetSyncTask(true)
                                                     .SetRunPhaseFrequencyMS(20)
                                                     .SetExternalQueue(true)
                                                     .SetExternalQueueBlocking(false),
                                                 *opts, deadline, counts);
            if (!m->Start()) api::LogError("demo: the main task did not start");
            (void)m->Join(Remaining(deadline));
        }
        (void)api::JoinTasks(std::nullopt, Remaining(deadline));
        (void)api::JoinProcesses(std::nullopt, Remaining(deadline));
        (void)api::StopFramework();
        const bool bJoined = api::JoinFramework();
        const auto failure = api::GetLcFailure();
        wd.Done();

        // Success needs a failure-free life cycle; a run that did not do its
        // work is not one either, unless Ctrl-C cut it short.
        const std::int64_t want = static_cast<std::int64_t>(opts->workers) * opts->messages;
        const bool bLcOk = bJoined && failure == nullptr;
        const bool bWorkDone = counts.sent.load() == want && counts.answered.load() == want &&
                               counts.childExitCode == 0 && counts.childData.has_value();
        const bool bInterrupted = gInterrupted.load();
        const bool bOk = bLcOk && (bWorkDone || bInterrupted) && !wd.expired();
        std::string child = "child not run";
        if (counts.bChildStarted) {
            child = "child exit code " +
                    (counts.childExitCode ? std::to_string(*counts.childExitCode) : std::string("none")) +
                    ", supplied " + (counts.childData ? counts.childData->dump() : std::string("nothing"));
        }
        std::cout << "demo: messages sent " << counts.sent.load() << ", answered " << counts.answered.load() << "; "
                  << child << "; life cycle "
                  << (wd.expired() ? std::string("ended past --max-seconds")
                                   : bLcOk ? std::string("failure-free") : "failed: " + FailureText(failure))
                  << (bInterrupted ? "; interrupted by Ctrl-C" : bLcOk && !bWorkDone ? "; the run is incomplete" : "")
                  << std::endl;
        return bOk ? 0 : 1;
    } catch (const api::ApiError& e) {
        std::cerr << "demo: request refused: " << e.what() << "\n";
    } catch (const std::exception& e) {
        std::cerr << "demo: " << e.what() << "\n";
    }
    (void)api::StopFramework();
    (void)api::JoinFramework();
    wd.Done();
    return 1;
}
