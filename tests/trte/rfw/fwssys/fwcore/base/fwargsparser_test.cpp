/*
 * Drives FwArgsParser through small parsers, mostly from MakeParser, and checks the parsed
 * namespace, the recorded error and the exceptions. Failures take two routes. A bad or missing
 * value is recorded as bare text and Parse still returns its namespace, while unrecognized or
 * ambiguous options and argument-file failures raise std::runtime_error. The recorded error
 * belongs to the parser and outlives later successful parses until ClearError. The file cases
 * write real files through ArgFiles, and the death tests cover the setting that ends the process.
 */
#include "trte/rfw/fwssys/fwcore/base/fwargsparser.hpp"

#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include <gtest/gtest.h>

namespace trte {
namespace {

// The start options' shape: two level options with choices, switches.
std::unique_ptr<FwArgsParser> MakeParser(FwArgsParserOptions opts_ = {.prog_ = "app"}) {
    auto p = std::make_unique<FwArgsParser>(opts_);
    // The %(default)s in the help is filled from defaultValue, which is why UsageAndHelp looks for
    // "level (info)". The order of the choices is also the order in the usage line and in the
    // invalid-choice text, so reordering them breaks those expectations.
    p->AddArgument("--log_level", {.action = "store",
                                   .defaultValue = Value("info"),
                                   .help = "level (%(default)s)",
                                   .choices = std::vector<std::string>{"error", "info", "debug"}});
    p->AddArgument("--disable_log_timestamp",
                   {.action = "store_true", .defaultValue = Value(false), .help = "no stamps"});
    // No default is given here, so store_false supplies true when the switch is absent. The inner
    // dash becomes an underscore in the namespace, hence the key keep_colors.
    p->AddArgument("--keep-colors", {.action = "store_false"});
    return p;
}

TEST(FwArgsParser, ParsesStoresAndDefaults) {
    auto p = MakeParser();
    EXPECT_TRUE(p->isErrorFree());
    EXPECT_FALSE(p->errorMessage().has_value());

    auto ns = p->Parse(std::vector<std::string>{});
    EXPECT_EQ(ns->Get("log_level"), "info");
    EXPECT_EQ(ns->Get("disable_log_timestamp"), false);
    EXPECT_EQ(ns->Get("keep_colors"), true);

    ns = p->Parse(std::vector<std::string>{"--log_level", "debug", "--disable_log_timestamp", "--keep-colors"});
    EXPECT_EQ(ns->Get("log_level"), "debug");
    EXPECT_EQ(ns->Get("disable_log_timestamp"), true);
    EXPECT_EQ(ns->Get("keep_colors"), false);
    // The value may also be joined to the option with an equals sign, which gives the same result
    // as two separate arguments.
    EXPECT_EQ(p->Parse(std::vector<std::string>{"--log_level=error"})->Get("log_level"), "error");
    EXPECT_TRUE(p->isErrorFree());

    // A given namespace is filled and returned; none gives a fresh one each time.
    auto mine = std::make_shared<ParsedNamespace>();
    EXPECT_EQ(p->Parse(std::vector<std::string>{}, mine), mine);
    // Both returned pointers live until the end of this statement, so the two namespaces exist
    // together and must have different addresses.
    EXPECT_NE(p->Parse(std::vector<std::string>{}), p->Parse(std::vector<std::string>{}));
}

TEST(FwArgsParser, BadChoiceIsRecordedWithoutFrame) {
    auto p = MakeParser();
    // The switch has to come before the bad choice, because the test shows that values stored
    // ahead of the failure survive in the returned namespace.
    auto ns = p->Parse(std::vector<std::string>{"--disable_log_timestamp", "--log_level", "loud"});
    ASSERT_NE(ns, nullptr);
    EXPECT_EQ(ns->Get("disable_log_timestamp"), true);  // stored before the failure
    EXPECT_FALSE(p->isErrorFree());
    // The recorded text has neither the "app: error:" frame nor a closing newline, unlike the
    // errors that raise.
    EXPECT_EQ(p->errorMessage(), "argument --log_level: invalid choice: 'loud' (choose from 'error', 'info', 'debug')");

    // Missing value; the latest error wins and a later success clears nothing.
    p->Parse(std::vector<std::string>{"--log_level"});
    EXPECT_EQ(p->errorMessage(), "argument --log_level: expected one argument");
    p->Parse(std::vector<std::string>{});
    EXPECT_FALSE(p->isErrorFree());
    p->ClearError();
    EXPECT_TRUE(p->isErrorFree());
    EXPECT_FALSE(p->errorMessage().has_value());
}

TEST(FwArgsParser, UnknownOptionRaisesWithFramedText) {
    auto p = MakeParser();
    const char* const expected = "app: error: unrecognized arguments: --nope x\n";
    // The exception is caught by hand because its exact text is compared. FAIL ends the test if
    // Parse returns normally.
    try {
        p->Parse(std::vector<std::string>{"--nope", "x"});
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), expected);
    }
    // The raising route records the same framed text that the exception carries, newline included.
    EXPECT_EQ(p->errorMessage(), expected);

