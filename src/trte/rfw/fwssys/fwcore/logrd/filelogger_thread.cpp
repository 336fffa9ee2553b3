// File logger, its writer thread: the start, the thread's run, its end and
// the waits for it (AwaitWritten, the stop's end and interrupt, a logging
// call's press).

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "trte/rfw/fwssys/fwcore/ipc/tsk/tasktools.hpp"
#include "trte/rfw/fwssys/fwcore/logrd/filelogger.hpp"
#include "trte/rfw/fwssys/fwcore/logrd/filelogger_detail.hpp"

namespace trte {

using filelogger_detail::Merge;
using filelogger_detail::NowNs;

bool FileLogger::StartThread(std::function<void()> room_) {
    {
        HostLock lk(m_);
        if (st_ != EWriter::eCaller || fd_ < 0) return th_ != nullptr;
    }
    std::shared_ptr<PyThread> th;
    try {
        th = PyThread::Create([this] { Run_(); }, "TrteFileSinkTx");
    } catch (const std::exception&) {
        return false;
    }
    {
        HostLock w(wm_);
        roomFn_ = std::move(room_);
    }
    {
        HostLock lk(m_);
        th_ = th;
        (void)Apply_(EMove::eStart);
    }
    try {
        th->Start();
        return true;
    } catch (const std::exception&) {
        HostLock lk(m_);
        th_.reset();
        (void)Apply_(EMove::eFailed);
        return false;
    }
}

void FileLogger::EndThread(bool bAwaitTaken_, const std::function<void()>& step_) {
    std::shared_ptr<PyThread> th;
    bool bWake = false;
    {
        HostLock lk(m_);
        th = th_;
    }
    // Before the thread sees its end: each of its waits ends by the stop's.
    if (th) EndWaitsBy(std::chrono::steady_clock::now() + kSTOP_BOUND);
    {
        HostLock lk(m_);
        bEndAwaits_ = bAwaitTaken_;
        bWake = Apply_(EMove::eEnd);
        th = th_;
    }
    if (!th) {
        // No thread: the wait for a pipe's reader is the caller's.
        if (bAwaitTaken_) AwaitTaken_(step_);
        return;
    }
    if (bWake) cv_.notify_one();
    // No bound needed: each wait of the thread ends by the stop's end.
    if (th != PyThread::Current()) {
        if (step_) {
            while (!th->Join(std::chrono::milliseconds(20))) step_();
        } else {
            (void)th->Join();
        }
    }
    bool bCutOff = false;
    {
        HostLock lk(m_);
        (void)Apply_(EMove::eJoined);
        bCutOff = st_ == EWriter::eCutOff;
        th_.reset();
    }
    cvw_.notify_all();
    {
        HostLock w(wm_);
        roomFn_ = nullptr;
    }
    // A line the stop cut ended the thread before its wait for a pipe's
    // reader: the lines before it that wait unread in the pipe count here.
    if (bAwaitTaken_ && bCutOff) AwaitTaken_(step_);
}

void FileLogger::Run_() {
    // Kept across batches, as the buffer it is swapped with: neither is
    // allocated again for each batch.
    std::string batch;
    bool bGivenUp = false;
    bool bLast = false;  // the end's wait for a pipe's reader has begun
    for (;;) {
        bool bAwait = false;
        {
            HostLock lk(m_);
            // No bound needed: a hand-over, the end or a cut wakes it.
            lk.Wait(cv_, [&]() TRTE_REQUIRES(m_) {
                return st_ == EWriter::eHanded || st_ == EWriter::eEnding || st_ == EWriter::eCutOff;
            });
            if (st_ == EWriter::eCutOff || fd_ < 0) return;
            // At the end it writes what is left, and then waits for a pipe's reader.
            if (st_ == EWriter::eEnding && buf_.empty()) {
                if (!bEndAwaits_ || !bPipe_) return;
                bAwait = true;
            }
        }
        if (bAwait) {
            // Lines handed meanwhile are written between its steps.
            int ms = 0;
            {
                HostLock w(wm_);
                if (!bLast) bGivenUp = Stalled_();
                bLast = true;
                ms = TakenStep_(bGivenUp);
            }
            if (ms < 0) return;
            TakenPause_(ms);
            continue;
        }
        bool bIdle = false;
        {
            HostLock w(wm_);
            {
                HostLock lk(m_);
                (void)Apply_(EMove::eTake);
                batch.swap(buf_);
            }
            const Loss l = Flush_(batch, true);
            HostLock lk(m_);
            Merge(acc_, l);
            (void)Apply_(l.cut ? EMove::eCut : EMove::eWritten);
            bIdle = nAwait_ > 0 && WrittenAll_();
        }
        if (bIdle) cvw_.notify_all();
    }
}

bool FileLogger::AwaitWritten(std::chrono::milliseconds timeout_) {
    HostLock lk(m_);
    // Lines handed without a wake-up are written first.
    if (Apply_(EMove::eWake)) cv_.notify_one();
    ++nAwait_;
    const bool bDone = lk.WaitFor(cvw_, timeout_, [&]() TRTE_REQUIRES(m_) { return WrittenAll_(); });
    --nAwait_;
    return bDone;
}

void FileLogger::Interrupt() {
    bInterrupted_.store(true, std::memory_order_release);
    EndWaitsBy(std::chrono::steady_clock::now());
}

void FileLogger::Press(bool bOn_) {
    if (bOn_) {
        if (nPress_.fetch_add(1, std::memory_order_acq_rel) == 0) pressSince_.store(NowNs(), std::memory_order_release);
    } else if (nPress_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        pressSince_.store(0, std::memory_order_release);
    }
}

void FileLogger::EndWaitsBy(std::chrono::steady_clock::time_point end_) {
    std::int64_t none = 0;
    (void)stopSince_.compare_exchange_strong(none, NowNs(), std::memory_order_acq_rel);
    const std::int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(end_.time_since_epoch()).count();
    std::int64_t cur = endNs_.load(std::memory_order_acquire);
    while (ns < cur && !endNs_.compare_exchange_weak(cur, ns, std::memory_order_acq_rel)) {
    }
}

}  // namespace trte
