/*
 * Drives the process-wide log agent through its phases and checks where records end up. Before
 * activation records go to the console. After activation they collect in a backlog until a
 * deactivation hands them to a service, prints them or drops them. Captured file descriptors show
 * the console side and a recording service double shows the other. Because _GetInstance shares one
 * agent until _CleanUp, tests and loop rounds finish by cleaning up, so that the next call yields
 * a fresh one.
 */
#include "trte/rfw/fwssys/fwcore/logrd/logrdagt.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include <fmt/format.h>

#include "support/fdcapture.hpp"
#include "support/rtecfgtestsupport.hpp"
#include "support/testsupport.hpp"
#include "trte/rfw/fwssys/assys/fwsubsysshare.hpp"
#include "trte/rfw/fwssys/fwcore/logging/vlogapi.hpp"

namespace trte {
namespace {

using namespace std::chrono_literals;

using testsupport::TestRteConfig;

// Keeps what reaches it, as text, at the moment it arrives.
struct ServiceDouble : ILogRDService {
    std::mutex m;
    std::vector<std::string> backlog;
    // Stays empty until a backlog arrives, which tells "never flushed" apart from "flushed with
    // false".
    std::optional<bool> bHL;
    int nBacklogCalls = 0;
    std::vector<std::string> added;
    std::shared_ptr<LogRDAgt> reenter;  // logs once more from inside _AddLR

    // Stores the rendered text rather than the record, because the agent cleans a record up after
    // delivery and _recToStr would then throw.
    void _AddLR(const LogRec& r_) override {
        {
            std::lock_guard lk(m);
            added.push_back(*r_._recToStr());
        }
        // Runs after the lock is released: the nested _PutLR can come back into _AddLR on this
        // thread, and locking the non-recursive mutex twice would hang. Exchanging the pointer for
        // null first limits the nesting to one record.
        if (auto a = std::exchange(reenter, nullptr)) a->_PutLR("nested");
    }
    void _FlushBacklog(const LogRecList& b_, bool bHLEnabled_) override {
        std::lock_guard lk(m);
        ++nBacklogCalls;
        bHL = bHLEnabled_;
        for (const auto& r : b_) backlog.push_back(*r->_recToStr());
    }
};

std::shared_ptr<LogRec> Rec(const std::string& t_, ELRType type_ = ELRType::LR_INF,
                            EColorCode c_ = EColorCode::NONE) {
    return std::make_shared<LogRec>(t_, c_, type_);
}

// A live record has a type, even a plain text one (LR_FREE), so an empty type marks a record that
// has been cleaned up.
bool IsCleanedUp(const LogRec& r_) { return !r_._recType().has_value(); }

class LogRDAgtTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The lambda holds the same object as cfg_, so a test that changes cfg_->bValid midway
        // changes what the agent sees from then on.
        fwsubsysshare::SetRteConfigSource([c = cfg_] { return c; });
    }
    // Ends whatever agent is current, so no phase, backlog or service carries over into the next
    // test.
    void TearDown() override {
        if (auto a = LogRDAgt::_GetInstance()) a->_CleanUp();
        fwsubsysshare::SetRteConfigSource({});
    }
    std::shared_ptr<TestRteConfig> cfg_ = std::make_shared<TestRteConfig>();
};

