#pragma once

// Log exceptions: the framework exception that stands for one fatal log (its
// entry), in seven kinds. The log exception owns its entry; the entry
// observes the log exception that encloses it. Log exceptions are made with
// Create(), which links the entry to the new exception.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "trte/rfw/fwssys/fwcore/logging/logdefs.hpp"
#include "trte/rfw/fwssys/fwerrh/logs/errlog.hpp"
#include "trte/rfw/fwssys/fwerrh/logs/tavexception.hpp"

namespace trte {

class LogXcp : public TavException, public IFatalLogXcp {
public:
    struct Args {
        std::optional<ELogType> logType_ = std::nullopt;  // none: FTL
        std::optional<std::int64_t> errCode_ = std::nullopt;
        std::optional<std::string> taskName_ = std::nullopt;
        std::optional<std::int64_t> taskID_ = std::nullopt;
        std::optional<std::string> shortMsg_ = std::nullopt;
        std::optional<std::string> longMsg_ = std::nullopt;
        AnyXcp sysOpXcp_ = {};  // the causing exception, or a TavBaseException wrapping it
        std::optional<std::string> xcpTraceback_ = std::nullopt;
        std::shared_ptr<LogItem> initByFE_ = nullptr;  // an existing fatal log to take over
        std::optional<std::int64_t> xrn_ = std::nullopt;
    };

    [[nodiscard]] static std::shared_ptr<LogXcp> Create();
    [[nodiscard]] static std::shared_ptr<LogXcp> Create(const Args& args_);

    bool isFatalException() const { return IsOfType_(ELogType::FTL); }
    bool isBadUseException() const { return IsOfType_(ELogType::FTL_BU); }
    bool isImplErrorException() const { return IsOfType_(ELogType::FTL_IE); }
    bool isNotImplementedException() const { return IsOfType_(ELogType::FTL_NIY); }
    bool isSystemOperationErrorException() const { return IsOfType_(ELogType::FTL_SOE); }
    bool isSystemOperationRaisedException() const { return IsOfType_(ELogType::FTL_SOX); }
    bool isNestedErrorException() const { return IsOfType_(ELogType::FTL_NERR); }

    std::optional<std::int64_t> errorCode() const override;
    std::optional<std::string> shortMessage() const override;

    // The entry; none once it is gone or has become invalid.
    std::shared_ptr<FatalLog> _enclosedFatalEntry() const override;
    bool _isClone() const override;
    std::optional<std::int64_t> _uniqueID() const override;
    std::optional<std::int64_t> _taskID() const override;
    std::optional<std::string> _taskName() const override;

    // Hands the entry over to the caller; both links are cut.
    std::shared_ptr<FatalLog> _DetachEnclosedFatalEntry();
    // The entry as a pointer that shares this exception's ownership: while it
    // is held, the exception (and so the entry) stays alive. None as above.
    [[nodiscard]] std::shared_ptr<FatalLog> _SharedEntry() const;

    [[noreturn]] void Raise() const override { throw *this; }

    // As the enclosing log exception of a fatal log.
    std::shared_ptr<FatalLog> _LinkedFatalEntry() override { return _enclosedFatalEntry(); }
    std::shared_ptr<IFatalLogXcp> _CloneLinkedXcp() override;
    std::shared_ptr<IFatalLogXcp> _LinkedNestedXcp() override;
    std::string _LinkedXcpText() override;

protected:
    explicit LogXcp(const Args& args_);

    // Makes the exception of class K and links its entry to it.
    template <class K, class... A>
    static std::shared_ptr<K> _Make(A&&... args_) {
        std::shared_ptr<K> p(new K(std::forward<A>(args_)...));
        p->_LinkEntry(p);
        return p;
    }
    // Clone of the entry made for a clone of this exception, or none.
    std::shared_ptr<FatalLog> _CloneEntry() const;
    // Result of a clone: none (and nothing left behind) when it has no entry.
    [[nodiscard]] static std::shared_ptr<TavException> _FinishClone(std::shared_ptr<LogXcp> xcp_,
                                                                    std::shared_ptr<FatalLog> fe_);

    std::optional<std::string> _callstackHook() const override;
    std::optional<bool> _IsEqual(const TavException* rhs_) const override;
    std::optional<std::string> _ToString() const override;
    void _CleanUp() override;

    // The entry as stored.
    const std::shared_ptr<FatalLog>& _rawEntry() const { return f_; }

private:
    void _LinkEntry(const std::shared_ptr<LogXcp>& selfp_);
    bool IsOfType_(ELogType t_) const;

