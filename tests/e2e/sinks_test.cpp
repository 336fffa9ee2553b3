#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "e2e/e2esupport.hpp"
#include "support/testsupport.hpp"
#include "tavrinrte/api/rteapi.hpp"
#include "tavrinrte/api/rtepolicy.hpp"

namespace {

namespace api = tavrinrte::api;
namespace e2e = trte::e2e;
namespace fs = std::filesystem;
using trte::testsupport::RunWithTimeLimit;
constexpr std::chrono::seconds kLimit{60};

std::string ReadAll(const fs::path& p_) {
    std::ifstream in(p_);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The file sink appends to an existing file: the old content stays first,
// the run's lines follow in the order they were logged.
TEST(E2eSinks, FileSinkAppendsInOrder) {
    const fs::path path = fs::temp_directory_path() / ("trte_e2e_sink_" + std::to_string(::getpid()) + ".log");
    {
        std::ofstream out(path);
        out << "kept line from before\n";
    }
    RunWithTimeLimit(kLimit, [&] {
        const int threads = e2e::ThreadCount();
        const auto cfg = api::ConfigureRtePolicy({api::ERtePolicyID::eEnableLogRDFileSink},
                                                 {.fileSinkPath = path.string(), .bFileSinkAppend = true});
        ASSERT_NE(cfg, nullptr);
        EXPECT_TRUE(cfg->isLogRDFileSinkEnabled());
        ASSERT_TRUE(api::StartFramework());
        for (int i = 0; i < 20; ++i) api::LogWarning("sink line " + std::to_string(i));
        EXPECT_TRUE(api::StopFramework());
        EXPECT_TRUE(api::JoinFramework());
        EXPECT_EQ(e2e::ThreadCountBackTo(threads), threads);
    });
    const std::string text = ReadAll(path);
    EXPECT_EQ(text.rfind("kept line from before\n", 0), 0u) << text;
    std::size_t at = 0;
    for (int i = 0; i < 20; ++i) {
        SCOPED_TRACE(i);
        const auto next = text.find("sink line " + std::to_string(i), at);
        ASSERT_NE(next, std::string::npos) << text;
        at = next + 1;
    }
    fs::remove(path);
}

}  // namespace
