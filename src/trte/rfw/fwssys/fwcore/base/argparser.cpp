#include "trte/rfw/fwssys/fwcore/base/argparser.hpp"

#include <errno.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include <fmt/format.h>

namespace trte {

namespace {

// Python-like quoted form of a text, as error texts show values.
std::string Quoted(const std::string& s_) {
    const char q = (s_.find('\'') != std::string::npos && s_.find('"') == std::string::npos) ? '"' : '\'';
    std::string r(1, q);
    for (const char c : s_) {
        if (c == q || c == '\\') r += '\\';
        r += c;
    }
    r += q;
    return r;
}

std::string Join(const std::vector<std::string>& v_, const std::string& sep_) {
    std::string r;
    for (std::size_t i = 0; i < v_.size(); ++i) {
        if (i) r += sep_;
        r += v_[i];
    }
    return r;
}

std::string ReplaceAll(std::string s_, const std::string& from_, const std::string& to_) {
    for (std::size_t pos = s_.find(from_); pos != std::string::npos; pos = s_.find(from_, pos + to_.size())) {
        s_.replace(pos, from_.size(), to_);
    }
    return s_;
}

std::string ValueText(const Value& v_) {
    if (v_.is_null()) return "None";
    if (v_.is_boolean()) return v_.get<bool>() ? "True" : "False";
    if (v_.is_string()) return v_.get<std::string>();
    return v_.dump();
}

std::string OwnProgramName() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string arg0;
    std::getline(in, arg0, '\0');
    const auto pos = arg0.rfind('/');
    return pos == std::string::npos ? arg0 : arg0.substr(pos + 1);
}

std::vector<std::string> OwnCommandLine() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::vector<std::string> args;
    std::string a;
    while (std::getline(in, a, '\0')) args.push_back(a);
    if (!args.empty()) args.erase(args.begin());
    return args;
}

bool LooksNegativeNumber(const std::string& s_) {
    if (s_.size() < 2 || s_[0] != '-') return false;
    bool digit = false;
    bool dot = false;
    for (std::size_t i = 1; i < s_.size(); ++i) {
        if (std::isdigit(static_cast<unsigned char>(s_[i]))) {
            digit = true;
        } else if (s_[i] == '.' && !dot) {
            dot = true;
        } else {
            return false;
        }
    }
    return digit;
}

}  // namespace

ArgumentError::ArgumentError(std::string argumentName_, std::string message_)
    : argName_(std::move(argumentName_)), msg_(std::move(message_)) {
    text_ = argName_.empty() ? msg_ : fmt::format("argument {}: {}", argName_, msg_);
}

ArgParser::ArgParser(ArgParserOptions options_) : opts_(std::move(options_)) {
    if (opts_.conflictHandler != "error" && opts_.conflictHandler != "resolve") {
        throw std::invalid_argument(fmt::format("invalid conflict handler: {}", Quoted(opts_.conflictHandler)));
    }
    if (opts_.prefixChars.empty()) throw std::invalid_argument("no prefix characters given");
    prog_ = opts_.prog ? *opts_.prog : OwnProgramName();
    if (opts_.addHelp) {
        const char pc = opts_.prefixChars.find('-') != std::string::npos ? '-' : opts_.prefixChars[0];
        ArgSpec help;
        help.action = "help";
        help.help = "show this help message and exit";
        AddArgument({std::string(1, pc) + "h", std::string(2, pc) + "help"}, help);
    }
    for (const ArgParser* parent : opts_.parents) {
        if (parent == nullptr) continue;
        for (const ArgAction& a : parent->actions_) {
            if (a.action == "help") continue;
            ArgSpec spec;
            spec.action = a.action;
            spec.defaultValue = a.defaultValue;
            spec.help = a.help;
            spec.choices = a.choices;
            spec.dest = a.dest;
            spec.metavar = a.metavar;
            spec.required = a.required;
            AddArgument(a.optionStrings, spec);
        }
    }
}

