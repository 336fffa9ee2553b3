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
#include <string>
#include <thread>
#include <vector>

#include "demooptions.hpp"
#include "demotasks.hpp"
#include "tavrinrte/api/ilcfailure.hpp"
#include "tavrinrte/api/process.hpp"
#include "tavrinrte/api/rteapi.hpp"
#include "tavrinrte/api/task.hpp"

namespace {

namespace api = tavrinrte::api;
using demo::Clock;
using demo::gInterrupted;
using demo::Remaining;

extern "C" void OnSigInt(int) { gInterrupted.store(true); }
static_assert(std::atomic<bool>::is_always_lock_free);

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
    (void)demo::RegisterChildTarget();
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
        demo::Counts counts;
        {
            auto m = demo::MakeDemoMainTask(*opts, deadline, counts);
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
                    ", supplied " + (counts.childData ? *counts.childData : std::string("nothing"));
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
