#pragma once

// The delivery agent: the one process-wide point through which every log
// line leaves. It sends each record, on the caller's thread and under its
// own re-entrant lock, to exactly one place: the start-up backlog while an
// activation is pending, else the delivery service once one was handed over,
// else its console sink, else nowhere. A service that takes records over gets
// them without the lock. Its creation makes it vanilla logging's line
// destination. Any thread may call any member; the lock is
// taken before the delivery service's and the run-time configuration's.

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "trte/rfw/fwssys/fwcore/logrd/iflogrdservice.hpp"
#include "trte/rfw/fwssys/fwcore/logrd/logrec.hpp"

namespace trte {

class ConsoleSink;

class LogRDAgt {
    struct Key {};

public:
    explicit LogRDAgt(Key);
    ~LogRDAgt();
    LogRDAgt(const LogRDAgt&) = delete;
    LogRDAgt& operator=(const LogRDAgt&) = delete;

    // Any thread. The agent; the first call, and the first after a clean-up,
    // creates it (in the console phase).
    [[nodiscard]] static std::shared_ptr<LogRDAgt> _GetInstance();

    // Any thread. False once cleaned up.
    bool _isValid() const { return bValid_.load(std::memory_order_acquire); }

    // Any thread. Routes a ready record (null: an empty text); its own colour
    // and type are kept. The agent owns it from now on and cleans it up once
    // delivered. Throws std::logic_error on an agent that was cleaned up.
    void _PutLR(std::shared_ptr<LogRec> lrec_);
    // Any thread. Routes a text (none: the empty text); only a colour of
    // GREEN, BLUE, RED or YELLOW is kept, any other becomes NONE.
    void _PutLR(const std::optional<std::string>& lrec_, EColorCode color_ = EColorCode::NONE,
                ELRType logType_ = ELRType::LR_FREE);
    // Any thread. As _PutLR, but answers false (and routes nothing) on an
    // agent that was cleaned up.
    [[nodiscard]] bool _TryPutLR(std::shared_ptr<LogRec> lrec_);

    // Any thread. Starts collecting the start-up backlog unless a service is
    // set or an activation is pending; drops the console sink.
    void _AActivate();
    // Any thread. Ends a pending activation: with lrds_ the service takes
    // over and gets the backlog; without one and with bCSEnabled_ a new
    // console sink writes it; without either nothing is written, except the
    // error and fatal records, which go to standard error. The backlog's
    // records are cleaned up in every case.
    void _ADeactivate(bool bCSEnabled_, std::optional<bool> bHLEnabled_ = std::nullopt,
                      std::shared_ptr<ILogRDService> lrds_ = nullptr);

    // Any thread. True when a record routed now is written out (or kept for
    // the start-up backlog): false once cleaned up, without a console sink
    // and a service, or with a service none of whose outputs writes now.
    [[nodiscard]] bool _WritesLines() const;

    // Any thread; last call on the agent. Cleans up the kept records, lets go
    // of the service and the console sink (a service that takes records is
    // only withdrawn: the agent keeps it until its destruction); the next
    // _GetInstance creates a new agent.
    void _CleanUp();
    void CleanUp() { _CleanUp(); }

private:
    // Highlighting decision for a wish (none: on, except on Windows).
    static bool ChkHL_(std::optional<bool> bHLEnabled_ = std::nullopt);
    static bool IsRteConfigValid_();
    // Writes the error and fatal records of a dropped backlog to standard
    // error, then cleans every record up.
    static void DropBacklog_(const LogRecList& backlog_);

    // All fields below are guarded by l_.
    mutable std::recursive_mutex l_;
    std::atomic<bool> bValid_{true};                     // written under l_
    std::optional<LogRecList> a_;                        // backlog; set while an activation is pending
    std::shared_ptr<ILogRDService> s_;                   // the delivery service
    // The service when it takes records itself: set once with s_ and kept
    // until the destruction, so a caller reads it through tp_ without the
    // lock and a record handed over in a race with the clean-up still finds
    // it; tp_ turns null at the clean-up.
    std::shared_ptr<ILogRDService> tk_;
    std::atomic<ILogRDService*> tp_{nullptr};
    bool bH_ = false;                                    // console highlighting
    std::unique_ptr<ConsoleSink> cs_;                    // the console sink
};

}  // namespace trte
