/*
 * Collects reports for tests by keeping the live captures as a stack linked through prev_, with
 * one static hook that adds each report to the top capture. Queries, construction and unlinking
 * share one lock, so reports may come from other threads meanwhile. The hook stays installed after
 * the last capture ends.
 */
#include "support/reportcapture.hpp"

#include <utility>

namespace trte::vlogapi {

// The stack of live captures, behind one lock.
struct ReportCaptureAccess {
    static HostMutex& Mtx() {
        static HostMutex m;
        return m;
    }
    static ReportCapture*& Top() {
        static ReportCapture* top = nullptr;
        return top;
    }
    // The report hook: records into the innermost capture.
    static bool Record(ReportRecord&& rec_) {
        HostLock lk(Mtx());
        ReportCapture* cap = Top();
        // With no capture alive the answer is the same as that of an echoing capture.
        if (cap == nullptr) return true;
        // Outer captures do not see a report that arrives while an inner one lives.
        cap->recs_.push_back(std::move(rec_));
        return cap->bEcho_;
    }
};

ReportCapture::ReportCapture(bool bEchoToStderr_) : bEcho_(bEchoToStderr_) {
    {
        HostLock lk(ReportCaptureAccess::Mtx());
        prev_ = ReportCaptureAccess::Top();
        ReportCaptureAccess::Top() = this;
    }
    (void)SetReportHook(&ReportCaptureAccess::Record);
}

ReportCapture::~ReportCapture() {
    HostLock lk(ReportCaptureAccess::Mtx());
    // Unlink, also when captures end out of order.
    ReportCapture** link = &ReportCaptureAccess::Top();
    while (*link != nullptr && *link != this) link = &(*link)->prev_;
    // With A, B and C stacked and B ending first, link is C's prev_, which now becomes A.
    if (*link == this) *link = prev_;
}

std::vector<ReportRecord> ReportCapture::Records() const {
    HostLock lk(ReportCaptureAccess::Mtx());
    return recs_;
}

std::size_t ReportCapture::Count() const {
    HostLock lk(ReportCaptureAccess::Mtx());
    return recs_.size();
}

std::size_t ReportCapture::Count(const std::string& func_) const {
    HostLock lk(ReportCaptureAccess::Mtx());
    std::size_t n = 0;
    for (const auto& r : recs_) n += (r.func == func_) ? 1 : 0;
    return n;
}

bool ReportCapture::Has(EFwErrorCode errCode_) const {
    HostLock lk(ReportCaptureAccess::Mtx());
    for (const auto& r : recs_) {
        if (r.errCode == errCode_) return true;
    }
    return false;
}

void ReportCapture::Clear() {
    HostLock lk(ReportCaptureAccess::Mtx());
    recs_.clear();
}

}  // namespace trte::vlogapi
