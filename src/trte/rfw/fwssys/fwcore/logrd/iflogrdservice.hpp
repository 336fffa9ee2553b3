#pragma once

// Interface of the log-record delivery service as the delivery agent sees
// it. The agent calls _AddLR and _FlushBacklog while it holds its own lock;
// an implementation takes its own lock inside the agent's and keeps no
// reference to a record it was given (the agent cleans it up on return).
// A service that takes records over (_TakesLR) gets each record through
// _TakeLR instead, without the agent's lock, and cleans it up itself once it
// is written.

#include <memory>
#include <vector>

#include "trte/rfw/fwssys/fwcore/logrd/logrec.hpp"

namespace trte {

// A list of records handed over as a whole (oldest first).
using LogRecList = std::vector<std::shared_ptr<LogRec>>;

class ILogRDService {
public:
    ILogRDService() = default;
    virtual ~ILogRDService();
    ILogRDService(const ILogRDService&) = delete;
    ILogRDService& operator=(const ILogRDService&) = delete;

    // Any thread. True once the mode that writes every record at once is on.
    virtual bool _IsPMEnabled() const { return false; }
    // Any thread, under the agent's lock: one record, to every output.
    virtual void _AddLR(const LogRec& /*logRec_*/) {}
    // Any thread. True when records are handed over through _TakeLR.
    virtual bool _TakesLR() const { return false; }
    // Any thread, without the agent's lock: one record, owned by the service
    // from now on; the order of the calls is the order of delivery.
    virtual void _TakeLR(std::shared_ptr<LogRec> /*logRec_*/) {}
    // Under the agent's lock, once, before any _AddLR: the records collected
    // during start-up and the console highlighting decided by the agent.
    virtual void _FlushBacklog(const LogRecList& /*backlog_*/, bool /*bHLEnabled_*/) {}
    // Any thread, without the agent's lock. Switches that mode on for good.
    virtual void _EnablePM() {}
    // Any thread. False when none of its outputs writes a line now.
    virtual bool _WritesLines() const { return true; }
};

}  // namespace trte