ArgAction ArgParser::AddArgument(const std::vector<std::string>& optionStrings_, const ArgSpec& spec_) {
    const std::string& pcs = opts_.prefixChars;
    if (optionStrings_.empty()) throw std::invalid_argument("no option string given");
    for (const auto& s : optionStrings_) {
        if (s.empty() || pcs.find(s[0]) == std::string::npos) {
            throw std::invalid_argument(fmt::format("not an optional argument: {}", Quoted(s)));
        }
    }
    static const char* const kActions[] = {"store", "store_true", "store_false", "help"};
    if (std::find(std::begin(kActions), std::end(kActions), spec_.action) == std::end(kActions)) {
        throw std::invalid_argument(fmt::format("unknown action {}", Quoted(spec_.action)));
    }
    if (spec_.action != "store" && (spec_.choices || spec_.metavar)) {
        throw std::invalid_argument(fmt::format("action {} takes no choices or metavar", Quoted(spec_.action)));
    }

    ArgAction a;
    a.optionStrings = optionStrings_;
    a.action = spec_.action;
    a.help = spec_.help;
    a.choices = spec_.choices;
    a.metavar = spec_.metavar;
    a.required = spec_.required;
    if (spec_.dest) {
        a.dest = *spec_.dest;
    } else {
        std::string first = optionStrings_[0];
        for (const auto& s : optionStrings_) {
            if (s.size() > 1 && pcs.find(s[1]) != std::string::npos) {
                first = s;
                break;
            }
        }
        const auto b = first.find_first_not_of(pcs);
        a.dest = b == std::string::npos ? std::string() : first.substr(b);
        std::replace(a.dest.begin(), a.dest.end(), '-', '_');
        if (a.dest.empty()) throw std::invalid_argument(fmt::format("dest is required for {}", Quoted(first)));
    }
    if (spec_.defaultValue) {
        a.defaultValue = *spec_.defaultValue;
    } else if (opts_.argumentDefault) {
        a.defaultValue = *opts_.argumentDefault;
    } else if (a.action == "store_true") {
        a.defaultValue = false;
    } else if (a.action == "store_false") {
        a.defaultValue = true;
    }

    const std::string names = Join(optionStrings_, "/");
    std::vector<std::string> taken;
    for (const auto& s : optionStrings_) {
        if (FindAction(s) != nullptr) taken.push_back(s);
    }
    if (!taken.empty()) {
        if (opts_.conflictHandler == "error") {
            throw ArgumentError(
                names, fmt::format("conflicting option string{}: {}", taken.size() > 1 ? "s" : "", Join(taken, ", ")));
        }
        for (auto& old : actions_) {
            auto& os = old.optionStrings;
            os.erase(std::remove_if(os.begin(), os.end(),
                                    [&](const std::string& s_) {
                                        return std::find(taken.begin(), taken.end(), s_) != taken.end();
                                    }),
                     os.end());
        }
        actions_.erase(std::remove_if(actions_.begin(), actions_.end(),
                                      [](const ArgAction& x_) { return x_.optionStrings.empty(); }),
                       actions_.end());
    }
    actions_.push_back(a);
    return a;
}

const ArgAction* ArgParser::FindAction(const std::string& optionString_) const {
    for (const auto& a : actions_) {
        if (std::find(a.optionStrings.begin(), a.optionStrings.end(), optionString_) != a.optionStrings.end()) {
            return &a;
        }
    }
    return nullptr;
}

bool ArgParser::IsOptionLike(const std::string& arg_) const {
    if (arg_.size() < 2 || opts_.prefixChars.find(arg_[0]) == std::string::npos) return false;
    if (FindAction(arg_) != nullptr) return true;
    if (arg_.find('=') != std::string::npos && FindAction(arg_.substr(0, arg_.find('='))) != nullptr) return true;
    if (LooksNegativeNumber(arg_)) return false;
    return arg_.find(' ') == std::string::npos;
}

std::vector<std::string> ArgParser::ExpandFromFiles(const std::vector<std::string>& args_) {
    std::vector<std::string> out;
    std::vector<std::string> chain;
    ExpandFromFiles_(args_, chain, out);
    return out;
}

