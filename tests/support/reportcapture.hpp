#pragma once

// Capture of the reports of vanilla logging for tests, through its report
// hook. Any thread may report while a capture is alive.

#include <cstddef>
#include <string>
#include <vector>

#include "trte/rfw/fwssys/fwcore/ipc/ipcp/hostmutex.hpp"
#include "trte/rfw/fwssys/fwcore/logging/vlogapi.hpp"

namespace trte::vlogapi {

// While alive, every call of a vanilla log function (and so of the logging
// interface's fallback) is recorded here instead of being printed (printed
// as well with bEchoToStderr_). Captures nest; the innermost one records.
class ReportCapture {
public:
    explicit ReportCapture(bool bEchoToStderr_ = false);
    ~ReportCapture();
    ReportCapture(const ReportCapture&) = delete;
    ReportCapture& operator=(const ReportCapture&) = delete;

    // Any thread, as the members below.
    [[nodiscard]] std::vector<ReportRecord> Records() const;
    [[nodiscard]] std::size_t Count() const;
    // Number of records reported by the named function.
    [[nodiscard]] std::size_t Count(const std::string& func_) const;
    // Whether a record with the code exists.
    [[nodiscard]] bool Has(EFwErrorCode errCode_) const;
    void Clear();

private:
    friend struct ReportCaptureAccess;
    ReportCapture* prev_ = nullptr;  // guarded by the captures' common lock
    const bool bEcho_;
    std::vector<ReportRecord> recs_;  // guarded by the captures' common lock
};

}  // namespace trte::vlogapi
