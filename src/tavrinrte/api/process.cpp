/*
 * Gives the application a handle on a child process: a target is wrapped into the run time's
 * function type, the agent is requested through fecall, and later calls go straight to that agent.
 * When the request brings no agent the handle stays empty, and its members then answer false,
 * none, null or an empty text without logging. Start arguments and a join limit given by the
 * caller are checked before the agent sees them. Target registration, the choice of start method
 * and the child's entry do not go through fecall.
 */
#include "tavrinrte/api/process.hpp"

#include <utility>
#include <variant>

#include "tavrinrte/api/fecall.hpp"
#include "trte/rfw/fwssys/fwmp/hostproc.hpp"
#include "trte/rfw/fwssys/fwmp/pxs/pxsexception.hpp"
#include "trte/rfw/fwssys/fwmp/xprocconn.hpp"
#include "trte/rfw/fwssys/fwmp/xprocessagent.hpp"
#include "trteg/rfwg/gwimplac.hpp"

namespace tavrinrte::api {

using trte::EApiFuncID;

// The members test only i_ and then use a unchecked, so an Impl must not be built around a null
// agent.
struct ProcessAgent::Impl {
    std::shared_ptr<trte::XProcessAgent> a;  // never null
};

namespace {

trte::XProcTargetFn ToTargetFn_(ProcessTarget fn_) {
    // An empty target has to stay empty: the lambda around it would test as set, and CreateProcess
    // could no longer tell the two apart.
    if (!fn_) return {};
    return [fn = std::move(fn_)](const trte::Value& args_, const trte::Value& kwargs_) -> trte::XProcExitData {
        return fn(args_, kwargs_);
    };
}

ProcessAgent Create_(trte::XProcTarget target_, std::optional<std::string> alias_, std::optional<std::string> name_,
                     std::optional<std::int64_t> maxSD_) {
    std::any r = fecall::Call(EApiFuncID::eCreatePA,
                              {std::move(target_), std::move(alias_), std::move(name_), maxSD_});
    // An answer of another type also reads as null and ends in an empty handle. A failure the
    // executor reports does not get this far, as Call throws ApiError.
    auto a = fecall::As<std::shared_ptr<trte::XProcessAgent>>(std::move(r), nullptr);
    if (!a) return ProcessAgent();
    return ProcessAgent(std::make_shared<ProcessAgent::Impl>(ProcessAgent::Impl{std::move(a)}));
}

}  // namespace

ProcessAgent CreateProcess(ProcessTarget target, std::optional<std::string> alias, std::optional<std::string> name,
                           std::optional<std::int64_t> maxSuppliedDataSize) {
    trte::XProcTarget t;
    // With an empty target t stays as default-made and the request is still sent, so the answer to
    // it is the run time's.
    if (auto fn = ToTargetFn_(std::move(target))) t = trte::XProcTarget(std::move(fn));
    return Create_(std::move(t), std::move(alias), std::move(name), maxSuppliedDataSize);
}

ProcessAgent CreateProcess(const std::string& targetName, std::optional<std::string> alias,
                           std::optional<std::string> name, std::optional<std::int64_t> maxSuppliedDataSize) {
    // An unknown name gives an empty target named by it, which the run time refuses.
    auto t = trte::XProcTargetRegistry::Find(targetName);
    if (!t) t = trte::XProcTarget::Unregistered(targetName);
    return Create_(std::move(*t), std::move(alias), std::move(name), maxSuppliedDataSize);
}

bool RegisterProcessTarget(const std::string& name, ProcessTarget target) {
    return trte::XProcTargetRegistry::Register(name, ToTargetFn_(std::move(target)));
}

bool SetProcessStartMethod(EProcessStartMethodID method) {
    switch (method) {
        // SystemDefault shares the fork case; the platform's own default is not looked up.
        case EProcessStartMethodID::SystemDefault:
        case EProcessStartMethodID::Fork: return trte::HostProcess::TrySetStartMethod(trte::EProcStartMethod::eFork);
        case EProcessStartMethodID::Spawn: return trte::HostProcess::TrySetStartMethod(trte::EProcStartMethod::eSpawn);
    }
    // Reached only by a value that none of the cases names, such as one cast from an integer.
    return false;
}

void EnterChildIfSpawned(int argc, char** argv) { trte::XProcChildEntry(argc, argv); }

// --- ProcessAgent ---

bool ProcessAgent::isValid() const { return i_ && i_->a->isValid(); }
// The empty arguments are handed on, not copied.
bool ProcessAgent::Start() { return i_ && i_->a->_Start(Value::array(), Value::object()); }
bool ProcessAgent::Start(const Value& args) { return Start(args, Value::object()); }
// Null stands for no arguments.
bool ProcessAgent::Start(const Value& args, const Value& kwargs) {
    // i_ is tested first because the name in the error text is read from the agent.
    if (!i_ || !fecall::AreStartArgsAccepted(args, kwargs, "process " + i_->a->_nameWithAlias())) return false;
    // The agent gets an array and an object whatever was left null: null args with kwargs {"n": 1}
    // start as [] and {"n": 1}.
    return i_->a->_Start(args.is_null() ? Value::array() : args, kwargs.is_null() ? Value::object() : kwargs);
}
bool ProcessAgent::Join(std::optional<std::chrono::milliseconds> limit) {
    if (!i_) return false;
    // Without a limit t keeps its default and skips the check. A limit of -5 ms is logged and
    // answered with false, and _Join is not called.
    trte::TimeSpanValue t;
    if (limit) {
        t = static_cast<std::int64_t>(limit->count());
        if (!fecall::IsLimitAccepted(t.asInt(), "ProcessAgent::Join")) return false;
    }
    return i_->a->_Join(t);
}
bool ProcessAgent::Terminate() { return i_ && i_->a->_Terminate(); }
// Nothing is cached on this side: each query asks the agent anew, so the process may end between
// two of them.
bool ProcessAgent::isAttachedToFW() const { return i_ && i_->a->_isAttachedToFW(); }
bool ProcessAgent::isStarted() const { return i_ && i_->a->_isStarted(); }
bool ProcessAgent::isRunning() const { return i_ && i_->a->_isRunning(); }
bool ProcessAgent::isDone() const { return i_ && i_->a->_isDone(); }
bool ProcessAgent::isFailed() const { return i_ && i_->a->_isFailed(); }
bool ProcessAgent::isTerminated() const { return i_ && i_->a->_isTerminated(); }
bool ProcessAgent::isTerminatedByCmd() const { return i_ && i_->a->_isTerminatedByCmd(); }
std::optional<std::int64_t> ProcessAgent::processPID() const { return i_ ? i_->a->_xprocessPID() : std::nullopt; }
std::optional<std::string> ProcessAgent::processName() const { return i_ ? i_->a->_xprocessName() : std::nullopt; }
std::optional<std::string> ProcessAgent::processAliasName() const {
    return i_ ? i_->a->_xprocessAliasName() : std::nullopt;
}
// An empty handle gives none rather than 0, so it cannot be taken for a child that exited with
// code 0.
std::optional<std::int64_t> ProcessAgent::exitCode() const { return i_ ? i_->a->_xprocessExitCode() : std::nullopt; }
std::optional<Value> ProcessAgent::suppliedData() const {
    auto v = i_ ? i_->a->_xprocessSuppliedData() : std::nullopt;
    // A child that supplied nothing (null) has none.
    if (v && v->is_null()) return std::nullopt;
    return v;
}

// Where a view is made below, each call makes a new one, so two results for the same failure can
// differ as pointers.
std::shared_ptr<const IPTException> ProcessAgent::exception() const {
    if (!i_) return nullptr;
    auto x = i_->a->_xprocessException();
    if (!x) return nullptr;
    if (auto v = std::dynamic_pointer_cast<const IPTException>(x)) return v;
    // The record itself while the gateway's view maker is not installed.
    auto rec = std::dynamic_pointer_cast<const trte::PxsException>(x);
    // An object of neither type is answered like no exception at all.
    if (!rec) return nullptr;
    // A reason held as a string selects the wrapped view; no reason, or one of another kind, gives
    // the plain one. This is read before rec is moved into either view.
    const bool bWrapped = rec->reason() && std::holds_alternative<std::string>(*rec->reason());
    if (bWrapped) return std::make_shared<const trte::PTWrappedException>(std::move(rec));
    return std::make_shared<const trte::PTException>(std::move(rec));
}

std::string ProcessAgent::ToString() const {
    if (!i_) return {};
    return i_->a->ToString();
}

}  // namespace tavrinrte::api
