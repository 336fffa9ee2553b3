#pragma once

// Argument parser of the run time: by default it never ends the process, but
// counts each parse error and keeps its text for the caller. Declaring and
// parsing belong to one thread at a time; the error state may be read and
// cleared from any thread.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "trte/rfw/fwssys/fwcore/base/argparser.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/hostmutex.hpp"

namespace trte {

// Result of a parse: one attribute per option destination.
class ParsedNamespace : public ArgNamespace {};

struct FwArgsParserOptions {
    std::optional<std::string> prog_{};
    std::optional<std::string> usage_{};
    std::optional<std::string> description_{};
    std::optional<std::string> epilog_{};
    std::vector<const ArgParser*> parents_{};
    EHelpFormatter formatterClass_ = EHelpFormatter::eDefault;
    std::string prefixChars_ = "-";
    std::optional<std::string> fromfilePrefixChars_{};
    std::optional<Value> argumentDefault_{};
    std::string conflictHandler_ = "error";
    bool bAddHelp_ = false;
    bool bAllowAbbrev_ = false;
    bool bExitOnError_ = false;
};

class FwArgsParser : public ArgParser {
public:
    explicit FwArgsParser(const FwArgsParserOptions& options_ = {});

    // Any thread.
    [[nodiscard]] bool isErrorFree() const;
    // Any thread. Text of the latest recorded error, or none.
    [[nodiscard]] std::optional<std::string> errorMessage() const;

    [[nodiscard]] std::string GetUsage() const { return FormatUsage(); }
    [[nodiscard]] std::string GetHelp() const { return FormatHelp(); }

    void AddArgument(const std::string& name_, const ArgSpec& spec_ = {});
    void AddArgument(const std::vector<std::string>& names_, const ArgSpec& spec_ = {});

    // Parses args_ into namespace_ (none: a new one) and returns it. A bad
    // argument is recorded and the namespace returned as far as it was filled;
    // a failure reported through Error() raises std::runtime_error with the
    // recorded text (exit-on-error off).
    std::shared_ptr<ParsedNamespace> Parse(const std::optional<std::vector<std::string>>& args_ = std::nullopt,
                                           std::shared_ptr<ParsedNamespace> namespace_ = nullptr);

    // Any thread.
    void ClearError();

    void Error(const std::string& message) override;
    void Exit(int status = 0, const std::optional<std::string>& message = std::nullopt) override;

private:
    void Record_(std::string msg_);

    mutable HostMutex mtx_;
    int c_ TRTE_GUARDED_BY(mtx_) = 0;                     // errors recorded since the last clear
    std::optional<std::string> m_ TRTE_GUARDED_BY(mtx_);  // text of the latest one
    const bool bX_;                                       // exit on error
};

}  // namespace trte
