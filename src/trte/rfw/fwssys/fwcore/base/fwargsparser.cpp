/*
 * Adds error bookkeeping on top of ArgParser: the options are translated for the base, parsing is
 * left to it, and failures end up as a count and a latest message under mtx_. Parse records an
 * ArgumentError it catches, while Error records its own text before it throws or exits, so
 * errorMessage can still hand that text out after the throw.
 */
#include "trte/rfw/fwssys/fwcore/base/fwargsparser.hpp"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include <fmt/format.h>

namespace trte {

namespace {

ArgParserOptions BaseOptions(const FwArgsParserOptions& o_) {
    ArgParserOptions b;
    b.prog = o_.prog_;
    b.usage = o_.usage_;
    b.description = o_.description_;
    b.epilog = o_.epilog_;
    b.parents = o_.parents_;
    b.formatterClass = o_.formatterClass_;
    b.prefixChars = o_.prefixChars_;
    b.fromfilePrefixChars = o_.fromfilePrefixChars_;
    b.argumentDefault = o_.argumentDefault_;
    b.conflictHandler = o_.conflictHandler_;
    b.addHelp = o_.bAddHelp_;
    b.allowAbbrev = o_.bAllowAbbrev_;
    b.exitOnError = o_.bExitOnError_;
    return b;
}

}  // namespace

FwArgsParser::FwArgsParser(const FwArgsParserOptions& options_)
    : ArgParser(BaseOptions(options_)), bX_(options_.bExitOnError_) {}

bool FwArgsParser::isErrorFree() const {
    HostLock lk(mtx_);
    return c_ < 1;
}

std::optional<std::string> FwArgsParser::errorMessage() const {
    HostLock lk(mtx_);
    return m_;
}

void FwArgsParser::AddArgument(const std::string& name_, const ArgSpec& spec_) {
    ArgParser::AddArgument(std::vector<std::string>{name_}, spec_);
}

// The qualified call matters: unqualified, this overload would call itself.
void FwArgsParser::AddArgument(const std::vector<std::string>& names_, const ArgSpec& spec_) {
    ArgParser::AddArgument(names_, spec_);
}

std::shared_ptr<ParsedNamespace> FwArgsParser::Parse(const std::optional<std::vector<std::string>>& args_,
                                                     std::shared_ptr<ParsedNamespace> namespace_) {
    auto target = namespace_ ? std::move(namespace_) : std::make_shared<ParsedNamespace>();
    try {
        // target is held outside the try, so what was stored before a bad argument still reaches
        // the caller.
        ParseArgs(args_, target);
    } catch (const ArgumentError& e) {
        Record_(e.what());
    }
    return target;
}

void FwArgsParser::ClearError() {
    HostLock lk(mtx_);
    c_ = 0;
    m_.reset();
}

void FwArgsParser::Record_(std::string msg_) {
    HostLock lk(mtx_);
    ++c_;
    m_ = std::move(msg_);
}

void FwArgsParser::Error(const std::string& message) {
    const std::string msg = fmt::format("{}: error: {}\n", prog(), message);
    // Recorded before either way out, since neither the throw nor the process exit comes back
    // here.
    Record_(msg);
    if (!bX_) throw std::runtime_error(msg);
    PrintUsage(stderr);
    Exit(2, msg);
}

// The message is printed in both modes; with exit-on-error off, control then returns to the
// caller.
void FwArgsParser::Exit(int status, const std::optional<std::string>& message) {
    if (message && !message->empty()) _PrintMessage(*message, stderr);
    if (bX_) std::exit(status);
}

}  // namespace trte
