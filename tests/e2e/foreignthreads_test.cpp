#include <gtest/gtest.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2esupport.hpp"
#include "support/testsupport.hpp"
#include "tavrinrte/api/rteapi.hpp"
#include "tavrinrte/api/task.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskmngrimpl.hpp"
#include "trte/rfw/fwssys/fwcore/logging/vlogapi.hpp"

extern char** environ;

// Tasks made and started from plain threads of the application, whatever
// the program's file name.

namespace trte {
namespace {

namespace api = tavrinrte::api;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
constexpr std::chrono::seconds kLimit{60};
// Set for a run of this program under another file name: the OS name its
// plain threads are expected to carry.
constexpr const char* kNameVar = "TRTE_E2E_PROGRAM_NAME";

std::string OsThreadName() {
    char buf[64] = {};
    return ::pthread_getname_np(::pthread_self(), buf, sizeof(buf)) == 0 ? std::string(buf) : std::string();
}

// Several plain threads each make, start and join a task of their own.
TEST(E2eForeignThreads, PlainThreadsStartTasks) {
    const char* expected = std::getenv(kNameVar);
    e2e::InRun(kLimit, [&] {
        constexpr int kThreads = 4;
        std::atomic<int> ran{0}, named{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i) {
            threads.emplace_back([&] {
                if (expected == nullptr || OsThreadName() == expected) ++named;
                auto t = api::MakeTask<e2e::RunsOnce>(api::TaskConfig{}.SetExternalQueue(true));
                if (!t || !t->Start()) return;
                if (t->Join() && t->isDone() && t->runs == 1) ++ran;
            });
        }
        for (auto& th : threads) th.join();
        EXPECT_EQ(named.load(), kThreads);
        EXPECT_EQ(ran.load(), kThreads);
        EXPECT_TRUE(api::IsLcFailureFree());
    });
}

// The case above in a run of this program under a file name that holds '-'
// and '.': its threads carry that name as their OS name.
TEST(E2eForeignThreads, ProgramWhoseFileNameHoldsDashAndDot) {
    testsupport::RunWithTimeLimit(2 * kLimit, [] {
        const fs::path dir = fs::temp_directory_path() / ("trte-e2e-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        ASSERT_TRUE(fs::create_directories(dir));
        const std::string name = "my-app.x";
        const fs::path link = dir / name;
        fs::create_symlink(fs::read_symlink("/proc/self/exe"), link);

        std::string prog = link.string();
        std::string filter = "--gtest_filter=E2eForeignThreads.PlainThreadsStartTasks";
        std::vector<char*> argv{prog.data(), filter.data(), nullptr};
        std::string var = std::string(kNameVar) + "=" + name;
        std::vector<char*> envp;
        for (char** e = environ; *e != nullptr; ++e) envp.push_back(*e);
        envp.push_back(var.data());
        envp.push_back(nullptr);
        pid_t pid = 0;
        ASSERT_EQ(::posix_spawn(&pid, prog.c_str(), nullptr, nullptr, argv.data(), envp.data()), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        fs::remove_all(dir);
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        EXPECT_EQ(WEXITSTATUS(status), 0);
    });
}

// A refused enclosing of a plain thread answers no task and is reported once,
// though every log line made on the way asks for the current task again.
TEST(E2eForeignThreads, RefusedEnclosingIsReportedOnce) {
    testsupport::RunWithTimeLimit(kLimit, [] {
        const int threads = e2e::ThreadCount();
        ASSERT_TRUE(api::StartFramework());
        const auto tm = std::dynamic_pointer_cast<TaskMngrImpl>(taskmngr::TaskMngr());
        ASSERT_NE(tm, nullptr);
        (void)TaskMngrImpl::_SetEnclosingFactory(
            [](const FwThreadCreateArgs&) -> std::shared_ptr<AbsCoreTask> { return nullptr; });
        vlogapi::ReportCapture cap;
        std::thread([&] {
            EXPECT_EQ(tm->_GetCurTask(true), nullptr);
            EXPECT_EQ(tm->_GetCurTask(true), nullptr);
        }).join();
        (void)TaskMngrImpl::_SetEnclosingFactory(nullptr);
        const auto codes = testsupport::Codes(cap);
        EXPECT_EQ(std::count(codes.begin(), codes.end(), EFwErrorCode::VFE_00283), 1);
        EXPECT_FALSE(api::IsLcFailureFree());
        (void)api::StopFramework();
        EXPECT_FALSE(api::JoinFramework());  // the life cycle failed
        EXPECT_FALSE(api::IsFrameworkAvailable());
        e2e::ExpectNothingLeft(threads);
    });
}

}  // namespace
}  // namespace trte
