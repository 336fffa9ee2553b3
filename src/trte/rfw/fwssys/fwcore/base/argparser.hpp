#pragma once

// A small command-line argument parser: optional arguments with the actions
// "store", "store_true", "store_false" and "help", defaults, choices, usage
// and help texts. Parse errors either end the process or, without
// exit-on-error, raise ArgumentError. A parser is used by one thread at a time.

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "trte/rfw/fwssys/fwcore/types/commontypes.hpp"

namespace trte {

// A bad command-line argument; its text names the argument it concerns.
class ArgumentError : public std::exception {
public:
    ArgumentError(std::string argumentName_, std::string message_);
    const char* what() const noexcept override { return text_.c_str(); }
    const std::string& argumentName() const { return argName_; }
    const std::string& message() const { return msg_; }

private:
    std::string argName_;
    std::string msg_;
    std::string text_;
};

// Holder of the parsed values, one per destination.
class ArgNamespace {
public:
    virtual ~ArgNamespace() = default;
    bool Has(const std::string& dest_) const { return attrs_.contains(dest_); }
    // Value of the destination; std::out_of_range when it has none.
    const Value& Get(const std::string& dest_) const { return attrs_.at(dest_); }
    void Set(const std::string& dest_, Value value_) { attrs_[dest_] = std::move(value_); }
    // All values as an object, in the order they were first set.
    const Value& values() const { return attrs_; }

private:
    Value attrs_ = Value::object();
};

// Declaration of one optional argument.
struct ArgSpec {
    std::string action = "store";         // "store", "store_true", "store_false" or "help"
    std::optional<Value> defaultValue{};  // none: the action's own default
    std::optional<std::string> help{};    // may name %(default)s and %(prog)s
    std::optional<std::vector<std::string>> choices{};
    std::optional<std::string> dest{};  // none: derived from the option strings
    std::optional<std::string> metavar{};
    bool required = false;
};

// A registered argument.
struct ArgAction {
    std::vector<std::string> optionStrings{};
    std::string dest{};
    std::string action{};
    Value defaultValue{};
    std::optional<std::string> help{};
    std::optional<std::vector<std::string>> choices{};
    std::optional<std::string> metavar{};
    bool required = false;
};

// How help texts are laid out (one layout).
enum class EHelpFormatter : std::uint8_t { eDefault = 0 };
template <>
struct FwEnumTraits<EHelpFormatter> {
    static constexpr EFwEnumKind kKind = EFwEnumKind::eEnum;
    static constexpr std::array kMembers = {TRTE_FWENUM_MEMBER(EHelpFormatter, eDefault)};
};

class ArgParser;

struct ArgParserOptions {
    std::optional<std::string> prog{};   // none: the program's own name
    std::optional<std::string> usage{};  // may name %(prog)s
    std::optional<std::string> description{};
    std::optional<std::string> epilog{};
    std::vector<const ArgParser*> parents{};  // their arguments are copied
    EHelpFormatter formatterClass = EHelpFormatter::eDefault;
    std::string prefixChars = "-";
    std::optional<std::string> fromfilePrefixChars{};
    std::optional<Value> argumentDefault{};
    std::string conflictHandler = "error";  // "error" or "resolve"
    bool addHelp = true;
    bool allowAbbrev = true;
    bool exitOnError = true;
};

class ArgParser {
public:
    // Deepest nesting of argument files (a file naming a file naming ...).
    static constexpr std::size_t kMaxFromFileDepth = 32;

    explicit ArgParser(ArgParserOptions options_ = {});
    virtual ~ArgParser() = default;
    ArgParser(const ArgParser&) = delete;
    ArgParser& operator=(const ArgParser&) = delete;

    // Registers an optional argument. Bad declarations throw std::invalid_argument;
    // an option string taken already throws ArgumentError (conflict handler "error").
    ArgAction AddArgument(const std::vector<std::string>& optionStrings_, const ArgSpec& spec_ = {});

    // Parses args_ (none: the program's own command line) into ns_ (none: a new namespace).
    std::shared_ptr<ArgNamespace> ParseArgs(const std::optional<std::vector<std::string>>& args_ = std::nullopt,
                                            std::shared_ptr<ArgNamespace> ns_ = nullptr);

    [[nodiscard]] virtual std::string FormatUsage() const;
    [[nodiscard]] virtual std::string FormatHelp() const;
    virtual void PrintUsage(std::FILE* file_ = nullptr) const;
    virtual void PrintHelp(std::FILE* file_ = nullptr) const;

    // Reports a parse failure: usage and "prog: error: message" to standard
    // error, then Exit(2, ...).
    virtual void Error(const std::string& message_);
    // Prints the message, if any, to standard error and ends the process.
    virtual void Exit(int status_ = 0, const std::optional<std::string>& message_ = std::nullopt);

    const std::string& prog() const { return prog_; }
    const std::vector<ArgAction>& actions() const { return actions_; }

protected:
    void _PrintMessage(const std::string& message_, std::FILE* file_) const;

private:
    const ArgAction* FindAction(const std::string& optionString_) const;
    // Arguments with every from-file argument replaced by the lines of its
    // file. A file that is read already further up (a loop), nesting deeper
    // than kMaxFromFileDepth and an unreadable file are reported through Error().
    std::vector<std::string> ExpandFromFiles(const std::vector<std::string>& args_);
    void ExpandFromFiles_(const std::vector<std::string>& args_, std::vector<std::string>& chain_,
                          std::vector<std::string>& out_);
    void ParseKnown(const std::vector<std::string>& args_, ArgNamespace& ns_);
    std::string Invocation(const ArgAction& a_) const;
    std::string UsagePart(const ArgAction& a_) const;
    std::string HelpText(const ArgAction& a_) const;
    bool IsOptionLike(const std::string& arg_) const;

    ArgParserOptions opts_;
    std::string prog_;
    std::vector<ArgAction> actions_;
};

}  // namespace trte