// Puts a and e before the deactivation and b after it, so every row shows both what happens to the
// backlog and which route later records take.
TEST_F(LogRDAgtTest, PhasesByWhereRecordsGo) {
    enum class End { kNone, kService, kConsole, kSilent };
    struct Case {
        const char* name;
        bool bActivate;
        End end;
        std::optional<bool> bHL;
        std::string out;  // standard output
        std::string err;  // standard error
        std::vector<std::string> backlog;
        std::vector<std::string> added;
    };
    // In the silent row the deactivation gets false and no service: of the backlog only the error
    // e is written, to standard error, while a and the later b vanish. In the console rows e goes
    // to standard output along with the others.
    const Case cases[] = {
        {"console", false, End::kNone, std::nullopt, "a\ne\nb\n", "", {}, {}},
        {"collecting", true, End::kNone, std::nullopt, "", "", {}, {}},
        {"serviced", true, End::kService, false, "", "", {"a", "e"}, {"b"}},
        {"console after deactivation", true, End::kConsole, false, "a\ne\nb\n", "", {}, {}},
        // Standard output is no terminal here: no colour codes.
        {"highlighted console after deactivation", true, End::kConsole, true, "a\ne\nb\n", "", {}, {}},
        {"silent", true, End::kSilent, std::nullopt, "", "e\n", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto agt = LogRDAgt::_GetInstance();
        ASSERT_TRUE(agt->_isValid());
        auto svc = std::make_shared<ServiceDouble>();
        auto a = Rec("a");
        // The only error record, and coloured, so one record exercises both the error route and
        // the missing colour codes.
        auto e = Rec("e", ELRType::LR_ERR, EColorCode::RED);
        auto b = Rec("b");
        std::string out;
        std::string err;
        {
            // Both captures live only in this block, so a failing expectation below does not print
            // into them.
            testsupport::FdCapture capOut(STDOUT_FILENO);
            testsupport::FdCapture capErr(STDERR_FILENO);
            if (c.bActivate) agt->_AActivate();
            agt->_PutLR(a);
            agt->_PutLR(e);
            switch (c.end) {
                case End::kNone:
                    break;
                case End::kService:
                    agt->_ADeactivate(true, c.bHL, svc);
                    break;
                case End::kConsole:
                    agt->_ADeactivate(true, c.bHL, nullptr);
                    break;
                case End::kSilent:
                    agt->_ADeactivate(false, c.bHL, nullptr);
                    break;
            }
            agt->_PutLR(b);
            out = capOut.Text();
            err = capErr.Text();
        }
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(err, c.err);
        EXPECT_EQ(svc->backlog, c.backlog);
        EXPECT_EQ(svc->added, c.added);
        // Other rows never flush to the double, so its bHL stays empty even where the row passes a
        // value to _ADeactivate.
        if (c.end == End::kService) {
            EXPECT_EQ(svc->bHL, c.bHL);
        }
        // Whatever was delivered or dropped has been cleaned up; a pending
        // backlog still holds its records.
        const bool bPending = c.bActivate && c.end == End::kNone;
        EXPECT_EQ(IsCleanedUp(*a), !bPending);
        EXPECT_EQ(IsCleanedUp(*e), !bPending);
        EXPECT_EQ(IsCleanedUp(*b), !bPending);
        // Needed in each round: without it the next row would get this agent back, in the phase
        // this row left it.
        agt->_CleanUp();
        EXPECT_FALSE(agt->_isValid());
        // Cleaning up the agent also cleans up records still waiting in its backlog.
        if (bPending) {
            EXPECT_TRUE(IsCleanedUp(*a));
        }
    }
}

// Five calls give five lines: a missing text and a null record each come out as an empty line
// instead of being skipped or failing.
TEST_F(LogRDAgtTest, TextsAndColoursOnAFreshAgent) {
    auto agt = LogRDAgt::_GetInstance();
    std::string out;
    {
        testsupport::FdCapture cap;
        agt->_PutLR("plain");
        agt->_PutLR(std::nullopt);
        agt->_PutLR("end", EColorCode::END);
        agt->_PutLR("blue", EColorCode::BLUE, ELRType::LR_KPI);
        agt->_PutLR(std::shared_ptr<LogRec>());
        out = cap.Text();
    }
    EXPECT_EQ(out, "plain\n\nend\nblue\n\n");  // no terminal: no colour codes
}

TEST_F(LogRDAgtTest, ActivationAndDeactivationActOnce) {
    auto agt = LogRDAgt::_GetInstance();
    auto svc = std::make_shared<ServiceDouble>();
    auto other = std::make_shared<ServiceDouble>();
    testsupport::FdCapture cap;
    agt->_ADeactivate(true, true, other);  // nothing pending: no effect
    agt->_AActivate();
    agt->_PutLR("1");
    agt->_AActivate();  // keeps the backlog
    agt->_PutLR("2");
    agt->_ADeactivate(true, true, svc);
    // The first deactivation wins: svc stays the target, so other receives neither a backlog nor
    // the record "3".
    agt->_ADeactivate(true, false, other);
    agt->_AActivate();  // a service is set: no effect
    agt->_PutLR("3");
    EXPECT_EQ(svc->backlog, (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(svc->nBacklogCalls, 1);
    EXPECT_EQ(svc->added, std::vector<std::string>{"3"});
    EXPECT_EQ(other->nBacklogCalls, 0);
    EXPECT_TRUE(other->added.empty());
    EXPECT_EQ(cap.Text(), "");

    // An empty backlog is handed over too.
    agt->_CleanUp();
    auto agt2 = LogRDAgt::_GetInstance();
    // agt is still held here, so its address cannot be reused and the inequality does prove a
    // second object.
    ASSERT_NE(agt2, agt);
    agt2->_AActivate();
    // With a service given, false does not silence anything: the flush still happens. The missing
    // highlight value reaches the service as true.
    agt2->_ADeactivate(false, std::nullopt, other);
    EXPECT_EQ(other->nBacklogCalls, 1);
    EXPECT_EQ(other->bHL, true);
}

// Collecting ends without any _ADeactivate call: the first record put after the configuration
// turns invalid settles the backlog. Its error goes to standard error, its info record is dropped,
// and unlike the silent phase, later records are printed.
TEST_F(LogRDAgtTest, InvalidConfigurationEndsCollecting) {
    auto agt = LogRDAgt::_GetInstance();
    auto e = Rec("early error", ELRType::LR_ERR);
    auto i = Rec("early info");
    std::string out;
    std::string err;
    {
        testsupport::FdCapture capOut(STDOUT_FILENO);
        testsupport::FdCapture capErr(STDERR_FILENO);
        agt->_AActivate();
        agt->_PutLR(e);
        agt->_PutLR(i);
        cfg_->bValid = false;
        agt->_PutLR("after");
        agt->_PutLR("again");
        out = capOut.Text();
        err = capErr.Text();
    }
    EXPECT_EQ(out, "after\nagain\n");
    EXPECT_EQ(err, "early error\n");
    EXPECT_TRUE(IsCleanedUp(*e));
    EXPECT_TRUE(IsCleanedUp(*i));
}

TEST_F(LogRDAgtTest, CleanUpEndsTheAgent) {
    auto agt = LogRDAgt::_GetInstance();
    EXPECT_EQ(LogRDAgt::_GetInstance(), agt);
    auto kept = Rec("kept");
    agt->_AActivate();
    agt->_PutLR(kept);
    agt->_CleanUp();
    EXPECT_TRUE(IsCleanedUp(*kept));
    EXPECT_FALSE(agt->_isValid());
    // On a cleaned-up agent _PutLR throws, whereas _TryPutLR reports the refusal by returning
    // false.
    EXPECT_THROW(agt->_PutLR("late"), std::logic_error);
    EXPECT_FALSE(agt->_TryPutLR(Rec("late")));
    // Activation, deactivation and a second clean-up must all be tolerated on an ended agent; an
    // exception here would fail the test.
    agt->_AActivate();
    agt->_ADeactivate(true);
    agt->_CleanUp();

    auto fresh = LogRDAgt::_GetInstance();
    ASSERT_NE(fresh, agt);
    testsupport::FdCapture cap;
    fresh->_PutLR("console again");
    EXPECT_EQ(cap.Text(), "console again\n");
}

TEST_F(LogRDAgtTest, VanillaLinesGoThroughTheAgent) {
    auto agt = LogRDAgt::_GetInstance();
    auto svc = std::make_shared<ServiceDouble>();
    agt->_AActivate();
    vlogapi::PutLR("from vanilla", EColorCode::YELLOW, ELRType::LR_WNG);
    agt->_ADeactivate(true, false, svc);
    vlogapi::PutLR("later");
    EXPECT_EQ(svc->backlog, std::vector<std::string>{"from vanilla"});
    EXPECT_EQ(svc->added, std::vector<std::string>{"later"});

    // A cleaned-up agent: vanilla falls back to its own output.
    agt->_CleanUp();
    testsupport::FdCapture cap;
    EXPECT_NO_THROW(vlogapi::PutLR("fallback"));
    EXPECT_EQ(cap.Text(), "fallback\n");
}

TEST_F(LogRDAgtTest, ConcurrentCallersAndAHandOver) {
    // The time limit turns a deadlock between callers, hand-over and nested logging into a failure
    // instead of a hanging run.
    testsupport::RunWithTimeLimit(30s, [] {
        auto agt = LogRDAgt::_GetInstance();
        auto svc = std::make_shared<ServiceDouble>();
        constexpr int kThreads = 4;
        constexpr int kEach = 500;
        agt->_AActivate();
        std::atomic<int> started{0};
        std::vector<std::thread> ts;
        for (int t = 0; t < kThreads; ++t) {
            ts.emplace_back([&, t] {
                // The main thread waits for this count, so the hand-over starts only once all
                // writers are running and can fall in the middle of their records.
                ++started;
                for (int i = 0; i < kEach; ++i) agt->_PutLR(fmt::format("{}:{}", t, i));
            });
        }
        while (started.load() < kThreads) std::this_thread::yield();
        // Set before the agent knows svc, so no writer can be inside _AddLR while the pointer is
        // assigned.
        svc->reenter = agt;  // the first record after the hand-over logs once more
        agt->_ADeactivate(true, false, svc);
        for (auto& th : ts) th.join();

        // Each record once, the backlog first, each thread's records in order.
        std::vector<std::string> all = svc->backlog;
        // Appending the direct records to the backlog lets the order check below run across the
        // hand-over.
        all.insert(all.end(), svc->added.begin(), svc->added.end());
        // Holds the index expected next from each thread.
        std::vector<int> next(kThreads, 0);
        int nested = 0;
        for (const auto& s : all) {
            if (s == "nested") {
                ++nested;
                continue;
            }
            const auto colon = s.find(':');
            const int t = std::stoi(s.substr(0, colon));
            EXPECT_EQ(std::stoi(s.substr(colon + 1)), next[t]) << s;
            // For "2:37" next[2] must be 37 and becomes 38. Taking the value from the record, not
            // adding one to the old count, makes a single gap report once instead of failing every
            // later record.
            next[t] = std::stoi(s.substr(colon + 1)) + 1;
        }
        // The last index is 499, so a complete thread ends at 500.
        for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], kEach);
        EXPECT_EQ(static_cast<int>(all.size()), kThreads * kEach + nested);
        // Zero is valid too: if all 2000 records were in the backlog before the hand-over, _AddLR
        // never ran and nothing was nested.
        EXPECT_LE(nested, 1);
    });
}

}  // namespace
}  // namespace trte
