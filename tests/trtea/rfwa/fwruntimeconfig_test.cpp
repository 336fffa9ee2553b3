/*
 * Tests FwRuntimeConfig, the process-wide runtime configuration. A request sets policy bits and
 * may open a log file or TCP sink; on a clash or a failed sink it is refused as a whole and the
 * error recorded. A recorded error makes the instance invalid and blocks requests until an empty
 * one clears it, and freezing ends changes for good. CleanUp() gives up the registered instance,
 * so the next _GetInstance() makes a fresh one, which is how the fixture separates cases. Sink
 * cases use real files, links and FIFOs, partly with a hook that runs just before the open.
 */
#include "trtea/rfwa/fwruntimeconfig.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iostream>
#include <optional>
#include <sstream>
#include <thread>

#include "support/holdpoint.hpp"
#include "support/testsupport.hpp"
#include "trte/rfw/fwssys/fwcore/base/basetools.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/tcpsock.hpp"
#include "trte/rfw/fwtdb/fwtxthelper.hpp"

namespace trte {
namespace {

namespace fs = std::filesystem;
using P = ERtePolicyID;
using F = EFwRtePolicyID;
using testsupport::Codes;

// A file that cannot be opened gives an empty string and no error. Reading to the end of the
// stream also suits /proc entries, which report no size.
std::string ReadFile(const fs::path& p_) {
    std::ifstream in(p_);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Gives each test a fresh configuration and an empty directory of its own.
class RteConfigTest : public ::testing::Test {
protected:
    void SetUp() override {
        Reset();
        // Process ID and test name keep test processes that run side by side out of each other's
        // directories.
        dir_ = fs::temp_directory_path() / ("rtcfg_" + std::to_string(::getpid()) + "_" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // An earlier process with the same ID may have left files here, and an existing log file
        // would make a request in write mode fail.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        // The configuration is given up first, so the directory is not removed while a sink in it
        // is still registered.
        Reset();
        fs::remove_all(dir_);
    }
    // Cleans up whichever instance is registered, or a new one if there is none; the next
    // _GetInstance() then starts afresh.
    static void Reset() { FwRuntimeConfig::_GetInstance()->CleanUp(); }
    std::string File(const std::string& n_) const { return (dir_ / n_).string(); }

    fs::path dir_;
};

TEST(RtePolicyFlags, ConversionTable) {
    const std::vector<std::pair<P, F>> rows = {
        {P::eEnableAutoStop, F::bfEnableAutoStop},
        {P::eEnableForcedAutoStop, F::bfEnableForcedAutoStop},
        {P::eEnableTerminalMode, F::bfEnableTerminalMode},
        {P::eDisableSubSystemMessaging, F::bfDisableSubSysXMsg},
        {P::eDisableSubSystemMultiProcessing, F::bfDisableSubSysXMP},
        {P::eDisableExceptionTrackingOfChildProcesses, F::bfDisableSubSysXMPXcpTracking},
        {P::eDisableLogRDConsoleSink, F::bfDisableLogRDConsoleSink},
        {P::eEnableLogRDFileSink, F::bfEnableLogRDFileSink},
        {P::eEnableLogRDTcpSink, F::bfEnableLogRDTcpSink},
    };
    std::uint64_t all = 0;
    for (const auto& [p, f] : rows) {
        SCOPED_TRACE(std::string(*fwenum::Name(p)));
        EXPECT_EQ(FromFwRtePolicyID(p), f);
        // The default auto-stop bit is internal: no policy converts to it.
        EXPECT_NE(FromFwRtePolicyID(p), F::bfEnableAutoStopByDefault);
        all |= static_cast<std::uint32_t>(f);
    }
    all |= static_cast<std::uint32_t>(F::bfEnableAutoStopByDefault);
    // Nine policies and the default bit make ten flags. If two of these single-bit flags shared a
    // bit, the count would be nine or less.
    EXPECT_EQ(std::popcount(all), 10);
    // 2147483648 is bit 31, the top bit of a 32-bit mask.
    EXPECT_EQ(static_cast<std::uint64_t>(F::bfEnableAutoStopByDefault), 2147483648u);
    // 20 is the value of no policy, so the conversion gives no flag at all.
    EXPECT_EQ(FromFwRtePolicyID(static_cast<P>(20)), std::nullopt);
    EXPECT_EQ(compactName(F::bfEnableAutoStop), "fEnableAutoStop");
}

TEST_F(RteConfigTest, FreshFrozenAndCleanedUp) {
    auto c = FwRuntimeConfig::_GetInstance();
    EXPECT_EQ(c, FwRuntimeConfig::_GetInstance());
    EXPECT_TRUE(c->_isValid());
    EXPECT_FALSE(c->_isFrozen());
    // Auto-stop is on without any request, through the default bit alone.
    EXPECT_TRUE(c->_isAutoStopEnabled());
    EXPECT_TRUE(c->_isAutoStopEnabledByDefault());
    EXPECT_FALSE(c->_isForcedAutoStopEnabled() || c->_isTerminalModeEnabled() || c->_isSubSystemMessagingDisabled() ||
                 c->_isSubSystemMultiProcessingDisabled() || c->_isExceptionTrackingOfChildProcessesDisabled() ||
                 c->_isLogRDConsoleSinkDisabled() || c->_isLogRDFileSinkEnabled() || c->_isLogRDTcpSinkEnabled() ||
                 c->_isLogRDActiveServiceRequired());
    EXPECT_EQ(c->_rdFileSinkConfig(), nullptr);
    // A policy can be asked for by its own ID or by its flag, and both ways must agree.
    EXPECT_EQ(c->IsRtePolicySet(P::eEnableTerminalMode), c->IsRtePolicySet(F::bfEnableTerminalMode));
    EXPECT_FALSE(c->IsRtePolicySet(static_cast<P>(20)));

    // The share reads the registered configuration.
    EXPECT_EQ(fwsubsysshare::GetRteConfig().get(), static_cast<IFwRuntimeConfigView*>(c.get()));

    // Passing true freezes the registered instance and returns that same one.
    EXPECT_EQ(FwRuntimeConfig::_GetInstance(true), c);
    EXPECT_TRUE(c->_isFrozen());
    EXPECT_TRUE(c->_isRteCfgFrozen());
    EXPECT_TRUE(fwsubsysshare::IsRteCfgFrozen());

    // c keeps the old instance alive, so it can still be asked after the clean-up, and the new
    // instance below cannot get its address.
    c->CleanUp();
    EXPECT_FALSE(c->_isValid() || c->_isFrozen() || c->_isAutoStopEnabled() || c->_isAutoStopEnabledByDefault());
    EXPECT_EQ(c->ToString(), "");
    EXPECT_FALSE(fwsubsysshare::IsRteCfgFrozen());
    auto d = FwRuntimeConfig::_GetInstance();
    EXPECT_NE(c, d);
    EXPECT_TRUE(d->_isValid());
}

TEST_F(RteConfigTest, TheMessagingSwitchFollowsTheRegisteredConfiguration) {
    auto c = FwRuntimeConfig::_GetInstance();
    EXPECT_TRUE(SSC::_IsSubsysXMsgEnabled());
    FwRuntimeConfig::_ConfigureRtePolicy(P::eEnableAutoStop);
    EXPECT_TRUE(SSC::_IsSubsysXMsgEnabled());
    FwRuntimeConfig::_ConfigureRtePolicy(P::eDisableSubSystemMessaging);
    EXPECT_TRUE(c->_isSubSystemMessagingDisabled());
    EXPECT_FALSE(SSC::_IsSubsysXMsgEnabled());
    EXPECT_FALSE(SSC::_IsAnonymousAddressingEnabled());
    // A refused request keeps the mask it had.
    {
        vlogapi::ReportCapture cap;
        // Auto-stop together with forced auto-stop is refused, so the messaging bit set before
        // stays in the mask.
        FwRuntimeConfig::_ConfigureRtePolicy(RtePolicyArg({P::eEnableAutoStop, P::eEnableForcedAutoStop}));
    }
    EXPECT_FALSE(SSC::_IsSubsysXMsgEnabled());

    // Cleaned up, and a fresh one: messaging is on again.
    c->CleanUp();
    // No configuration is registered at this moment, and messaging counts as enabled then.
    EXPECT_TRUE(SSC::_IsSubsysXMsgEnabled());
    auto d = FwRuntimeConfig::_GetInstance();
    EXPECT_FALSE(d->_isSubSystemMessagingDisabled());
    EXPECT_TRUE(SSC::_IsSubsysXMsgEnabled());
    FwRuntimeConfig::_ConfigureRtePolicy(P::eDisableSubSystemMessaging);
    EXPECT_FALSE(SSC::_IsSubsysXMsgEnabled());
    // A cleaned-up instance cleaned up again leaves the new one's answer.
    c->CleanUp();
    // c is no longer the registered instance, so cleaning it up again must not undo the switch set
    // through d.
    EXPECT_FALSE(SSC::_IsSubsysXMsgEnabled());
}

TEST_F(RteConfigTest, FreezeWithRecordedFailureStaysUnfrozen) {
    vlogapi::ReportCapture cap;
    auto c = FwRuntimeConfig::_ConfigureRtePolicy({P::eEnableAutoStop, P::eEnableForcedAutoStop});
    // The freeze is passed over while an error is recorded, so the configuration does not become
    // fixed in an invalid state.
    FwRuntimeConfig::_GetInstance(true);
    EXPECT_FALSE(c->_isFrozen());
    EXPECT_FALSE(c->_isValid());
}

// One row: the earlier requests, the request under test and its expected outcome. The earlier ones
// must succeed, or the test stops there.
struct RequestCase {
    const char* name;
    std::vector<RtePolicyArg> before;  // accepted earlier requests
    RtePolicyArg req;
    std::vector<EFwErrorCode> codes;
    bool bValid;
    // Null where codes and validity say enough; the loop tests it before calling.
    std::function<void(const FwRuntimeConfig&)> check;
};

TEST_F(RteConfigTest, RequestTable) {
    // The rules behind the rows: terminal mode removes the default auto-stop, an explicit
    // auto-stop takes its place, and unrelated policies leave it alone. Auto-stop with forced
    // auto-stop gives UE_00214, terminal mode after auto-stop UE_00211 and a value that is no
    // policy UE_00212. When all three clash, only UE_00214 is reported.
    const std::vector<RequestCase> cases = {
        {"terminal mode alone drops the default auto-stop", {}, P::eEnableTerminalMode, {}, true,
         [](const FwRuntimeConfig& c) {
             EXPECT_TRUE(c._isTerminalModeEnabled());
             EXPECT_FALSE(c._isAutoStopEnabled());
         }},
        {"messaging off keeps the default auto-stop", {}, P::eDisableSubSystemMessaging, {}, true,
         [](const FwRuntimeConfig& c) {
             EXPECT_TRUE(c._isSubSystemMessagingDisabled());
             EXPECT_TRUE(c._isAutoStopEnabledByDefault());
         }},
        {"multiprocessing off also stops child tracking", {}, P::eDisableSubSystemMultiProcessing, {}, true,
         [](const FwRuntimeConfig& c) { EXPECT_TRUE(c._isExceptionTrackingOfChildProcessesDisabled()); }},
        {"auto-stop with forced", {}, RtePolicyArg{P::eEnableAutoStop, P::eEnableForcedAutoStop},
         {EFwErrorCode::UE_00214}, false,
         [](const FwRuntimeConfig& c) {
             // The refused request leaves the mask as it was: the default bit stays and the forced
             // bit is not set.
             EXPECT_TRUE(c._isAutoStopEnabledByDefault());
             EXPECT_FALSE(c._isForcedAutoStopEnabled());
         }},
        {"terminal mode after auto-stop", {P::eEnableAutoStop}, P::eEnableTerminalMode, {EFwErrorCode::UE_00211},
         false, [](const FwRuntimeConfig& c) { EXPECT_FALSE(c._isTerminalModeEnabled()); }},
        {"all three give the auto-stop refusal", {},
         RtePolicyArg{P::eEnableAutoStop, P::eEnableForcedAutoStop, P::eEnableTerminalMode},
         {EFwErrorCode::UE_00214}, false, nullptr},
        {"cast value first", {}, RtePolicyArg{static_cast<P>(17), P::eEnableAutoStop}, {EFwErrorCode::UE_00212},
         false,
         [](const FwRuntimeConfig& c) {
             EXPECT_NE(c._lastError().value_or("").find("17"), std::string::npos);
             // The valid policy standing behind the bad value in the list is not applied either.
             EXPECT_FALSE(c.IsRtePolicySet(P::eEnableAutoStop));
         }},
        {"none changes nothing", {}, std::nullopt, {}, true,
         [](const FwRuntimeConfig& c) { EXPECT_TRUE(c._isAutoStopEnabledByDefault()); }},
        {"same policy twice", {}, RtePolicyArg{P::eDisableLogRDConsoleSink, P::eDisableLogRDConsoleSink}, {}, true,
         [](const FwRuntimeConfig& c) { EXPECT_TRUE(c._isLogRDConsoleSinkDisabled()); }},
        {"auto-stop enabled keeps auto-stop on", {}, P::eEnableAutoStop, {}, true,
         [](const FwRuntimeConfig& c) {
             EXPECT_TRUE(c._isAutoStopEnabled());
             // The explicit bit replaces the default one: auto-stop stays on, but no longer by
             // default.
             EXPECT_FALSE(c._isAutoStopEnabledByDefault());
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Policies and a recorded error would otherwise carry over into the next row.
        Reset();
        for (const auto& b : c.before) ASSERT_TRUE(FwRuntimeConfig::_ConfigureRtePolicy(b)->_isValid());
        // Opened after the preparing requests, so only the reports of the request under test are
        // counted.
        vlogapi::ReportCapture cap;
        auto cfg = FwRuntimeConfig::_ConfigureRtePolicy(c.req);
        EXPECT_EQ(Codes(cap), c.codes);
        EXPECT_EQ(cfg->_isValid(), c.bValid);
        if (c.check) c.check(*cfg);
    }
}

TEST_F(RteConfigTest, RecordedFailureBlocksUntilAnEmptyRequest) {
    vlogapi::ReportCapture cap;
    auto c = FwRuntimeConfig::_ConfigureRtePolicy({P::eEnableAutoStop, P::eEnableForcedAutoStop});
    // Drops the report of the clash, so the count below belongs to the blocked request alone.
    cap.Clear();
    // Ignored without a report and without effect, because the earlier error is still recorded.
    FwRuntimeConfig::_ConfigureRtePolicy(P::eDisableLogRDConsoleSink);
    EXPECT_EQ(cap.Count(), 0u);
    EXPECT_FALSE(c->_isLogRDConsoleSinkDisabled());
    EXPECT_FALSE(c->_isValid());
    // An empty list clears the recorded error, as std::nullopt does in other cases.
    FwRuntimeConfig::_ConfigureRtePolicy(std::vector<P>{});
    EXPECT_TRUE(c->_isValid());
}

TEST_F(RteConfigTest, FrozenRefusesWithOneWarning) {
    auto c = FwRuntimeConfig::_GetInstance(true);
    vlogapi::ReportCapture cap;
    FwRuntimeConfig::_ConfigureRtePolicy(P::eEnableAutoStop);
    EXPECT_EQ(cap.Count(), 1u);
    // The one report carries no error code: it is a warning and not an error.
    EXPECT_TRUE(Codes(cap).empty());
    EXPECT_TRUE(c->_isAutoStopEnabledByDefault());
    cap.Clear();
    // After that warning, neither the empty request nor the sink request brings another report,
    // and no log file is made.
    FwRuntimeConfig::_ConfigureRtePolicy(std::vector<P>{});
    FwRuntimeConfig::_ConfigureRDSink(P::eEnableLogRDFileSink, {.fwrdFileSinkPath_ = File("x.log")});
    EXPECT_EQ(cap.Count(), 0u);
    EXPECT_FALSE(fs::exists(File("x.log")));
}

// Waits (bounded) until thread tid_ of this process sleeps in a kernel wait
// whose name holds one of what_; false past the bound.
bool SleepsIn(pid_t tid_, std::initializer_list<const char*> what_) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // On Linux this entry names the kernel function the thread sleeps in. If it cannot be read,
    // the text is empty and the loop goes on until the time is up.
    const std::string path = "/proc/self/task/" + std::to_string(tid_) + "/wchan";
    while (std::chrono::steady_clock::now() < end) {
        const std::string w = ReadFile(path);
        for (const char* x : what_)
            if (w.find(x) != std::string::npos) return true;
        std::this_thread::yield();
    }
    return false;
}

// A freeze while a request waits for the configuration's lock stops that
// request: the frozen test is made again under the lock. The request that
// held the lock (held before it opens its log file) had passed the test
// before the freeze and is carried out.
std::atomic<testsupport::HoldPoint*> gOpenHold{nullptr};
// The hook is a plain function without arguments, so it reaches the test's hold point through the
// global. Null means that nothing is held.
void HoldOpen() {
    if (auto* h = gOpenHold.load()) h->HoldUntilReleased();
}

TEST_F(RteConfigTest, FreezeWhileARequestWaitsForTheLockStopsIt) {
    testsupport::HoldPoint hold;
    gOpenHold.store(&hold);
    FwRuntimeConfig::_SetFileOpenHookForTests(&HoldOpen);
    testsupport::RunWithTimeLimit(std::chrono::seconds(30), [&] {
        vlogapi::ReportCapture cap;
        std::atomic<pid_t> waiterTid{0};
        std::thread holder([&] {
            FwRuntimeConfig::_ConfigureRtePolicy(P::eEnableLogRDFileSink, {.fwrdFileSinkPath_ = File("held.log")});
        });
        // The second thread may start only when the first is inside the hook, and so has the lock.
        const bool bHeld = hold.WaitHeld();
        std::thread waiter([&] {
            // Published before the request, so that the test can watch this thread while it is
            // blocked.
            waiterTid = static_cast<pid_t>(::gettid());
            FwRuntimeConfig::_ConfigureRtePolicy(P::eDisableLogRDConsoleSink);
        });
        while (waiterTid.load() == 0) std::this_thread::yield();
        // A thread blocked on a mutex sleeps in a futex wait on Linux. Without this check the
        // freeze might come before the waiter's first frozen test, and the test under the lock
        // would go unproven.
        const bool bWaits = bHeld && SleepsIn(waiterTid.load(), {"futex"});
        // Freezes while the holder still has the lock. If freezing needed that lock, this call
        // would wait for the release that follows it.
        auto c = FwRuntimeConfig::_GetInstance(true);
        hold.Release();
        holder.join();
        waiter.join();
        // Checked only after both joins: leaving the block with a thread not yet joined would end
        // the program through std::terminate.
        EXPECT_TRUE(bHeld);
        EXPECT_TRUE(bWaits);
        EXPECT_TRUE(c->_isLogRDFileSinkEnabled());
        EXPECT_FALSE(c->_isLogRDConsoleSinkDisabled());
        EXPECT_TRUE(Codes(cap).empty());
    });
    // The hook comes off before hold goes out of scope, since gOpenHold points at that local
    // object.
    FwRuntimeConfig::_SetFileOpenHookForTests(nullptr);
    gOpenHold.store(nullptr);
}

TEST_F(RteConfigTest, RefusedRequestClosesItsSinkAndARetryWorks) {
    const auto path = File("retry.log");
    {
        vlogapi::ReportCapture cap;
        // The file sink comes first in the list and is fine by itself; the clash of the two
        // auto-stop policies refuses the whole request, and neither the sink nor its file remains.
        auto c = FwRuntimeConfig::_ConfigureRtePolicy(
            {P::eEnableLogRDFileSink, P::eEnableAutoStop, P::eEnableForcedAutoStop}, {.fwrdFileSinkPath_ = path});
        EXPECT_EQ(Codes(cap), std::vector{EFwErrorCode::UE_00214});
        EXPECT_EQ(c->_rdFileSinkConfig(), nullptr);
        EXPECT_FALSE(c->_isLogRDFileSinkEnabled());
        EXPECT_FALSE(fs::exists(path));
    }
    // Clears the recorded clash; without this the retry would be ignored.
    FwRuntimeConfig::_ConfigureRtePolicy(std::nullopt);
    vlogapi::ReportCapture cap;
    auto c = FwRuntimeConfig::_ConfigureRtePolicy(P::eEnableLogRDFileSink, {.fwrdFileSinkPath_ = path});
    EXPECT_TRUE(Codes(cap).empty());
    ASSERT_NE(c->_rdFileSinkConfig(), nullptr);
    EXPECT_TRUE(c->_isLogRDFileSinkEnabled());
    EXPECT_TRUE(c->_isLogRDActiveServiceRequired());
    EXPECT_EQ(c->_rdFileSinkConfig()->filePath(), path);
    // Write mode is what a request gets when it does not ask for appending.
    EXPECT_EQ(c->_rdFileSinkConfig()->fileMode(), "w");
    EXPECT_TRUE(fs::exists(path));

    cap.Clear();
    FwRuntimeConfig::_ConfigureRtePolicy(P::eEnableLogRDFileSink, {.fwrdFileSinkPath_ = File("second.log")});
    // Only one file sink is allowed for a configuration. The second is refused, the first stays in
    // use and no second file remains.
    EXPECT_EQ(Codes(cap), std::vector{EFwErrorCode::UE_00262});
    EXPECT_EQ(c->_rdFileSinkConfig()->filePath(), path);
    EXPECT_FALSE(fs::exists(File("second.log")));
}

TEST_F(RteConfigTest, FileSinkTwiceInOneListCommitsNothing) {
    vlogapi::ReportCapture cap;
    // Naming the file sink twice counts as asking for two sinks, whereas naming the console policy
    // twice is accepted. The first mention is not kept either.
    auto c = FwRuntimeConfig::_ConfigureRtePolicy({P::eEnableLogRDFileSink, P::eEnableLogRDFileSink},
                                                  {.fwrdFileSinkPath_ = File("twice.log")});
    EXPECT_EQ(Codes(cap), std::vector{EFwErrorCode::UE_00262});
    EXPECT_EQ(c->_rdFileSinkConfig(), nullptr);
    EXPECT_FALSE(fs::exists(File("twice.log")));
}

TEST_F(RteConfigTest, SinkFailureTable) {
    fs::create_directories(dir_ / "d");
    std::ofstream(File("exists.log")) << "old\n";
    ASSERT_EQ(::mkfifo(File("noreader.fifo").c_str(), 0600), 0);
    struct Case {
        const char* name;
        P policy;
        RDSinkArgs args;
        EFwErrorCode code;
        // Has a default, so rows that check only the code can leave it out.
        std::vector<std::string> said = {};  // parts of the logged refusal
    };
    // File sink failures give UE_00264, a missing or impossible port UE_00265 and an unknown line
    // ending UE_00266. Ports 0 and 70000 lie on either side of the usable range of 1 to 65535. An
    // existing file is refused in write mode rather than emptied, and the message points to the
    // append setting.
    const std::vector<Case> cases = {
        {"missing directory", P::eEnableLogRDFileSink, {.fwrdFileSinkPath_ = File("no/such/dir/f.log")},
         EFwErrorCode::UE_00264},
        {"existing file in write mode",
         P::eEnableLogRDFileSink,
         {.fwrdFileSinkPath_ = File("exists.log")},
         EFwErrorCode::UE_00264,
         {"File exists", "bFileSinkAppend"}},
        // Refused at once, not waited on for a reader.
        {"FIFO without a reader, append",
         P::eEnableLogRDFileSink,
         {.fwrdFileSinkPath_ = File("noreader.fifo"), .fwrdFileSinkAppend_ = true},
         EFwErrorCode::UE_00264,
         {"No such device or address", "a FIFO that no process has open for reading"}},
        {"FIFO without a reader, write",
         P::eEnableLogRDFileSink,
         {.fwrdFileSinkPath_ = File("noreader.fifo")},
         EFwErrorCode::UE_00264,
         {"File exists", "it is a FIFO", "bFileSinkAppend", "while a process has it open for reading"}},
        {"unknown encoding", P::eEnableLogRDFileSink,
         {.fwrdFileSinkPath_ = File("enc.log"), .fwrdFileSinkEncoding_ = "latin-1"}, EFwErrorCode::UE_00264},
        {"port 0", P::eEnableLogRDTcpSink, {.fwrdTcpSinkPort_ = 0}, EFwErrorCode::UE_00265},
        {"port 70000", P::eEnableLogRDTcpSink, {.fwrdTcpSinkPort_ = 70000}, EFwErrorCode::UE_00265},
        {"no port", P::eEnableLogRDTcpSink, {}, EFwErrorCode::UE_00265},
        {"cast line ending", P::eEnableLogRDTcpSink,
         {.fwrdTcpSinkPort_ = 1, .fwrdTcpSinkLineEnding_ = static_cast<ELineEnding>(9)}, EFwErrorCode::UE_00266},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        vlogapi::ReportCapture cap;
        std::shared_ptr<FwRuntimeConfig> cfg;
        // Opening a FIFO for writing normally blocks until a reader comes. The limit turns such a
        // wait into a failure of the test instead of a hang.
        testsupport::RunWithTimeLimit(std::chrono::seconds(20),
                                      [&] { cfg = FwRuntimeConfig::_ConfigureRtePolicy(c.policy, c.args); });
        EXPECT_EQ(Codes(cap), std::vector{c.code});
        const std::string said = cfg->_lastError().value_or("");
        for (const auto& part : c.said) EXPECT_NE(said.find(part), std::string::npos) << said;
        EXPECT_FALSE(cfg->_isValid());
        EXPECT_EQ(cfg->_rdFileSinkConfig(), nullptr);
        EXPECT_EQ(cfg->_rdTcpSinkConfig(), nullptr);
        EXPECT_FALSE(cfg->_isLogRDActiveServiceRequired());
    }
    // Refusal has left the existing file's content alone, the FIFO is still a FIFO, and the bad
    // encoding was found without leaving a file behind.
    EXPECT_EQ(ReadFile(File("exists.log")), "old\n");
    EXPECT_EQ(fs::symlink_status(File("noreader.fifo")).type(), fs::file_type::fifo);
    EXPECT_FALSE(fs::exists(File("enc.log")));

    Reset();
    vlogapi::ReportCapture cap;
    // This entry point takes sink policies only; any other one is refused with UE_00261.
    FwRuntimeConfig::_ConfigureRDSink(P::eEnableAutoStop);
    EXPECT_EQ(Codes(cap), std::vector{EFwErrorCode::UE_00261});
}

// A symbolic link that reaches no file (to nothing, or in a loop of links)
// is refused saying what it is and what the user can do; in write mode no
// file is made through it, and the link stays as it was.
TEST_F(RteConfigTest, LinkThatReachesNoFileIsRefusedSayingWhatItIs) {
    fs::create_symlink("nothing", dir_ / "dangling");
    fs::create_symlink("no/such/dir/x", dir_ / "nodir");
    // Each link names the other, so following them comes to no end.
    fs::create_symlink("loop_b", dir_ / "loop_a");
    fs::create_symlink("loop_a", dir_ / "loop_b");
    // Takes the wording from the standard library's own exception, so the expected text follows
    // whatever the library in use prints.
    const auto base = [&](const char* name_, std::errc e_) -> std::string {
        return fs::filesystem_error("log file", fs::path(File(name_)), std::make_error_code(e_)).what();
    };
    struct Case {
        const char* name;
        const char* link;
        bool bAppend;
        std::string said;  // what follows "The log file sink cannot be set up (filesystem_error): "
    };
    // In write mode the cause is file_exists, because the link itself already takes the name. In
    // append mode the link is followed and the cause is what lies behind it: a missing directory
    // or too many levels of links.
    const Case cases[] = {
        {"dangling link, write", "dangling", false,
         FmtTxt(EFwTxtID::eLogMsg_FwRuntimeConfig_TID_032, base("dangling", std::errc::file_exists), "nothing")},
        {"dangling link into a missing directory, write", "nodir", false,
         FmtTxt(EFwTxtID::eLogMsg_FwRuntimeConfig_TID_033, base("nodir", std::errc::file_exists), "no/such/dir/x")},
        {"dangling link into a missing directory, append", "nodir", true,
         FmtTxt(EFwTxtID::eLogMsg_FwRuntimeConfig_TID_033, base("nodir", std::errc::no_such_file_or_directory),
                "no/such/dir/x")},
        {"loop of links, write", "loop_a", false,
         FmtTxt(EFwTxtID::eLogMsg_FwRuntimeConfig_TID_034, base("loop_a", std::errc::file_exists))},
        {"loop of links, append", "loop_a", true,
         FmtTxt(EFwTxtID::eLogMsg_FwRuntimeConfig_TID_034, base("loop_a", std::errc::too_many_symbolic_link_levels))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        vlogapi::ReportCapture cap;
        const auto cfg = FwRuntimeConfig::_ConfigureRtePolicy(
            P::eEnableLogRDFileSink, {.fwrdFileSinkPath_ = File(c.link), .fwrdFileSinkAppend_ = c.bAppend});
        EXPECT_EQ(Codes(cap), std::vector{EFwErrorCode::UE_00264});
        // The recorded error wraps the row's text in the general message for a sink that cannot be
        // set up.
        EXPECT_EQ(cfg->_lastError().value_or(""),
                  FmtTxt(EFwTxtID::eLogMsg_FwRuntimeConfig_TID_014, "filesystem_error", c.said));
        EXPECT_EQ(cfg->_rdFileSinkConfig(), nullptr);
        EXPECT_EQ(fs::symlink_status(File(c.link)).type(), fs::file_type::symlink);
    }
    // The link's target is relative to the link's own directory, so a file made through it would
    // appear under this name.
    EXPECT_FALSE(fs::exists(fs::symlink_status(File("nothing"))));
}

// A FIFO that appears at the path after the request looked at it, just
// before the open: the request is still refused at once, in both modes, and
// the FIFO stays.
std::string gLateFifo;
// On a name already in use mkfifo() fails and changes nothing, so the hook may run more than once.
void MakeLateFifo() { (void)::mkfifo(gLateFifo.c_str(), 0600); }

TEST_F(RteConfigTest, FifoMadeJustBeforeTheOpenIsRefusedAtOnce) {
    FwRuntimeConfig::_SetFileOpenHookForTests(&MakeLateFifo);
    for (const bool bAppend : {true, false}) {
        SCOPED_TRACE(bAppend ? "append" : "write");
        Reset();
        // One name per mode, because the FIFO of the first round is still there in the second.
        gLateFifo = File(bAppend ? "late_a.fifo" : "late_w.fifo");
        vlogapi::ReportCapture cap;
        std::shared_ptr<FwRuntimeConfig> cfg;
        testsupport::RunWithTimeLimit(std::chrono::seconds(20), [&] {
            cfg = FwRuntimeConfig::_ConfigureRtePolicy(
                P::eEnableLogRDFileSink, {.fwrdFileSinkPath_ = gLateFifo, .fwrdFileSinkAppend_ = bAppend});
        });
        EXPECT_EQ(Codes(cap), std::vector{EFwErrorCode::UE_00264});
        const std::string said = cfg->_lastError().value_or("");
        // The two modes fail for different reasons: appending finds a FIFO without a reader,
        // writing finds the name already taken.
        EXPECT_NE(said.find(bAppend ? "a FIFO that no process has open for reading" : "File exists"),
                  std::string::npos)
            << said;
        EXPECT_EQ(cfg->_rdFileSinkConfig(), nullptr);
        EXPECT_EQ(fs::symlink_status(gLateFifo).type(), fs::file_type::fifo);
    }
    FwRuntimeConfig::_SetFileOpenHookForTests(nullptr);
}

// The calling thread's file access as an unprivileged user (nobody) for its
// life, where the process runs as root; the other threads keep theirs.
class FileAccessAsNobody {
public:
    // Without root rights nothing is changed, as the permission bits already apply to the process.
    FileAccessAsNobody() : bRoot_(::geteuid() == 0) {
        if (!bRoot_) return;
        (void)::setfsuid(65534);
        // setfsuid() returns the previous ID and reports no failure. The call with the invalid ID
        // -1 changes nothing and returns the current ID, which shows whether the first call took
        // effect.
        bAs_ = ::setfsuid(static_cast<uid_t>(-1)) == 65534;
    }
    ~FileAccessAsNobody() {
        // Back to root's file access, on the thread that built the object: the file system ID
        // belongs to a single thread.
        if (bRoot_) (void)::setfsuid(0);
    }
    // A copy's destructor would give root's access back while the first object is still in use.
    FileAccessAsNobody(const FileAccessAsNobody&) = delete;
    FileAccessAsNobody& operator=(const FileAccessAsNobody&) = delete;
    // Why the thread may still write where others may not; none when it may not.
    std::optional<std::string> NotPossible(const fs::path& dir_) const {
        if (bRoot_ && !bAs_) return "the thread's file access could not be changed to nobody's";
        const fs::path probe = dir_ / "probe";
        // Tries what the directory should forbid. Only a failed open shows that permission bits
        // count for this thread; a probe file that could be made is removed again.
        const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) return std::nullopt;
        ::close(fd);
        ::unlink(probe.c_str());
        return "this user may write to a directory without write permission";
    }

private:
    bool bRoot_;
    bool bAs_ = false;
};

// One fixed time for every made-up name.
std::chrono::system_clock::time_point FixedNameTime() {
    // Counted in milliseconds because made-up log names are tried in steps of one: the test below
    // expects the second name at this time plus 1 ms.
    return std::chrono::system_clock::time_point(std::chrono::milliseconds(1'700'000'000'123));
}

// A log file that cannot be opened: the refusal names the cause the system
// gives for the name the open was refused on. A path that ends in a slash
// names a directory, and is refused when there is none, no file made.
TEST_F(RteConfigTest, RefusedFileNamesTheSystemsCause) {
    const fs::path ro = dir_ / "readonly";
    fs::create_directories(ro);
    // Set before the names are worked out, so that the names built here and those the request
    // makes up come from the same time.
    BaseTools::_SetLogNameClockForTests(&FixedNameTime);
    // The first made-up name in it is taken by a file of another user's.
    std::ofstream(BaseTools::MadeUpLogFilePath(ro.string(), FixedNameTime())) << "another user's file\n";
    const std::string second = BaseTools::MadeUpLogFilePath(ro.string(), FixedNameTime() + std::chrono::milliseconds(1));
    // Write permission is withdrawn only after the file with the first name has been written into
    // the directory.
    fs::permissions(ro, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                            fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    std::ofstream(File("plain")) << "a file\n";
    struct Case {
        const char* name;
        std::string path;
        bool bAppend;
        int err;
        bool bAsOther = false;  // opened by a user without write permission
        // Needed for the row whose path is a directory. A name is made up inside it, the first is
        // taken, and the open fails for lack of permission on the next, so the message names that
        // file and not the directory.
        std::string named = {};  // the name refused, when not the path
    };
    // The trailing slash makes the system treat the path as a directory: ENOENT if nothing is
    // there, ENOTDIR if it is a plain file. Rows that need the other user are skipped with a
    // printed reason where permission bits do not hold it back.
    const std::vector<Case> cases = {
        {"directory without write permission", (ro / "x.log").string(), true, EACCES, true},
        {"the same in write mode", (ro / "x.log").string(), false, EACCES, true},
        {"missing directory", File("no/such/dir/x.log"), true, ENOENT},
        {"file as a directory", File("plain/x.log"), true, ENOTDIR},
        {"file as a directory in write mode", File("plain/x.log"), false, ENOTDIR},
        {"file system that makes no files", "/proc/x.log", true, ENOENT},
        {"directory without write permission whose first name is taken", ro.string(), false, EACCES, true, second},
        {"directory named with a slash, missing", File("logs") + "/", true, ENOENT},
        {"directory named with a slash, missing, write mode", File("logs") + "/", false, ENOENT},
        {"file named with a slash", File("plain") + "/", true, ENOTDIR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.path.rfind("/proc/", 0) == 0 && !fs::is_directory("/proc/self")) {
            std::cout << "[ SKIPPED  ] " << c.name << ": no /proc here\n";
            continue;
        }
        Reset();
        vlogapi::ReportCapture cap;
        std::shared_ptr<FwRuntimeConfig> cfg;
        {
            // Lives just for this block, so the checks below run with the thread's own file access
            // again. The continue for a skipped row ends it as well.
            std::optional<FileAccessAsNobody> as;
            if (c.bAsOther) {
                as.emplace();
                if (const auto why = as->NotPossible(ro)) {
                    std::cout << "[ SKIPPED  ] " << c.name << ": " << *why << "\n";
                    continue;
                }
            }
            cfg = FwRuntimeConfig::_ConfigureRtePolicy(
                P::eEnableLogRDFileSink, {.fwrdFileSinkPath_ = c.path, .fwrdFileSinkAppend_ = c.bAppend});
        }
        EXPECT_EQ(Codes(cap), std::vector{EFwErrorCode::UE_00264});
        const std::string named = c.named.empty() ? c.path : c.named;
        // The form in which filesystem_error prints its text, with the path in brackets;
        // strerror() supplies the system's wording for the code.
        const std::string want = std::string("log file: ") + std::strerror(c.err) + " [" + named + "]";
        const auto said = cfg->_lastError().value_or("");
        EXPECT_NE(said.find(want), std::string::npos) << said;
        EXPECT_EQ(cfg->_rdFileSinkConfig(), nullptr);
        // The refused open must not leave a file behind under the name it was tried on.
        EXPECT_FALSE(fs::exists(named));
    }
    EXPECT_FALSE(fs::exists(File("logs")));
    EXPECT_EQ(ReadFile(File("plain")), "a file\n");
    // Null takes the test clock off, so later cases do not all get names from the same instant.
    BaseTools::_SetLogNameClockForTests(nullptr);
    // The taken name's file goes with the directory.
    fs::permissions(ro, fs::perms::owner_write, fs::perm_options::add);
}

TEST_F(RteConfigTest, AppendKeepsContentAndDropsOneLineFeed) {
    const auto path = File("append.log");
    std::ofstream(path) << "old\n";
    auto c = FwRuntimeConfig::_ConfigureRtePolicy(P::eEnableLogRDFileSink,
                                                  {.fwrdFileSinkPath_ = path, .fwrdFileSinkAppend_ = true});
    ASSERT_TRUE(c->_isValid());
    const auto rec = c->_rdFileSinkConfig();
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->fileMode(), "a");
    EXPECT_TRUE(rec->isFileSinkConfig());
    EXPECT_EQ(rec->ip(), std::nullopt);
    // One line feed at the end of a message is dropped and one is written after each message. So
    // "one\n" stays a single line, "two\n\n" keeps an empty line behind it, "three" gains a line
    // feed and the empty message becomes an empty line.
    for (const char* m : {"one\n", "two\n\n", "three", ""}) rec->pyLogger()->emit(m);
    // The file is read right afterwards, so everything emitted has to be written out first.
    ASSERT_TRUE(rec->pyLogger()->Flush());
    EXPECT_EQ(ReadFile(path), "old\none\ntwo\n\nthree\n\n");
}

TEST_F(RteConfigTest, SecondConfigurationWritesEachLineOnce) {
    // A sink left over from the first configuration would show up as a line too many in one of the
    // two files.
    for (const char* n : {"first.log", "second.log"}) {
        SCOPED_TRACE(n);
        Reset();
        auto c = FwRuntimeConfig::_ConfigureRtePolicy(P::eEnableLogRDFileSink, {.fwrdFileSinkPath_ = File(n)});
        ASSERT_NE(c->_rdFileSinkConfig(), nullptr);
        c->_rdFileSinkConfig()->pyLogger()->emit("line\n");
        c->_rdFileSinkConfig()->pyLogger()->Flush();
    }
    Reset();
    EXPECT_EQ(ReadFile(File("first.log")), "line\n");
    EXPECT_EQ(ReadFile(File("second.log")), "line\n");
}

TEST_F(RteConfigTest, TcpLineEndingTable) {
    // A free port: bound and released by the listener check itself.
    std::int64_t port = 0;
    // Tries up to a hundred ports and stops at the first that passes the check, which returns
    // nothing when the port can be used. The port stays 0 if none is free, and the ASSERT ends the
    // test.
    for (std::int64_t p = 39217; p < 39317 && port == 0; ++p) {
        if (!TCPListenerSocket::_CheckListenerParams("127.0.0.1", p)) port = p;
    }
    ASSERT_NE(port, 0);
    const std::vector<std::pair<ELineEnding, std::string>> rows = {
        {ELineEnding::NOLE, ""}, {ELineEnding::LF, "\n"}, {ELineEnding::CR, "\r"}, {ELineEnding::CRLF, "\r\n"}};
    for (const auto& [le, chars] : rows) {
        SCOPED_TRACE(std::string(*fwenum::Name(le)));
        // The previous row's sink has to go first, as it was set up on the same port.
        Reset();
        auto c = FwRuntimeConfig::_ConfigureRtePolicy(P::eEnableLogRDTcpSink,
                                                      {.fwrdTcpSinkPort_ = port, .fwrdTcpSinkLineEnding_ = le});
        const auto rec = c->_rdTcpSinkConfig();
        ASSERT_NE(rec, nullptr);
        EXPECT_TRUE(rec->isTcpSinkConfig());
        EXPECT_EQ(rec->lineEnding(), chars);
        // The request named no address, so this is the default: the local machine only.
        EXPECT_EQ(rec->ip(), "127.0.0.1");
        EXPECT_EQ(rec->port(), port);
        EXPECT_EQ(rec->filePath(), std::nullopt);
        EXPECT_TRUE(c->_isLogRDTcpSinkEnabled());
    }
}

TEST_F(RteConfigTest, TextFormRows) {
    // Builds a row from the program's own texts, so the test checks label and value together
    // without repeating their wording.
    auto Row = [](EFwTxtID l_, const std::string& v_) {
        return FmtTxt(EFwTxtID::eFwRuntimeConfig_ToString_11, Txt(l_), v_);
    };
    // The note behind "True" marks auto-stop that is on by default and not by request.
    const std::string note = "True " + Txt(EFwTxtID::eFwRuntimeConfig_ToString_07);
    auto c = FwRuntimeConfig::_GetInstance();
    std::string s = c->ToString();
    // rfind() with position 0 looks at the start only, so the heading has to come first in the
    // text.
    EXPECT_EQ(s.rfind(Txt(EFwTxtID::eFwRuntimeConfig_ToString_01), 0), 0u);
    EXPECT_NE(s.find(Row(EFwTxtID::eFwRuntimeConfig_ToString_02, note)), std::string::npos);
    EXPECT_NE(s.find(Row(EFwTxtID::eFwRuntimeConfig_ToString_14, "False")), std::string::npos);

    FwRuntimeConfig::_ConfigureRtePolicy({P::eEnableAutoStop, P::eDisableSubSystemMultiProcessing});
    s = c->ToString();
    EXPECT_NE(s.find(Row(EFwTxtID::eFwRuntimeConfig_ToString_02, "True")), std::string::npos);
    // The request named auto-stop explicitly, so the note about the default may no longer appear
    // anywhere.
    EXPECT_EQ(s.find(note), std::string::npos);
    EXPECT_NE(s.find(Row(EFwTxtID::eFwRuntimeConfig_ToString_10, "True")), std::string::npos);

    vlogapi::ReportCapture cap;
    // Refused because auto-stop was requested before; this gives the error whose text is expected
    // at the end.
    FwRuntimeConfig::_ConfigureRtePolicy(P::eEnableTerminalMode);
    s = c->ToString();
    const std::string fail = FmtTxt(EFwTxtID::eFwRuntimeConfig_ToString_05, *c->_lastError());
    // Sizes are unsigned: with a shorter text the subtraction below would wrap round to a huge
    // position.
    ASSERT_GE(s.size(), fail.size());
    EXPECT_EQ(s.substr(s.size() - fail.size()), fail);
}

TEST_F(RteConfigTest, RequestsAndQueriesOnSeveralThreads) {
    testsupport::RunWithTimeLimit(std::chrono::seconds(60), [&] {
        vlogapi::ReportCapture cap;
        std::vector<std::thread> ts;
        for (int i = 0; i < 4; ++i) {
            ts.emplace_back([i] {
                for (int k = 0; k < 200; ++k) {
                    if (i == 0) {
                        // Even rounds ask for forced auto-stop, odd ones for plain auto-stop, so
                        // successive requests may clash. The empty request after each clears a
                        // recorded error, or the following ones would be ignored.
                        FwRuntimeConfig::_ConfigureRtePolicy(k % 2 ? RtePolicyArg(P::eEnableAutoStop)
                                                                   : RtePolicyArg(P::eEnableForcedAutoStop));
                        FwRuntimeConfig::_ConfigureRtePolicy(std::nullopt);
                    } else if (i == 1 && k == 100) {
                        // Freezes halfway, while the first thread is still sending requests and
                        // the others are reading.
                        FwRuntimeConfig::_GetInstance(true);
                    } else {
                        auto c = FwRuntimeConfig::_GetInstance();
                        (void)c->_isAutoStopEnabled();
                        (void)c->ToString();
                        (void)fwsubsysshare::IsLogRDActiveServiceRequired();
                    }
                }
            });
        }
        for (auto& t : ts) t.join();
        auto c = FwRuntimeConfig::_GetInstance();
        // Which bits are set in the end depends on when the freeze came, so only the rule that
        // holds in any order is checked: the two kinds of auto-stop are not on together.
        EXPECT_FALSE(c->_isAutoStopEnabled() && c->_isForcedAutoStopEnabled());
    });
}

}  // namespace
}  // namespace trte