    // No abbreviations by default; a switch takes no value.
    EXPECT_THROW(p->Parse(std::vector<std::string>{"--log", "info"}), std::runtime_error);
    // An unwanted value for a known switch is an argument-level error, so this Parse returns and
    // leaves bare text, while the abbreviation just above raises.
    p->Parse(std::vector<std::string>{"--disable_log_timestamp=1"});
    EXPECT_EQ(p->errorMessage(), "argument --disable_log_timestamp: ignored explicit argument '1'");
    EXPECT_FALSE(p->isErrorFree());
}

TEST(FwArgsParser, ErrorAndExitDoNotEndTheProcess) {
    auto p = MakeParser();
    // Without bExitOnError_, Error raises and Exit simply returns, so the lines after each call
    // still run in this process.
    EXPECT_THROW(p->Error("bad"), std::runtime_error);
    EXPECT_EQ(p->errorMessage(), "app: error: bad\n");
    testing::internal::CaptureStderr();
    p->Exit();
    p->Exit(3, "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    testing::internal::CaptureStderr();
    // The message goes to stderr exactly as given, with no program name or newline added. The
    // status 3 has no visible effect here.
    p->Exit(3, "bye\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "bye\n");
}

TEST(FwArgsParser, UsageAndHelp) {
    auto p = MakeParser();
    EXPECT_EQ(p->GetUsage(), "usage: app [--log_level {error,info,debug}] [--disable_log_timestamp] [--keep-colors]\n");
    const std::string help = p->GetHelp();
    // Searching backwards from position 0 can match just at the start, so this checks that the
    // help begins with the usage line.
    EXPECT_EQ(help.rfind(p->GetUsage(), 0), 0u);
    EXPECT_NE(help.find("level (info)"), std::string::npos);
    EXPECT_NE(help.find("no stamps"), std::string::npos);
    EXPECT_EQ(help.find("--help"), std::string::npos);  // no help option by default

    // A usage text of one's own replaces the generated one, with %(prog)s filled from prog_:
    // "%(prog)s [opts]" becomes "usage: tool [opts]" and a newline.
    FwArgsParser withHelp({.prog_ = "tool", .usage_ = "%(prog)s [opts]", .bAddHelp_ = true});
    EXPECT_EQ(withHelp.GetUsage(), "usage: tool [opts]\n");
    testing::internal::CaptureStdout();
    withHelp.Parse(std::vector<std::string>{"-h"});  // prints help; Exit returns
    EXPECT_NE(testing::internal::GetCapturedStdout().find("-h, --help"), std::string::npos);
    EXPECT_TRUE(withHelp.isErrorFree());
}

TEST(FwArgsParser, BadDeclarations) {
    auto p = MakeParser();
    // Faults in a declaration are thrown at the AddArgument call: a repeated option, an
    // unsupported action, a name without leading dashes, and choices on a switch that takes no
    // value. They are not written to the parser's error state, as the check after them shows.
    EXPECT_THROW(p->AddArgument("--log_level"), ArgumentError);  // conflicting option string
    EXPECT_THROW(p->AddArgument("--x", {.action = "append"}), std::invalid_argument);
    EXPECT_THROW(p->AddArgument("pos"), std::invalid_argument);
    EXPECT_THROW(p->AddArgument("--y", {.action = "store_true", .choices = std::vector<std::string>{"a"}}),
                 std::invalid_argument);
    EXPECT_TRUE(p->isErrorFree());

    // With "resolve" the later declaration of --a replaces the earlier one, so the default read
    // back is "2" and not "1". Handler names are checked by the constructor.
    FwArgsParser resolving({.prog_ = "r", .conflictHandler_ = "resolve"});
    resolving.AddArgument("--a", {.defaultValue = Value("1")});
    resolving.AddArgument("--a", {.defaultValue = Value("2")});
    EXPECT_EQ(resolving.Parse(std::vector<std::string>{})->Get("a"), "2");
    EXPECT_THROW(FwArgsParser({.conflictHandler_ = "ignore"}), std::invalid_argument);
}

TEST(FwArgsParser, AbbreviationsWhenAllowed) {
    auto p = MakeParser({.prog_ = "app", .bAllowAbbrev_ = true});
    // "--log" is accepted because --log_level is the one option that starts with it. Once
    // --log_file is declared, the same text fits two options and Parse raises, naming both in
    // declaration order.
    EXPECT_EQ(p->Parse(std::vector<std::string>{"--log", "error"})->Get("log_level"), "error");
    p->AddArgument("--log_file");
    EXPECT_THROW(p->Parse(std::vector<std::string>{"--log", "error"}), std::runtime_error);
    EXPECT_EQ(p->errorMessage(), "app: error: ambiguous option: --log could match --log_level, --log_file\n");
}

// A directory of argument files for one case, removed afterwards.
class ArgFiles {
public:
    // The directory name joins the process id and the running test's name, so parallel test
    // processes do not share files. Leftovers are removed first because an earlier process may
    // have had the same id.
    ArgFiles() {
        dir_ =
            std::filesystem::path(testing::TempDir()) / ("trte-argfiles-" + std::to_string(::getpid()) + "-" +
                                                         testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    ~ArgFiles() {
        // The overload taking an error code is used so that a failed removal cannot throw out of
        // the destructor.
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    // Writes the file and answers its from-file argument.
    std::string Write(const std::string& name_, const std::vector<std::string>& lines_) {
        // The stream is closed when Write returns, so the content is on disk before a parser opens
        // the file. Each line holds one argument.
        std::ofstream out(dir_ / name_);
        for (const auto& l : lines_) out << l << "\n";
        return "@" + Path(name_);
    }
    std::string Path(const std::string& name_) const { return (dir_ / name_).string(); }

private:
    std::filesystem::path dir_;
};

TEST(FwArgsParser, ArgumentsFromFiles) {
    // One row gives the files to write, the file named on the command line and the expected
    // outcome. Within the lines, "@X" with a capital stands for the file x, since the directory is
    // known only at run time.
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::vector<std::string>>> files;  // written in order
        std::string arg;                                                      // file named on the command line
        const char* error;           // part of the recorded error, or null for a parse without error
        const char* level = "info";  // log level parsed when there is no error
    };
    const std::string nested = std::to_string(ArgParser::kMaxFromFileDepth + 1);
    // Naming one file twice in a row is allowed, because the second mention comes after the first
    // has been read through. A file that is named again from inside its own expansion, directly or
    // through another file, is an error.
    std::vector<Case> cases = {
        {"plain", {{"a", {"--log_level", "debug"}}}, "a", nullptr, "debug"},
        {"same file twice, no loop", {{"b", {"--disable_log_timestamp"}}, {"a", {"@B", "@B"}}}, "a", nullptr},
        {"names itself", {{"a", {"--disable_log_timestamp", "@A"}}}, "a", "names itself"},
        {"loop over two files", {{"a", {"@B"}}, {"b", {"@A"}}}, "a", "names itself"},
        {"missing file", {}, "nope", "[Errno 2] No such file or directory"},
    };
    // A chain of distinct files one deeper than the bound.
    Case chain{"deep chain", {}, "f0", "nested deeper than"};
    // The files f0 up to f(bound) each name the next one. With a bound of 2, f0 names f1, f1 names
    // f2 and f2 names f3.
    for (std::size_t i = 0; i <= ArgParser::kMaxFromFileDepth; ++i) {
        chain.files.push_back({"f" + std::to_string(i), {"@F" + std::to_string(i + 1)}});
    }
    // The last file exists and holds a plain option, so the chain fails for its depth and not for
    // a missing file.
    chain.files.push_back({"f" + std::to_string(ArgParser::kMaxFromFileDepth + 1), {"--keep-colors"}});
    cases.push_back(chain);

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ArgFiles files;
        // Turns "@B" into "@" plus the full path of b and leaves other lines such as "--log_level"
        // alone. The casts to unsigned char are needed because the cctype functions are undefined
        // for negative values.
        auto resolve = [&files](std::string line_) {
            // "@X" names the file x of this case.
            if (line_.size() > 1 && line_[0] == '@' && std::isupper(static_cast<unsigned char>(line_[1]))) {
                std::string n = line_.substr(1);
                n[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(n[0])));
                return "@" + files.Path(n);
            }
            return line_;
        };
        for (const auto& [name, lines] : c.files) {
            std::vector<std::string> resolved;
            for (const auto& l : lines) resolved.push_back(resolve(l));
            files.Write(name, resolved);
        }
        auto p = MakeParser({.prog_ = "app", .fromfilePrefixChars_ = "@"});
        const std::vector<std::string> args{"@" + files.Path(c.arg)};
        if (c.error == nullptr) {
            std::shared_ptr<ParsedNamespace> ns;
            EXPECT_NO_THROW(ns = p->Parse(args));
            EXPECT_TRUE(p->isErrorFree()) << p->errorMessage().value_or("");
            if (ns) {
                EXPECT_EQ(ns->Get("log_level"), c.level);
            }
        } else {
            // All file failures take the raising route. The ASSERT before the search keeps the
            // optional from being dereferenced when nothing was recorded.
            EXPECT_THROW(p->Parse(args), std::runtime_error);
            ASSERT_TRUE(p->errorMessage().has_value());
            EXPECT_NE(p->errorMessage()->find(c.error), std::string::npos) << *p->errorMessage();
        }
    }
}

TEST(FwArgsParserDeathTest, ExitOnErrorEndsWithStatusTwo) {
    // The statement runs in a child process and the pattern is matched against its stderr. With
    // bExitOnError_ set, the same bad choice that is otherwise just recorded prints the usage and
    // the framed error, then exits with status 2.
    EXPECT_EXIT(
        {
            auto p = MakeParser({.prog_ = "app", .bExitOnError_ = true});
            p->Parse(std::vector<std::string>{"--log_level", "loud"});
        },
        testing::ExitedWithCode(2), "usage: app .*\napp: error: argument --log_level: invalid choice");
    // The empty pattern matches whatever is on stderr, so this case checks the exit status alone.
    EXPECT_EXIT(
        {
            FwArgsParser p({.prog_ = "app", .bExitOnError_ = true});
            p.Exit(5, "");
        },
        testing::ExitedWithCode(5), "");
}

}  // namespace
}  // namespace trte