    std::shared_ptr<FatalLog> f_;
    // The first linked entry's memory, kept until destruction: holders of
    // _SharedEntry() own this exception, not the entry.
    std::shared_ptr<FatalLog> fKeep_;
    std::weak_ptr<LogXcp> self_;
    // Set between construction and linking only.
    bool bLinkPending_ = false;
};

// Arguments of the plain kinds.
struct LogXcpArgs {
    std::optional<std::int64_t> errCode_ = std::nullopt;
    std::optional<std::string> taskName_ = std::nullopt;
    std::optional<std::int64_t> taskID_ = std::nullopt;
    std::optional<std::string> shortMsg_ = std::nullopt;
    std::optional<std::string> longMsg_ = std::nullopt;
    std::optional<std::int64_t> xrn_ = std::nullopt;
    std::shared_ptr<LogItem> initByFE_ = nullptr;
    bool bFwApiLog_ = false;
};

#define TRTE_LOGXCP_KIND(Kind)                                                           \
    class Kind : public LogXcp {                                                         \
    public:                                                                              \
        [[nodiscard]] static std::shared_ptr<Kind> Create(const LogXcpArgs& args_ = {}); \
        [[noreturn]] void Raise() const override { throw *this; }                        \
                                                                                         \
    protected:                                                                           \
        Kind(ELogType logType_, const LogXcpArgs& args_);                                \
        std::shared_ptr<TavException> _Clone() const override;                           \
        friend class LogXcp;                                                             \
    };

// FTL, or XFTL for a log of the API.
TRTE_LOGXCP_KIND(LogXcpFatal)
// FTL_BU.
TRTE_LOGXCP_KIND(LogXcpBadUse)
// FTL_IE.
TRTE_LOGXCP_KIND(LogXcpImplError)
// FTL_NIY.
TRTE_LOGXCP_KIND(LogXcpNotImplemented)
// FTL_SOE.
TRTE_LOGXCP_KIND(LogXcpSystemOpERR)

#undef TRTE_LOGXCP_KIND

// FTL_SOX (XFTL_SOX for a log of the API): a failed system operation that
// raised the given exception.
class LogXcpSystemOpXCP : public LogXcp {
public:
    [[nodiscard]] static std::shared_ptr<LogXcpSystemOpXCP> Create(
        AnyXcp sysOpXcp_, std::optional<std::string> xcpTraceback_ = std::nullopt, const LogXcpArgs& args_ = {});
    // The wrapped system exception of the entry, or none.
    std::shared_ptr<TavBaseException> _causedBySystemException() const;
    [[noreturn]] void Raise() const override { throw *this; }

protected:
    LogXcpSystemOpXCP(AnyXcp sysOpXcp_, std::optional<std::string> xcpTraceback_, const LogXcpArgs& args_);
    std::shared_ptr<TavException> _Clone() const override;
    friend class LogXcp;
};

// FTL_NERR: joins two log exceptions. Takes over the entry of the main one
// and records the other as its nested log exception.
class LogXcpNestedError : public LogXcp {
public:
    [[nodiscard]] static std::shared_ptr<LogXcpNestedError> Create(const std::shared_ptr<TavException>& mainXcp_,
                                                                   const std::shared_ptr<TavException>& nestedXcp_);
    std::shared_ptr<TavException> _nestedLogXcp() const override { return _enclosedLogXcp(); }
    [[noreturn]] void Raise() const override { throw *this; }

protected:
    struct CloneTag {};
    LogXcpNestedError(const std::shared_ptr<TavException>& mainXcp_, const std::shared_ptr<TavException>& nestedXcp_);
    LogXcpNestedError(std::shared_ptr<FatalLog> mainFE_, const std::shared_ptr<TavException>& nestedXcp_);
    // A copy: the cloned entry and a clone of the nested log exception.
    LogXcpNestedError(CloneTag, std::shared_ptr<FatalLog> fe_);
    std::shared_ptr<TavException> _Clone() const override;
    friend class LogXcp;

private:
    static std::shared_ptr<FatalLog> CheckedMainEntry_(const std::shared_ptr<TavException>& mainXcp_,
                                                       const std::shared_ptr<TavException>& nestedXcp_);
    void Join_(const std::shared_ptr<FatalLog>& mainFE_, const std::shared_ptr<TavException>& nestedXcp_);
};

}  // namespace trte
