#pragma once

// Command-line options of the demo: parsed once by main() before anything
// starts. Plain functions; any thread.

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace demo {

struct Options {
    int workers = 3;           // class worker tasks
    int messages = 10;         // requests sent to each worker
    std::optional<std::uint16_t> tcpPort;  // TCP log sink on 127.0.0.1 when set
    bool spawn = false;        // child process by a registered target instead of fork
    bool fail = false;         // one worker throws
    int maxSeconds = 30;       // bound of every wait of the run
    bool help = false;         // print the usage and exit 0
};

inline std::string Usage(std::string_view prog_) {
    return "usage: " + std::string(prog_) +
           " [--workers N] [--messages N] [--tcp PORT] [--spawn] [--fail] [--max-seconds S] [--help]\n"
           "  --workers N       worker tasks, 1..64 (default 3)\n"
           "  --messages N      requests per worker, 1..100000 (default 10)\n"
           "  --tcp PORT        also log to a TCP peer that connects to 127.0.0.1:PORT, 1..65535\n"
           "  --spawn           start the child process by spawn instead of fork\n"
           "  --fail            let one worker throw, to show the failure record\n"
           "  --max-seconds S   bound of the whole run, 1..3600 (default 30)\n"
           "  -h, --help        print this usage and exit\n";
}

namespace detail {

// The whole text as a decimal integer within [lo_, hi_], or none.
inline std::optional<int> ParseInt(std::string_view s_, int lo_, int hi_) {
    int v = 0;
    const char* end = s_.data() + s_.size();
    auto [p, ec] = std::from_chars(s_.data(), end, v);
    if (s_.empty() || ec != std::errc{} || p != end || v < lo_ || v > hi_) return std::nullopt;
    return v;
}

}  // namespace detail

// The options, or none with error_ naming the bad argument (unknown option,
// missing value, value not a number or out of range). A later option of the
// same name replaces an earlier one. With help set the caller prints the
// usage and runs nothing; a bad argument beside it is still refused.
inline std::optional<Options> ParseOptions(int argc, const char* const* argv, std::string& error_) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--spawn") { o.spawn = true; continue; }
        if (arg == "--fail") { o.fail = true; continue; }
        if (arg == "--help" || arg == "-h") { o.help = true; continue; }

        int lo = 1, hi = 0;
        if (arg == "--workers") hi = 64;
        else if (arg == "--messages") hi = 100000;
        else if (arg == "--tcp") hi = 65535;
        else if (arg == "--max-seconds") hi = 3600;
        else {
            error_ = "unknown option '" + std::string(arg) + "'";
            return std::nullopt;
        }
        if (i + 1 >= argc) {
            error_ = "option '" + std::string(arg) + "' needs a value";
            return std::nullopt;
        }
        const std::string_view val = argv[++i];
        const auto v = detail::ParseInt(val, lo, hi);
        if (!v) {
            error_ = "bad value '" + std::string(val) + "' of option '" + std::string(arg) + "' (" +
                     std::to_string(lo) + ".." + std::to_string(hi) + ")";
            return std::nullopt;
        }
        if (arg == "--workers") o.workers = *v;
        else if (arg == "--messages") o.messages = *v;
        else if (arg == "--tcp") o.tcpPort = static_cast<std::uint16_t>(*v);
        else o.maxSeconds = *v;
    }
    return o;
}

}  // namespace demo