void ArgParser::ExpandFromFiles_(const std::vector<std::string>& args_, std::vector<std::string>& chain_,
                                 std::vector<std::string>& out_) {
    for (const auto& a : args_) {
        if (!opts_.fromfilePrefixChars || a.empty() || opts_.fromfilePrefixChars->find(a[0]) == std::string::npos) {
            out_.push_back(a);
            continue;
        }
        const std::string path = a.substr(1);
        std::error_code ec;
        std::string key = std::filesystem::weakly_canonical(path, ec).string();
        if (ec) key = path;
        if (std::find(chain_.begin(), chain_.end(), key) != chain_.end()) {
            Error(fmt::format("argument file {} names itself through {}", Quoted(path), Quoted(a)));
            continue;
        }
        if (chain_.size() >= kMaxFromFileDepth) {
            Error(fmt::format("argument files nested deeper than {}: {}", kMaxFromFileDepth, Quoted(path)));
            continue;
        }
        std::vector<std::string> lines;
        {
            std::ifstream in(path);
            if (!in) {
                const int err = errno;
                Error(fmt::format("[Errno {}] {}: {}", err, std::strerror(err), Quoted(path)));
                continue;
            }
            for (std::string line; std::getline(in, line);) lines.push_back(line);
        }  // closed before the arguments it holds are expanded
        chain_.push_back(std::move(key));
        ExpandFromFiles_(lines, chain_, out_);
        chain_.pop_back();
    }
}

std::shared_ptr<ArgNamespace> ArgParser::ParseArgs(const std::optional<std::vector<std::string>>& args_,
                                                   std::shared_ptr<ArgNamespace> ns_) {
    if (!ns_) ns_ = std::make_shared<ArgNamespace>();
    const std::vector<std::string> raw = args_ ? *args_ : OwnCommandLine();
    if (!opts_.exitOnError) {
        ParseKnown(ExpandFromFiles(raw), *ns_);
        return ns_;
    }
    try {
        ParseKnown(ExpandFromFiles(raw), *ns_);
    } catch (const ArgumentError& e) {
        Error(e.what());
    }
    return ns_;
}

void ArgParser::ParseKnown(const std::vector<std::string>& args_, ArgNamespace& ns_) {
    for (const auto& a : actions_) {
        if (a.action != "help" && !ns_.Has(a.dest)) ns_.Set(a.dest, a.defaultValue);
    }
    std::vector<std::string> extras;
    std::vector<const ArgAction*> seen;
    for (std::size_t i = 0; i < args_.size(); ++i) {
        const std::string& arg = args_[i];
        if (arg == "--") {
            extras.insert(extras.end(), args_.begin() + static_cast<std::ptrdiff_t>(i) + 1, args_.end());
            break;
        }
        if (!IsOptionLike(arg)) {
            extras.push_back(arg);
            continue;
        }
        std::string opt = arg;
        std::optional<std::string> explicitArg;
        const ArgAction* act = FindAction(opt);
        if (act == nullptr && arg.find('=') != std::string::npos) {
            opt = arg.substr(0, arg.find('='));
            explicitArg = arg.substr(arg.find('=') + 1);
            act = FindAction(opt);
        }
        if (act == nullptr && opts_.allowAbbrev && opt.size() > 2 &&
            opts_.prefixChars.find(opt[1]) != std::string::npos) {
            std::vector<std::pair<const ArgAction*, std::string>> hits;
            for (const auto& a : actions_) {
                for (const auto& s : a.optionStrings) {
                    if (s.size() > opt.size() && s.compare(0, opt.size(), opt) == 0) hits.emplace_back(&a, s);
                }
            }
            if (hits.size() > 1) {
                std::vector<std::string> names;
                for (const auto& h : hits) names.push_back(h.second);
                Error(fmt::format("ambiguous option: {} could match {}", opt, Join(names, ", ")));
                return;
            }
            if (hits.size() == 1) act = hits[0].first;
        }
        if (act == nullptr) {
            extras.push_back(arg);
            continue;
        }
        const std::string names = Join(act->optionStrings, "/");
        seen.push_back(act);
        if (act->action == "store") {
            std::string val;
            if (explicitArg) {
                val = *explicitArg;
            } else if (i + 1 < args_.size() && args_[i + 1] != "--" && !IsOptionLike(args_[i + 1])) {
                val = args_[++i];
            } else {
                throw ArgumentError(names, "expected one argument");
            }
            if (act->choices && std::find(act->choices->begin(), act->choices->end(), val) == act->choices->end()) {
                std::vector<std::string> q;
                for (const auto& c : *act->choices) q.push_back(Quoted(c));
                throw ArgumentError(names,
                                    fmt::format("invalid choice: {} (choose from {})", Quoted(val), Join(q, ", ")));
            }
            ns_.Set(act->dest, val);
            continue;
        }
        if (explicitArg) throw ArgumentError(names, fmt::format("ignored explicit argument {}", Quoted(*explicitArg)));
        if (act->action == "store_true") {
            ns_.Set(act->dest, true);
        } else if (act->action == "store_false") {
            ns_.Set(act->dest, false);
        } else {
            PrintHelp();
            Exit();
        }
    }
    std::vector<std::string> missing;
    for (const auto& a : actions_) {
        if (a.required && std::find(seen.begin(), seen.end(), &a) == seen.end()) {
            missing.push_back(Join(a.optionStrings, "/"));
        }
    }
    if (!missing.empty()) {
        Error(fmt::format("the following arguments are required: {}", Join(missing, ", ")));
        return;
    }
    if (!extras.empty()) Error(fmt::format("unrecognized arguments: {}", Join(extras, " ")));
}

