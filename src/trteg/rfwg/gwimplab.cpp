/*
 * Answers the application's configuration queries by forwarding them to the one instance the
 * constructor fetched and shares for the view's life.
 */
#include "trteg/rfwg/gwimplab.hpp"

#include "trtea/rfwa/fwruntimeconfig.hpp"

namespace trte {

RteConfig::RteConfig() : i_(FwRuntimeConfig::_GetInstance()) {}

RteConfig::~RteConfig() = default;

// The pointer test comes first here and in the queries below, so a view without an instance
// answers false, and ToString() an empty text, instead of dereferencing null. A false answer
// therefore does not tell "switched off" from "no configuration"; isValid() has to be asked for
// that.
bool RteConfig::isValid() const { return i_ && i_->_isValid(); }
bool RteConfig::isAutoStopEnabled() const { return i_ && i_->_isAutoStopEnabled(); }
bool RteConfig::isForcedAutoStopEnabled() const { return i_ && i_->_isForcedAutoStopEnabled(); }
bool RteConfig::isTerminalModeEnabled() const { return i_ && i_->_isTerminalModeEnabled(); }
bool RteConfig::isSubSystemMessagingDisabled() const { return i_ && i_->_isSubSystemMessagingDisabled(); }
bool RteConfig::isSubSystemMultiProcessingDisabled() const { return i_ && i_->_isSubSystemMultiProcessingDisabled(); }
bool RteConfig::isExceptionTrackingOfChildProcessesDisabled() const {
    return i_ && i_->_isExceptionTrackingOfChildProcessesDisabled();
}
bool RteConfig::isLogRDConsoleSinkDisabled() const { return i_ && i_->_isLogRDConsoleSinkDisabled(); }
bool RteConfig::isLogRDFileSinkEnabled() const { return i_ && i_->_isLogRDFileSinkEnabled(); }
bool RteConfig::isLogRDTcpSinkEnabled() const { return i_ && i_->_isLogRDTcpSinkEnabled(); }
std::string RteConfig::ToString() const { return i_ ? i_->ToString() : std::string(); }

}  // namespace trte
