/*
 * Drives an XProcConn from construction to the end of its child process, mostly with real forked
 * children, and checks what its agent is told. In the usual path a test builds an agent with a
 * target, starts it through the agent's connection and waits with AwaitEnd; the agent then holds
 * the end state, exit code and supplied data in tst, xc and sd, which the child passed on through
 * its exit status and a shared-memory token. The first two tests need a process in which no
 * process manager is injected and skip themselves otherwise, while the others run on the ConnEnv
 * fixture. Process-wide settings such as the SIGCHLD action, the start method and the life-cycle
 * flag are put back by the tests that change them, because later tests share the process.
 */
#include "trte/rfw/fwssys/fwmp/xprocconn.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

#include "support/testsupport.hpp"
#include "trte/rfw/fwssys/fwcore/base/kbinterrupt.hpp"
#include "trte/rfw/fwssys/fwmp/pxs/pxsshm.hpp"
#include "trte/rfw/fwssys/fwmp/xprocfakes.hpp"
#include "trte/rfw/fwtdb/fwtxthelper.hpp"

namespace trte {
namespace {

using namespace std::chrono_literals;
using namespace xproctest;
using S = EPState;
using E = EPxsTXErrorID;
// Upper bound for a whole test body, not for a single child: the tests that loop over a table run
// all their rows within it.
constexpr auto kLimit = 60s;

// The plain success target. Its 5 has to travel through the token to the agent, so finding
// Value(5) in sd shows that the data was read and not just the exit status.
XProcExitData Returns5(const Value&, const Value&) { return Value(5); }

// pause() returns once a signal handler has run, hence the loop. A child in here ends only by a
// signal that kills it.
[[noreturn]] void Forever() {
    for (;;) ::pause();
}

TEST(XProcConnUnavailable, RefusedSilentlyWithoutProcessManager) {
    // Availability is state of the class, so a process manager injected earlier in this process
    // would make the refusals below untestable.
    if (XProcConn::_IsAvailable()) GTEST_SKIP() << "needs a process of its own";
    vlogapi::ReportCapture cap;
    auto a = std::make_shared<FakeAgent>();
    // Create hands back an object even when it refuses. That is why the calls below can go through
    // c without a null check, and each of them has to answer empty or false.
    auto c = XProcConn::Create(a, Returns5);
    EXPECT_FALSE(c->isValid());
    // This refusal is silent: nothing may be reported, unlike the refusals that carry an error
    // code.
    EXPECT_EQ(cap.Count(), 0u);
    EXPECT_FALSE(c->_processName());
    EXPECT_FALSE(c->_processAliasName());
    EXPECT_FALSE(c->_processPID());
    EXPECT_FALSE(c->_xprocessUID());
    EXPECT_FALSE(c->_GetPState());
    EXPECT_FALSE(c->_StartProcess());
    EXPECT_FALSE(c->_TerminateProcess());
    EXPECT_FALSE(c->_DetachFromFW());
    EXPECT_FALSE(c->_ToString());
}

TEST(XProcConnClass, Injection) {
    if (XProcConn::_IsAvailable()) GTEST_SKIP() << "needs a process of its own";
    ASSERT_TRUE(FwPxsTokenMgr::_DepInjection(EDepInjCmd::eInject));
    const auto key = XProcConnKeyTestIssuer::Key();
    vlogapi::ReportCapture cap;
    auto pm = std::make_shared<FakePM>();
    // The refused calls in this test are this one, the injection of a null manager and the
    // re-injection. They account for the three VFE_00955 counted further down; the accepted calls
    // must not add to that number.
    EXPECT_FALSE(XProcConn::_ClsDepInjection(EDepInjCmd::eDeInject, key));  // nothing injected
    EXPECT_FALSE(XProcConn::_ClsDepInjection(EDepInjCmd::eInject, key, nullptr));
    EXPECT_TRUE(XProcConn::_ClsDepInjection(EDepInjCmd::eInject, key, pm));
    EXPECT_TRUE(XProcConn::_IsAvailable());
    EXPECT_FALSE(XProcConn::_ClsDepInjection(EDepInjCmd::eReInject, key, pm));
    EXPECT_TRUE(XProcConn::_ClsDepInjection(EDepInjCmd::eDeInject, key));
    // Availability follows the injection state directly, so it has to drop as soon as the manager
    // is taken out.
    EXPECT_FALSE(XProcConn::_IsAvailable());
    // A later run arms the class again.
    EXPECT_TRUE(XProcConn::_ClsDepInjection(EDepInjCmd::eInject, key, pm));
    EXPECT_TRUE(XProcConn::_IsAvailable());
    EXPECT_TRUE(XProcConn::_ClsDepInjection(EDepInjCmd::eDeInject, key));
    const auto codes = testsupport::Codes(cap);
    EXPECT_EQ(std::count(codes.begin(), codes.end(), EFwErrorCode::VFE_00955), 3);
    // Emptied so that the count after the next Create covers that call alone. With the manager
    // gone again, the refusal must be as silent as before the first injection.
    cap.Clear();
    auto a = std::make_shared<FakeAgent>();
    EXPECT_FALSE(XProcConn::Create(a, Returns5)->isValid());
    EXPECT_EQ(cap.Count(), 0u);
    // A refused construction must not leave a shared-memory block of this process behind.
    EXPECT_TRUE(OwnBlocks().empty());
}

class XProcConnTest : public ConnEnv {};

TEST_F(XProcConnTest, ConstructionRefusals) {
    struct Case {
        const char* name;
        std::function<std::shared_ptr<XProcConn>()> make;
        // Empty means that the row makes no claim about reports, not that none may be made: the
        // loop then checks only validity, the unique ID and leftover blocks.
        std::optional<EFwErrorCode> code;
    };
    const Case cases[] = {
        {"no agent", [] { return XProcConn::Create(nullptr, Returns5); }, std::nullopt},
        {"alias with a blank", [] { return XProcConn::Create(std::make_shared<FakeAgent>(), Returns5, "a b"); },
         EFwErrorCode::UE_00248},
        {"blank process name",
         [] { return XProcConn::Create(std::make_shared<FakeAgent>(), Returns5, std::nullopt, "  "); },
         EFwErrorCode::UE_00246},
        {"no target", [] { return XProcConn::Create(std::make_shared<FakeAgent>(), XProcTargetFn{}); }, std::nullopt},
        {"size out of range",
         [] {
             // One above the maximum, the smallest size that is too large.
             return XProcConn::Create(std::make_shared<FakeAgent>(), Returns5, std::nullopt, std::nullopt,
                                      PxsTokenGuide::kMaxProcessSDataSize + 1);
         },
         EFwErrorCode::UE_00252},
        {"registration refused",
         [] {
             // The refusal is switched on just around this one Create. The manager is shared by
             // the fixture, so it has to accept again before the lambda returns.
             pm->accept = false;
             auto c = XProcConn::Create(std::make_shared<FakeAgent>(), Returns5);
             pm->accept = true;
             return c;
         },
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh capture per row keeps a code reported by one row from satisfying the next.
        vlogapi::ReportCapture cap;
        auto conn = c.make();
        EXPECT_FALSE(conn->isValid());
        EXPECT_FALSE(conn->_xprocessUID());
        if (c.code) {
            EXPECT_TRUE(cap.Has(*c.code));
        }
        // Checked while conn still exists, so the refused construction itself must have released
        // any block, without waiting for the destructor.
        EXPECT_TRUE(OwnBlocks().empty());
    }
}

TEST_F(XProcConnTest, IdentityAndNames) {
    // The trailing underscore of the alias asks for a number to be appended, and the blanks around
    // the process name are trimmed.
    auto a = MakeAgent(Returns5, "worker_", "  named  ");
    auto c = a->Conn();
    ASSERT_TRUE(c->isValid());
    const std::int64_t uid = *c->_xprocessUID();
    EXPECT_GT(uid, TaskIDDefines::_PUID_BASE);
    // The number is the unique ID less the base: with an ID of base + 4 the alias reads
    // "worker_4".
    EXPECT_EQ(c->_processAliasName(), "worker_" + std::to_string(uid - TaskIDDefines::_PUID_BASE));
    EXPECT_EQ(c->_processName(), "named");
    EXPECT_NE(c->_tokenName()->find("_" + std::to_string(uid) + "__"), std::string::npos);
    c->_ConfirmPUID();  // confirmed already: stays
    EXPECT_EQ(c->_xprocessUID(), uid);
    // Before the start there is no process ID, although the connection is valid and already has a
    // state.
    EXPECT_FALSE(c->_processPID());
    EXPECT_EQ(c->_GetPState(), S::ePInitialized);
    EXPECT_TRUE(c->_ToString());

    auto b = MakeAgent(Returns5, "worker");
    // Without a trailing underscore the alias is taken as it is, with no number.
    EXPECT_EQ(b->Conn()->_processAliasName(), "worker");
    auto d = MakeAgent(Returns5);
    const std::int64_t du = *d->Conn()->_xprocessUID();
    // IDs are handed out one by one: if a got base + 4, then b took base + 5 and d gets base + 6.
    EXPECT_EQ(du, uid + 2);
    EXPECT_EQ(d->Conn()->_processAliasName(),
              Txt(EFwTxtID::eMisc_TNPrefix_Process) + std::to_string(du - TaskIDDefines::_PUID_BASE));
    // rfind with position 0 can match only at the start, so this is a prefix test. The rest of the
    // default name is left open.
    EXPECT_EQ(d->Conn()->_processName()->rfind("Process-", 0), 0u);
    // These children are never started, so no end report will release the connections; they are
    // cleaned up by hand.
    for (auto* x : {&a, &b, &d}) (*x)->Conn()->CleanUp();
    EXPECT_FALSE(c->isValid());
}

// One real child per outcome of the child-side target, judged by the connection.
TEST_F(XProcConnTest, OutcomesOfForkedChildren) {
    testsupport::RunWithTimeLimit(kLimit, [] {
        // One row gives the target, how the child is disturbed from outside, and what the agent
        // must hold afterwards. A negative xc stands for death by that signal, so -SIGTERM is
        // expected for a child killed with SIGTERM.
        struct Case {
            const char* name;
            XProcTargetFn fn;
            // Limit on the size of the supplied data; empty leaves the default. The row with a
            // limit of 100 returns 500 characters and so fails with 47 although the target itself
            // succeeded.
            std::optional<std::int64_t> maxSD;
            bool bKillOutside;
            int killSignal;  // -1: the token's name is removed before the start
            S state;
            std::optional<std::int64_t> xc;
            std::optional<EFwErrorCode> code;
            std::optional<std::int64_t> sdCode;  // the supplied data is a child-side exception with this code
        };
        const Case cases[] = {
            {"returns 5", Returns5, std::nullopt, false, 0, S::ePDone, 0, std::nullopt, std::nullopt},
            {"returns a child-side exception",
             [](const Value&, const Value&) -> XProcExitData {
                 // Converted to the base pointer explicitly, because that is the alternative the
                 // result holds and the check below asks for. The exception is made with code
                 // 9728, yet the agent is expected to see 53, both as exit code and as the code of
                 // the supplied exception.
                 return std::shared_ptr<PxsException>(std::make_shared<PxsTSException>("r", 1, std::nullopt, 9728));
             },
             std::nullopt, false, 0, S::ePFailed, 53, EFwErrorCode::UE_00255, 53},
            {"exit request 7", [](const Value&, const Value&) -> XProcExitData { throw XProcExitRequest{7}; },
             std::nullopt, false, 0, S::ePFailed, 54, EFwErrorCode::UE_00255, 54},
            {"raises a child-side exception",
             [](const Value&, const Value&) -> XProcExitData { throw PxsTSException("x", 1, std::nullopt, 9728); },
             std::nullopt, false, 0, S::ePFailed, 52, EFwErrorCode::UE_00255, 52},
            {"raises a value error",
             [](const Value&, const Value&) -> XProcExitData { throw std::invalid_argument("bad"); }, std::nullopt,
             false, 0, S::ePFailed, 55, EFwErrorCode::UE_00255, 55},
            {"raises a non-standard exception", [](const Value&, const Value&) -> XProcExitData { throw 3; },
             std::nullopt, false, 0, S::ePFailed, 55, EFwErrorCode::UE_00255, 55},
            {"supplied data too large", [](const Value&, const Value&) -> XProcExitData { return std::string(500, 'x'); },
             100, false, 0, S::ePFailed, 47, EFwErrorCode::UE_00254, std::nullopt},
            {"ends with 0 without writing", [](const Value&, const Value&) -> XProcExitData { ::_exit(0); },
             std::nullopt, false, 0, S::ePDone, 0, std::nullopt, std::nullopt},
            {"ends with 3 without writing", [](const Value&, const Value&) -> XProcExitData { ::_exit(3); },
             std::nullopt, false, 0, S::ePFailed, 3, EFwErrorCode::UE_00247, std::nullopt},
            {"SIGTERM from outside", [](const Value&, const Value&) -> XProcExitData { Forever(); }, std::nullopt,
             true, SIGTERM, S::ePFailed, -SIGTERM, EFwErrorCode::UE_00247, std::nullopt},
            {"SIGKILL from outside", [](const Value&, const Value&) -> XProcExitData { Forever(); }, std::nullopt,
             true, SIGKILL, S::ePFailed, -SIGKILL, EFwErrorCode::UE_00247, std::nullopt},
            {"token cannot be opened", Returns5, std::nullopt, false, -1, S::ePFailed,
             fwenum::ToInt(E::eOpenRteToken), EFwErrorCode::UE_00247, std::nullopt},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            vlogapi::ReportCapture cap;
            auto a = MakeAgent(c.fn, std::nullopt, std::nullopt, c.maxSD);
            auto conn = a->Conn();
            ASSERT_TRUE(conn->isValid());
            // Only the name goes away here. The child opens its token by that name, so its open
            // fails and the status for that step comes back as the exit code.
            if (c.killSignal < 0) ShmBlock::Unlink(*conn->_tokenName());
            ASSERT_TRUE(conn->_StartProcess());
            // A second start must be refused without disturbing the first child, whose outcome is
            // still judged below.
            EXPECT_FALSE(conn->_StartProcess());  // started already
            EXPECT_TRUE(conn->_processPID());
            if (c.bKillOutside) {
                EXPECT_EQ(conn->_GetPState(), S::ePRunning);
                const auto pid = conn->_processPID();
                // kill() treats 0 and negative IDs as process groups, so a wrong value here could
                // hit the test process itself.
                ASSERT_TRUE(pid && *pid > 0);
                ASSERT_EQ(::kill(static_cast<pid_t>(*pid), c.killSignal), 0);
            }
            // tst, xc and sd are filled by the end report, so they mean nothing before this wait
            // has succeeded.
            ASSERT_TRUE(AwaitEnd(*a));
            EXPECT_EQ(a->reports.load(), 1);
            EXPECT_EQ(a->tst, c.state);
            EXPECT_EQ(a->xc, c.xc);
            if (c.code) {
                EXPECT_TRUE(cap.Has(*c.code));
            } else {
                EXPECT_TRUE(testsupport::Codes(cap).empty());
            }
            if (c.sdCode) {
                // get_if gives null when another alternative is held, which makes a wrong kind of
                // data a failed check instead of a thrown exception.
                const auto* x = std::get_if<std::shared_ptr<PxsException>>(&a->sd);
                ASSERT_TRUE(x && *x);
                EXPECT_STREQ((*x)->className(), "PxsTSException");
                EXPECT_EQ((*x)->code(), *c.sdCode);
            } else if (c.state == S::ePDone && c.xc == 0 && !c.code && std::string(c.name) == "returns 5") {
                // The row that calls _exit(0) also ends as done with 0 but wrote no value. The
                // test on the name keeps it out, as std::get throws when the variant holds
                // something else.
                EXPECT_EQ(std::get<Value>(a->sd), Value(5));
            }
            // The end report lets the connection go: from then on it is invalid and has no state
            // to give.
            EXPECT_FALSE(conn->isValid());
            EXPECT_FALSE(conn->_GetPState());
        }
    });
}

// While alive, children that end are reaped by the system at once.
struct SigchldIgnored {
    // With SIG_IGN the kernel keeps no zombie for an ended child, so a later waitpid() on it fails
    // with ECHILD and the exit status is lost.
    SigchldIgnored() {
        struct sigaction ign{};
        ign.sa_handler = SIG_IGN;
        ::sigemptyset(&ign.sa_mask);
        EXPECT_EQ(::sigaction(SIGCHLD, &ign, &old), 0);
    }
    ~SigchldIgnored() { EXPECT_EQ(::sigaction(SIGCHLD, &old, nullptr), 0); }
    // A copy would restore the saved action a second time, possibly after someone else had set a
    // new one.
    SigchldIgnored(const SigchldIgnored&) = delete;
    SigchldIgnored& operator=(const SigchldIgnored&) = delete;
    // Filled by the constructor with the action in force before and put back by the destructor.
    // The word struct is needed because a function of the same name hides the type.
    struct sigaction old{};
};

// A child whose end other code took (SIGCHLD ignored, or reaped with
// waitpid(-1)) leaves the run time no exit status: only its own token can
// tell a success, and without one it reads failed with an unknown status.
TEST_F(XProcConnTest, EndsTakenElsewhereAreNoSuccess) {
    testsupport::RunWithTimeLimit(kLimit, [] {
        struct Target {
            const char* name;
            XProcTargetFn fn;
            S state;
            std::optional<std::int64_t> xc;
            std::optional<EFwErrorCode> code;
        };
        // The exit code reported when the parent could not learn the real one. It is the same for
        // the rows with 7, abort and 0, since these cannot be told apart without a status.
        constexpr std::int64_t kUnknown = fwenum::ToInt(E::eInvalidExitCodeByHostProc);
        // The _exit(0) row is the telling one: with a readable status the same target counts as
        // done, but here 0 is unknown and no token vouches for it, so it must fail.
        const Target targets[] = {
            {"_exit(7)", [](const Value&, const Value&) -> XProcExitData { ::_exit(7); }, S::ePFailed, kUnknown,
             EFwErrorCode::UE_00247},
            {"abort()", [](const Value&, const Value&) -> XProcExitData { std::abort(); }, S::ePFailed, kUnknown,
             EFwErrorCode::UE_00247},
            {"_exit(0)", [](const Value&, const Value&) -> XProcExitData { ::_exit(0); }, S::ePFailed, kUnknown,
             EFwErrorCode::UE_00247},
            {"returns 5", Returns5, S::ePDone, 0, std::nullopt},
        };
        // Every target runs under both ways of losing the status, eight runs in all.
        for (const bool bIgnored : {true, false}) {
            for (const auto& t : targets) {
                SCOPED_TRACE(std::string(bIgnored ? "SIGCHLD ignored, " : "reaped with waitpid(-1), ") + t.name);
                // Held in an optional so that the old action can be restored as soon as the end is
                // seen. If an ASSERT leaves early, the destructor still does it.
                std::optional<SigchldIgnored> ignored;
                if (bIgnored) ignored.emplace();
                vlogapi::ReportCapture cap;
                auto a = MakeAgent(t.fn);
                ASSERT_TRUE(a->Conn()->_StartProcess());
                if (!bIgnored) {
                    // Nothing polls meanwhile: the end is taken here first.
                    // An earlier row's child that ended once SIGCHLD was no
                    // longer ignored is taken on the way, as such code would.
                    int st = 0;
                    pid_t w;
                    do {
                        // Goes on after an interrupted call or after some other child. It stops at
                        // the wanted child or at a real error such as ECHILD, which returns -1 and
                        // fails the comparison below.
                        w = ::waitpid(-1, &st, 0);
                    } while ((w < 0 && errno == EINTR) || (w > 0 && w != *a->Conn()->_processPID()));
                    EXPECT_EQ(w, a->Conn()->_processPID());
                }
                ASSERT_TRUE(AwaitEnd(*a));
                // Must come after the wait: restored earlier, the child could still end in the
                // normal way and leave a readable status.
                ignored.reset();
                EXPECT_EQ(a->tst, t.state);
                EXPECT_EQ(a->xc, t.xc);
                if (t.code) {
                    EXPECT_TRUE(cap.Has(*t.code));
                } else {
                    EXPECT_TRUE(testsupport::Codes(cap).empty());
                    // In this table only the row that returns 5 has no code, so the value can be
                    // read here without a further test.
                    EXPECT_EQ(std::get<Value>(a->sd), Value(5));
                }
            }
        }
    });
}

// The refusals before any token is opened, each in a real child: its exit status alone.
TEST_F(XProcConnTest, EarlyRefusalsInForkedChildren) {
    testsupport::RunWithTimeLimit(kLimit, [] {
        // One exchange object serves the table. The lambda that needs it keeps it alive through
        // its own shared_ptr and hands the target a bare pointer.
        auto dx = std::make_shared<PxsDataExchange>(PxsSeed::CheckCreateMasterSeed(), "x", 1, true);
        struct Case {
            const char* name;
            std::function<void()> entry;
            int want;
        };
        const Case cases[] = {
            {"no target", [dx] { XProcessTarget(XProcTargetFn{})(dx.get()); }, 42},
            {"no exchange data",
             [] {
                 const XProcessTarget t(Returns5);
                 t(nullptr);
             },
             43},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            // Started without a connection or agent, so nothing interprets the end and the raw
            // exit status can be compared.
            HostProcess hp({.forkEntry = c.entry}, std::nullopt, EProcStartMethod::eFork);
            hp.start();
            while (hp.is_alive()) std::this_thread::sleep_for(2ms);
            EXPECT_EQ(hp.exitcode(), c.want);
        }
    });
}

TEST_F(XProcConnTest, UnexpectedTokenPayload) {
    testsupport::RunWithTimeLimit(kLimit, [] {
        // The child writes a plain integer into its token by hand.
        auto a = MakeAgent([](const Value& args_, const Value&) -> XProcExitData {
            // The token's name arrives as the first start argument, because the target is
            // otherwise not told which block belongs to it.
            auto blk = ShmBlock::Open(args_[0].get<std::string>());
            const auto five = pxsserial::Encode(Value(5));
            // The stored size counts the header as well as the payload. The payload goes in at 16
            // first and the size at 8 after it; if either write fails the child leaves with 9,
            // which does not match the code expected below.
            const std::uint64_t sz = PxsTokenGuide::kHeaderOffset + five.size();
            if (!blk->WriteAt(16, five.data(), five.size()) || !blk->WriteAt(8, &sz, 8)) ::_exit(9);
            ::_exit(0);
        });
        auto conn = a->Conn();
        vlogapi::ReportCapture cap;
        ASSERT_TRUE(conn->_StartProcess(Value::array({*conn->_tokenName()})));
        ASSERT_TRUE(AwaitEnd(*a));
        EXPECT_EQ(a->tst, S::ePFailed);
        // The child ended with 0, but a readable payload of the wrong kind outweighs the good exit
        // status: the end is a failure with its own code.
        EXPECT_EQ(a->xc, fwenum::ToInt(E::eUnexpectedTokenPayload));
        EXPECT_TRUE(cap.Has(EFwErrorCode::UE_00115));
    });
}

TEST_F(XProcConnTest, ChildShrinkingItsTokenFailsAndTheParentLivesOn) {
    testsupport::RunWithTimeLimit(kLimit, [] {
        // The child shrinks its block to nothing and back until the parent
        // has polled it many times; the parent's reads must not fault.
        int stop[2];
        // The child inherits both ends, so closing the parent's write end would never show up as
        // end of file. Therefore a byte is sent to stop it.
        ASSERT_EQ(::pipe(stop), 0);
        const int rd = stop[0];
        auto a = MakeAgent([rd](const Value& args_, const Value&) -> XProcExitData {
            // The block's name is kept without the leading slash that shm_open() expects, so it is
            // added here.
            const int fd = ::shm_open(("/" + args_[0].get<std::string>()).c_str(), O_RDWR, 0);
            struct stat st {};
            if (fd < 0 || ::fstat(fd, &st) != 0) ::_exit(9);
            ::fcntl(rd, F_SETFL, O_NONBLOCK);
            char b;
            // While the pipe is empty the non-blocking read returns -1 and the loop goes on; only
            // the byte ends it.
            while (::read(rd, &b, 1) != 1) {
                // Growing the block again brings back zero bytes, not the old content. The token
                // is therefore damaged for good after the first round, even when its size is
                // right.
                if (::ftruncate(fd, 0) != 0 || ::ftruncate(fd, st.st_size) != 0) ::_exit(9);
            }
            ::_exit(0);
        });
        auto conn = a->Conn();
        vlogapi::ReportCapture cap;
        ASSERT_TRUE(conn->_StartProcess(Value::array({*conn->_tokenName()})));
        // Polls without a pause to meet the block at both sizes. The loop leaves early if the
        // state is no longer running, and the checks after the wait then tell why.
        for (int i = 0; i < 20000 && conn->_GetPState() == S::ePRunning; ++i) {
        }
        ASSERT_EQ(::write(stop[1], "x", 1), 1);
        ::close(stop[0]);
        ::close(stop[1]);
        ASSERT_TRUE(AwaitEnd(*a));
        // The child's own exit status is 0, so the failure comes from the unreadable token alone.
        EXPECT_EQ(a->tst, S::ePFailed);
        EXPECT_EQ(a->xc, fwenum::ToInt(E::eLowLevelTokenError));
        EXPECT_TRUE(cap.Has(EFwErrorCode::UE_00249));
    });
}

TEST_F(XProcConnTest, StartArgumentsReachTheTarget) {
    testsupport::RunWithTimeLimit(kLimit, [] {
        auto a = MakeAgent([](const Value& args_, const Value& kwargs_) -> XProcExitData {
            return Value{{"sum", args_[0].get<int>() + kwargs_["b"].get<int>()}};
        });
        auto conn = a->Conn();
        // Refused arguments must not use up the one start: the next call on the same connection
        // succeeds.
        EXPECT_FALSE(conn->_StartProcess(Value(1), Value::object()));  // not an array
        ASSERT_TRUE(conn->_StartProcess(Value::array({2}), Value{{"b", 3}}));
        ASSERT_TRUE(AwaitEnd(*a));
        EXPECT_EQ(a->tst, S::ePDone);
        // 2 from the positional arguments and 3 from the named ones give 5, which shows that both
        // reached the child.
        EXPECT_EQ(std::get<Value>(a->sd), (Value{{"sum", 5}}));
    });
}

TEST_F(XProcConnTest, TerminateDetachJoin) {
    testsupport::RunWithTimeLimit(kLimit, [] {
        const XProcTargetFn forever = [](const Value&, const Value&) -> XProcExitData { Forever(); };
        {
            auto a = MakeAgent(forever);
            auto conn = a->Conn();
            EXPECT_FALSE(conn->_TerminateProcess());  // not started
            // A join before the start succeeds at once as there is nothing to wait for, whereas a
            // join on a connection already let go, as below, gives false.
            EXPECT_TRUE(conn->_JoinProcess());        // not started: at once
            ASSERT_TRUE(conn->_StartProcess());
            EXPECT_FALSE(conn->_JoinProcess(250));  // three cycles, the child still runs
            vlogapi::ReportCapture cap;
            // Returns only after the child has ended and the agent has been told, so the fields
            // can be checked straight away without AwaitEnd.
            EXPECT_TRUE(conn->_TerminateProcess());
            EXPECT_EQ(a->tst, S::ePTermByCmd);
            EXPECT_EQ(a->xc, -SIGTERM);  // read, not unknown
            EXPECT_EQ(a->reports.load(), 1);
            EXPECT_FALSE(conn->isValid());
            EXPECT_FALSE(conn->_TerminateProcess());
            EXPECT_FALSE(conn->_JoinProcess());
        }
        {
            auto a = MakeAgent(forever);
            auto conn = a->Conn();
            ASSERT_TRUE(conn->_StartProcess());
            const auto pidv = conn->_processPID();
            ASSERT_TRUE(pidv && *pidv > 0);
            const auto pid = static_cast<pid_t>(*pidv);
            // Detaching gives the last state and leaves the child alone. The agent gets no report,
            // since the end is no longer this connection's business.
            EXPECT_EQ(conn->_DetachFromFW(), S::ePRunning);
            EXPECT_EQ(a->reports.load(), 0);
            EXPECT_FALSE(conn->isValid());
            // Signal 0 sends nothing and only tests that the process exists.
            EXPECT_EQ(::kill(pid, 0), 0);  // still running, not reaped
            EXPECT_EQ(HostProcess::_ReapDropped(), 1u);
            // After the detach no connection will end this child, and its target never returns, so
            // the test has to kill it.
            ASSERT_EQ(::kill(pid, SIGKILL), 0);
        }
        {
            // A join without limit ends with the child.
            auto a = MakeAgent([](const Value&, const Value&) -> XProcExitData { return Value(1); });
            ASSERT_TRUE(a->Conn()->_StartProcess());
            // An agent that no longer holds a connection counts as joined.
            EXPECT_TRUE(a->Conn() ? a->Conn()->_JoinProcess() : true);
            EXPECT_EQ(a->tst, S::ePDone);
        }
        {
            // A keyboard interrupt ends a join without limit.
            auto a = MakeAgent(forever);
            auto conn = a->Conn();
            ASSERT_TRUE(conn->_StartProcess());
            vlogapi::ReportCapture cap;
            // Raised before the join, which has to find it pending. The join then gives false
            // because the child still runs, and the child is terminated by hand afterwards.
            kbinterrupt::Raise();
            EXPECT_FALSE(conn->_JoinProcess());
            EXPECT_FALSE(kbinterrupt::Consume());  // consumed by the join
            EXPECT_TRUE(conn->_TerminateProcess());
        }
    });
}

TEST_F(XProcConnTest, LifeCycleNotNormal) {
    testsupport::RunWithTimeLimit(kLimit, [] {
        auto a = MakeAgent([](const Value&, const Value&) -> XProcExitData { Forever(); });
        auto conn = a->Conn();
        ASSERT_TRUE(conn->_StartProcess());
        pm->dg->normal = false;
        // Outside normal mode the state is withheld and the join gives up, but the connection
        // stays usable: once the flag is back the child reads as running, so nothing was torn down
        // meanwhile.
        EXPECT_FALSE(conn->_GetPState());
        EXPECT_FALSE(conn->_JoinProcess(100));
        pm->dg->normal = true;
        EXPECT_EQ(conn->_GetPState(), S::ePRunning);
        EXPECT_TRUE(conn->_TerminateProcess());
    });
}

// The child's end of a pipe the test holds; the child ends when the test closes it.
int gPipeR = -1, gPipeW = -1;

// Leaves normal mode when the join first looks at it inside its wait, and
// then lets the child end.
struct LeavesNormalMode : FakeAgent {
    explicit LeavesNormalMode(std::shared_ptr<FakeDelegate> dg_) : dg(std::move(dg_)) {}
    std::shared_ptr<FakeDelegate> dg;
    // Mutable because the override that counts is const.
    mutable std::atomic<int> looks{0};
    bool _isTerminated() const override {
        // Equality instead of a lower bound makes the switch happen once. Closing the descriptor a
        // second time could hit an unrelated file that has reused its number.
        if (++looks == 2) {
            dg->normal = false;
            ::close(gPipeW);
        }
        return FakeAgent::_isTerminated();
    }
};

// A join without limit still ends with the child once the life cycle has
// left normal mode, where the child's state is no longer refreshed.
TEST_F(XProcConnTest, JoinEndsWithTheChildOutsideNormalMode) {
    testsupport::RunWithTimeLimit(30s, [] {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        gPipeR = fds[0];
        gPipeW = fds[1];
        auto a = std::make_shared<LeavesNormalMode>(pm->dg);
        {
            // The child must close its own copy of the write end first, or its read would never
            // see end of file after the parent has closed the other one.
            auto c = XProcConn::Create(a, [](const Value&, const Value&) -> XProcExitData {
                ::close(gPipeW);
                char ch = 0;
                while (::read(gPipeR, &ch, 1) > 0) {
                }
                return Value(0);
            });
            // Done by hand, under the agent's lock, because the agent is of a special type.
            std::lock_guard lk(a->m);
            a->conn = std::move(c);
        }
        auto conn = a->Conn();
        ASSERT_TRUE(conn->_StartProcess());
        EXPECT_TRUE(conn->_JoinProcess());
        // Proves that the switch took place inside the join; with fewer looks the test would have
        // passed without leaving normal mode.
        EXPECT_GE(a->looks.load(), 2);
        // Normal mode has to return before the wait below, as no state is refreshed without it and
        // the agent would not learn of the end.
        pm->dg->normal = true;
        ::close(gPipeR);
        EXPECT_TRUE(AwaitEnd(*a));
        EXPECT_EQ(a->tst, S::ePDone);
    });
}

TEST_F(XProcConnTest, PollsFromSeveralThreadsReportOnce) {
    testsupport::RunWithTimeLimit(kLimit, [] {
        auto a = MakeAgent([](const Value&, const Value&) -> XProcExitData { return Value(2); });
        auto conn = a->Conn();
        ASSERT_TRUE(conn->_StartProcess());
        std::vector<std::thread> ts;
        for (int i = 0; i < 4; ++i) {
            // Each thread holds its own shared_ptr, so the object outlives the loop even if the
            // agent drops it when one of the threads reports the end.
            ts.emplace_back([conn] {
                for (int k = 0; k < 2000 && conn->isValid(); ++k) {
                    (void)conn->_GetPState();
                    (void)conn->_processName();
                    (void)conn->_ToString();
                }
            });
        }
        for (auto& t : ts) t.join();
        ASSERT_TRUE(AwaitEnd(*a));
        // Several threads may notice the end at the same moment, but just one of them may deliver
        // it.
        EXPECT_EQ(a->reports.load(), 1);
        EXPECT_EQ(a->tst, S::ePDone);
    });
}

// An agent whose end report calls back into its connection on the same
// thread, as foreign code reached from the report may.
struct ReenteringAgent : FakeAgent {
    std::atomic<int> calledBack{0};
    // The calls are made before the base class records the end, so the report is still under way.
    // A non-recursive lock held by the connection across the report would deadlock here.
    void _OnPTerminated(EPState tst_, std::optional<std::int64_t> xc_, const XProcExitData& sd_) override {
        if (auto c = Conn()) {
            EXPECT_TRUE(c->_TerminateProcess());  // already ended: nothing to do
            EXPECT_EQ(c->_GetPState(), tst_);
            EXPECT_EQ(c->_DetachFromFW(), std::nullopt);  // the poll above let it go
            ++calledBack;
        }
        FakeAgent::_OnPTerminated(tst_, xc_, sd_);
    }
};

TEST_F(XProcConnTest, EndReportMayCallBackIntoTheConnection) {
    testsupport::RunWithTimeLimit(kLimit, [] {
        const XProcTargetFn forever = [](const Value&, const Value&) -> XProcExitData { Forever(); };
        for (const bool bByCmd : {false, true}) {
            SCOPED_TRACE(bByCmd ? "terminated" : "ended");
            auto a = std::make_shared<ReenteringAgent>();
            // Both branches are wrapped in XProcTarget because the conditional needs a common type
            // for the std::function and the function pointer.
            auto conn = XProcConn::Create(a, bByCmd ? XProcTarget(forever) : XProcTarget(&Returns5));
            ASSERT_TRUE(conn);
            {
                std::lock_guard lk(a->m);
                a->conn = conn;
            }
            ASSERT_TRUE(conn->_StartProcess());
            vlogapi::ReportCapture cap;
            if (bByCmd) {
                // The report arrives inside this call, so the callbacks have already run when it
                // returns. In the other case it is delivered during AwaitEnd.
                EXPECT_TRUE(conn->_TerminateProcess());
            } else {
                ASSERT_TRUE(AwaitEnd(*a));
            }
            EXPECT_EQ(a->calledBack.load(), 1);
            EXPECT_EQ(a->reports.load(), 1);
            EXPECT_EQ(a->tst, bByCmd ? S::ePTermByCmd : S::ePDone);
            EXPECT_FALSE(conn->isValid());
        }
    });
}

// The child-side sequence run in this process: exit statuses and what the
// token holds afterwards.
TEST_F(XProcConnTest, TargetSequenceAndHelpers) {
    const XProcessTarget ok(Returns5);
    auto tok = FwPxsTokenMgr::CreateToken(77);
    // Builds new exchange data for every run, since a completed run cleans up what it was given.
    // All of them name the same token.
    auto dx = [&] {
        auto d = std::make_shared<PxsDataExchange>(PxsSeed::CheckCreateMasterSeed(), tok->_tokenName(), 10240, true);
        EXPECT_TRUE(d->_SetPStartArgs());
        return d;
    };
    // The statuses follow the order of the steps: a missing target gives 42, missing or invalid
    // exchange data 43, and a token that cannot be opened 46.
    EXPECT_EQ(XProcessTarget(XProcTargetFn{})._RunToExitStatus(dx().get()), 42);
    EXPECT_EQ(ok._RunToExitStatus(nullptr), 43);
    PxsDataExchange invalid(nullptr, "x", 1, true);
    EXPECT_EQ(ok._RunToExitStatus(&invalid), 43);
    PxsDataExchange missing(PxsSeed::CheckCreateMasterSeed(), "trtet_no_such_block", 10240, true);
    EXPECT_EQ(ok._RunToExitStatus(&missing), 46);
    // Had a refusal written to the token, the successful run below would not start from an empty
    // one.
    EXPECT_EQ(tok->_IsReadyToLoad(), E::eDontCare);  // nothing written by the refusals
    {
        auto d = dx();
        EXPECT_EQ(ok._RunToExitStatus(d.get()), 0);
        EXPECT_FALSE(d->isValid());  // cleaned up in the closing step
    }
    // Takes the parent's part: reads what the run wrote. The variant is checked first because
    // std::get throws on any other alternative.
    const auto r = tok->_ReadUnlink();
    ASSERT_TRUE(std::holds_alternative<std::shared_ptr<ChildProcExitData>>(r));
    EXPECT_EQ(std::get<Value>(std::get<std::shared_ptr<ChildProcExitData>>(r)->exitData()), Value(5));

    // A failed write whose record carries no code still ends with the write's error.
    auto small = FwPxsTokenMgr::CreateToken(78);
    auto child = FwPxsTokenMgr::OpenToken(small->_tokenName());
    auto off = PxsTokenGuide::Create(true, true);
    // With no record there is nothing to fail, so the success passed in comes back as 0 and the
    // token stays unwritten for the next call.
    EXPECT_EQ(XProcessTarget::_HelperA(E::eSuccess, child.get(), nullptr, off.get(), 10), 0);  // nothing to write
    ChildProcExitData big;
    big.SetExitData(std::string(100, 'x'));
    // 100 characters against a limit of 10. The result must be the write error although the code
    // passed in was success, or the child would exit with 0 and lose its data unnoticed.
    EXPECT_EQ(XProcessTarget::_HelperA(E::eSuccess, child.get(), &big, off.get(), 10),
              fwenum::ToInt(E::eWriteRteToken));
    small->_CloseUnlink();

    // The guide step: the master guide for its own setting, else a free-standing one.
    const PxsTokenGuide* master = PxsTokenGuide::_mstr();
    // Asked twice: the first returned handle is gone by the second call, so letting go of it must
    // not destroy the master guide.
    EXPECT_EQ(XProcessTarget::_HelperB(true).get(), master);
    EXPECT_EQ(XProcessTarget::_HelperB(true).get(), master);
    // Kept in a variable so that the guide is still alive when its setting is read below.
    const auto other = XProcessTarget::_HelperB(false);
    EXPECT_NE(other.get(), master);
    EXPECT_FALSE(other->_isTrackingProcessXcp());
    EXPECT_EQ(PxsTokenGuide::_mstr(), master);
}

TEST_F(XProcConnTest, StartMethodChangedRefusesNewChildren) {
    testsupport::RunWithTimeLimit(kLimit, [] {
        auto a = MakeAgent(Returns5);
        ASSERT_TRUE(a->Conn()->_StartProcess());
        ASSERT_TRUE(AwaitEnd(*a));
        // Applies to the whole process. Up to the reset only EXPECT checks are used, because a
        // failing ASSERT would return early and leave later tests without fork.
        HostProcess::SetStartMethod(EProcStartMethod::eSpawn);
        vlogapi::ReportCapture cap;
        EXPECT_FALSE(XProcConn::Create(std::make_shared<FakeAgent>(), Returns5)->isValid());
        EXPECT_TRUE(cap.Has(EFwErrorCode::UE_00113));
        HostProcess::SetStartMethod(EProcStartMethod::eFork);
    });
}

}  // namespace
}  // namespace trte