namespace {

std::string Metavar(const ArgAction& a_) {
    std::string metavar;
    if (a_.metavar) {
        metavar = *a_.metavar;
    } else if (a_.choices) {
        metavar = "{" + Join(*a_.choices, ",") + "}";
    } else {
        metavar = a_.dest;
        std::transform(metavar.begin(), metavar.end(), metavar.begin(),
                       [](unsigned char c_) { return static_cast<char>(std::toupper(c_)); });
    }
    return metavar;
}

}  // namespace

std::string ArgParser::Invocation(const ArgAction& a_) const {
    if (a_.action != "store") return Join(a_.optionStrings, ", ");
    const std::string metavar = Metavar(a_);
    std::vector<std::string> parts;
    for (const auto& s : a_.optionStrings) parts.push_back(s + " " + metavar);
    return Join(parts, ", ");
}

std::string ArgParser::UsagePart(const ArgAction& a_) const {
    std::string part = a_.optionStrings.at(0);
    if (a_.action == "store") part += " " + Metavar(a_);
    return a_.required ? part : "[" + part + "]";
}

std::string ArgParser::HelpText(const ArgAction& a_) const {
    if (!a_.help) return {};
    return ReplaceAll(ReplaceAll(*a_.help, "%(default)s", ValueText(a_.defaultValue)), "%(prog)s", prog_);
}

std::string ArgParser::FormatUsage() const {
    if (opts_.usage) return "usage: " + ReplaceAll(*opts_.usage, "%(prog)s", prog_) + "\n";
    std::string u = "usage: " + prog_;
    for (const auto& a : actions_) u += " " + UsagePart(a);
    return u + "\n";
}

std::string ArgParser::FormatHelp() const {
    constexpr std::size_t kHelpColumn = 24;
    std::string h = FormatUsage();
    if (opts_.description) h += "\n" + *opts_.description + "\n";
    if (!actions_.empty()) {
        h += "\noptions:\n";
        for (const auto& a : actions_) {
            std::string line = "  " + Invocation(a);
            const std::string help = HelpText(a);
            if (!help.empty()) {
                if (line.size() + 2 <= kHelpColumn) {
                    line += std::string(kHelpColumn - line.size(), ' ') + help;
                } else {
                    line += "\n" + std::string(kHelpColumn, ' ') + help;
                }
            }
            h += line + "\n";
        }
    }
    if (opts_.epilog) h += "\n" + *opts_.epilog + "\n";
    return h;
}

void ArgParser::PrintUsage(std::FILE* file_) const { _PrintMessage(FormatUsage(), file_ ? file_ : stdout); }
void ArgParser::PrintHelp(std::FILE* file_) const { _PrintMessage(FormatHelp(), file_ ? file_ : stdout); }

void ArgParser::_PrintMessage(const std::string& message_, std::FILE* file_) const {
    if (message_.empty()) return;
    std::FILE* f = file_ ? file_ : stderr;
    std::fwrite(message_.data(), 1, message_.size(), f);
    std::fflush(f);
}

void ArgParser::Error(const std::string& message_) {
    PrintUsage(stderr);
    Exit(2, fmt::format("{}: error: {}\n", prog_, message_));
}

void ArgParser::Exit(int status_, const std::optional<std::string>& message_) {
    if (message_ && !message_->empty()) _PrintMessage(*message_, stderr);
    std::exit(status_);
}

}  // namespace trte
