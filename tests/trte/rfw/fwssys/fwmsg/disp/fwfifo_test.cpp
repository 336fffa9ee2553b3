/*
 * Tests FwFifo, a queue of framework objects with an optional capacity and an option for what
 * happens when a push finds it full or a pop finds it empty. Tables cover the masks, the factories
 * and the refusals; further tests cover order, clean-up of held entries and the sleep and wake-up
 * of PopBlockingQueue. Entries are Probe objects, whose ids show the order and whose counters show
 * clean-ups. The shut-down gate is shared state, so a test that closes it has to open it again.
 * Tests that might hang run under a time limit, far shorter than the hour their consumers may
 * sleep.
 */
#include "trte/rfw/fwssys/fwmsg/disp/fwfifo.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/testsupport.hpp"
#include "trte/rfw/fwssys/assys/fwsubsysshare.hpp"
#include "trte/rfw/fwssys/fwcore/base/gentimeout.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcres.hpp"
#include "trte/rfw/fwssys/fwcore/logging/vlogapi.hpp"
#include "trte/rfw/fwtdb/fwtxtdbengine.hpp"

namespace trte {
namespace {

using namespace std::chrono_literals;
using testsupport::Codes;
using testsupport::RunWithTimeLimit;
using Opt = FwFifo::EQOption;
using St = FwFifo::EQState;
using Entry = FwFifo::Entry;

// A framework object that records its clean-ups.
class Probe : public AbsSlotsObject {
public:
    // The callback runs inside the entry's clean-up; the clean-up tests use it to reach back into
    // the queue and to throw.
    explicit Probe(int id_, std::function<void(Probe&)> onCleanUp_ = {}) : id(id_), onCleanUp(std::move(onCleanUp_)) {}
    const int id;
    std::atomic<int> nCleanUps{0};

protected:
    void _CleanUp() override {
        // Counted before the callback runs, so a clean-up that throws is counted too.
        ++nCleanUps;
        if (onCleanUp) onCleanUp(*this);
    }

private:
    std::function<void(Probe&)> onCleanUp;
};

std::shared_ptr<Probe> P(int id_) { return std::make_shared<Probe>(id_); }

// Gives -1 for a null entry, since dynamic_cast of a null pointer is null. A popped null and a pop
// that got nothing therefore look alike, and a test that stores nulls has to ask the queue's size
// to tell them apart.
int IdOf(const Entry& e_) {
    const auto* p = dynamic_cast<const Probe*>(e_.get());
    return p == nullptr ? -1 : p->id;
}

// A run-state register double that reports a shut-down running.
struct ShutDownRS : HCSLZ {
    bool _HMLZAC() const override { return true; }
};

// Closes the shut-down gate for its lifetime.
struct ClosedGate {
    // Installs a register double that reports a running shut-down. The destructor installs a plain
    // HCSLZ, not the register that was there before, so the guard does not suit a test that has to
    // keep a register of its own.
    ClosedGate() { FwSubsysShare::_HMDivCG(std::make_shared<ShutDownRS>()); }
    ~ClosedGate() { FwSubsysShare::_HMDivCG(std::make_shared<HCSLZ>()); }
};

// The text is looked up at run time, so it has to go through fmt::runtime instead of the
// compile-time check of the format string. The empty argument fills a placeholder if the text has
// one; fmt ignores a surplus argument.
std::string Txt(EFwTxtID id_) { return fmt::format(fmt::runtime(FwTxtDbEngine::GetText(id_)), ""); }

TEST(FwFifoMasks, ValuesAndOperations) {
    EXPECT_EQ(fwenum::ToInt(Opt::eNone), EBitMask::eNone);
    EXPECT_EQ(fwenum::ToInt(Opt::eExceptionOnQueueSize), 1);
    EXPECT_EQ(fwenum::ToInt(Opt::eBlockOnQueueSize), 2);
    EXPECT_EQ(fwenum::ToInt(St::eIdle), EBitMask::eNone);
    EXPECT_EQ(fwenum::ToInt(St::eEmpty), 1);
    EXPECT_EQ(fwenum::ToInt(St::eFull), 2);
    EXPECT_EQ(fwenum::ToInt(St::eDtor), 4);

    EXPECT_FALSE(FwFifo::IsQOptionFlagSet(std::nullopt, Opt::eBlockOnQueueSize));
    EXPECT_TRUE(FwFifo::IsQOptionFlagSet(Opt::eBlockOnQueueSize, Opt::eBlockOnQueueSize));
    EXPECT_FALSE(FwFifo::IsQOptionFlagSet(Opt::eNone, Opt::eExceptionOnQueueSize));
    EXPECT_EQ(FwFifo::AddQOptionFlag(Opt::eNone, Opt::eBlockOnQueueSize), Opt::eBlockOnQueueSize);
    // The two bits together make 3; taking out the exception bit, 1, leaves 2, the blocking bit.
    const Opt both = Opt::eBlockOnQueueSize | Opt::eExceptionOnQueueSize;
    EXPECT_EQ(FwFifo::RemoveQOptionFlag(both, Opt::eExceptionOnQueueSize), Opt::eBlockOnQueueSize);
    EXPECT_EQ(FwFifo::AddQState(St::eEmpty, St::eFull), St::eEmpty | St::eFull);
    EXPECT_EQ(FwFifo::RemoveQState(St::eEmpty | St::eDtor, St::eEmpty), St::eDtor);

    struct Row {
        const char* name;
        std::optional<St> mask;
        bool idle, empty, full, dtor;
    };
    // No mask and the idle mask are different things: eIdle has no bit set, yet IsBlockingState
    // holds for it and not for an empty optional. Once a bit is set, the state no longer counts as
    // idle.
    const Row rows[] = {
        {"none", std::nullopt, false, false, false, false},
        {"idle", St::eIdle, true, false, false, false},
        {"empty", St::eEmpty, false, true, false, false},
        {"full", St::eFull, false, false, true, false},
        {"empty|full", St::eEmpty | St::eFull, false, true, true, false},
        {"dtor", St::eDtor, false, false, false, true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(FwFifo::IsBlockingState(r.mask), r.idle);
        EXPECT_EQ(FwFifo::IsBlockingEmptyState(r.mask), r.empty);
        EXPECT_EQ(FwFifo::IsBlockingFullState(r.mask), r.full);
        EXPECT_EQ(FwFifo::IsBlockingDtorState(r.mask), r.dtor);
    }
    EXPECT_EQ(FwFifo::GetFiniteQueueMinSize(), 2);
    EXPECT_EQ(FwFifo::GetFiniteQueueDefaultSize(), 200);
}

enum class Make { eInstance, eBlocking, eException, eBothBits };

// Three values go through the factories. eBothBits has no factory and leaves the switch for the
// constructor, which matters on failure: a factory gives null, the constructor a cleaned-up
// object.
std::shared_ptr<FwFifo> MakeQueue(Make how_, std::optional<std::int64_t> size_, bool bFIFO_ = true) {
    switch (how_) {
        case Make::eInstance:
            return FwFifo::CreateInstance(size_, bFIFO_);
        case Make::eBlocking:
            return FwFifo::CreateInstanceBlockingOnSize(size_, bFIFO_);
        case Make::eException:
            return FwFifo::CreateInstanceExceptionOnSize(size_, bFIFO_);
        case Make::eBothBits:
            break;
    }
    return std::make_shared<FwFifo>(Opt::eBlockOnQueueSize | Opt::eExceptionOnQueueSize, size_, bFIFO_);
}

TEST(FwFifoCreate, FactoryTable) {
    struct Row {
        const char* name;
        Make how;
        std::optional<std::int64_t> size;
        bool bFIFO;
        std::vector<EFwErrorCode> codes;  // empty: the queue is made
        // Zero stands for an infinite queue, as capacity() itself answers; rows that expect codes
        // do not use it.
        std::int64_t capacity;
        bool blocking, raising;
    };
    // Size 0 means infinite for a plain queue but FE_00455 for one that blocks or throws on its
    // size, while no size at all gives those two the minimum of 2. Size 1 lies below that minimum
    // and gives FE_00454 from all three factories; negative sizes give FE_00111.
    const std::vector<Row> rows = {
        {"plain, no size: infinite", Make::eInstance, std::nullopt, true, {}, 0, false, false},
        {"plain, 0: infinite", Make::eInstance, 0, true, {}, 0, false, false},
        {"plain, 2", Make::eInstance, 2, true, {}, 2, false, false},
        {"plain, default size, not FIFO",
         Make::eInstance,
         FwFifo::GetFiniteQueueDefaultSize(),
         false,
         {},
         200,
         false,
         false},
        {"blocking, no size: minimum", Make::eBlocking, std::nullopt, true, {}, 2, true, false},
        {"exception, no size: minimum", Make::eException, std::nullopt, true, {}, 2, false, true},
        {"exception, 7", Make::eException, 7, true, {}, 7, false, true},
        {"both bits: blocking wins", Make::eBothBits, 10, true, {}, 10, true, false},
        {"plain, 1", Make::eInstance, 1, true, {EFwErrorCode::FE_00454}, 0, false, false},
        {"blocking, 1", Make::eBlocking, 1, true, {EFwErrorCode::FE_00454}, 0, false, false},
        {"exception, 1", Make::eException, 1, true, {EFwErrorCode::FE_00454}, 0, false, false},
        {"blocking, 0", Make::eBlocking, 0, true, {EFwErrorCode::FE_00455}, 0, false, false},
        {"exception, 0", Make::eException, 0, true, {EFwErrorCode::FE_00455}, 0, false, false},
        {"both bits, 0", Make::eBothBits, 0, true, {EFwErrorCode::FE_00455}, 0, false, false},
        {"plain, negative", Make::eInstance, -3, true, {EFwErrorCode::FE_00111}, 0, false, false},
        {"blocking, negative", Make::eBlocking, -1, true, {EFwErrorCode::FE_00111}, 0, false, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        vlogapi::ReportCapture cap;
        auto q = MakeQueue(r.how, r.size, r.bFIFO);
        EXPECT_EQ(Codes(cap), r.codes);
        if (!r.codes.empty()) {
            if (r.how == Make::eBothBits) {
                // The constructor itself leaves a failed, cleaned-up queue.
                ASSERT_NE(q, nullptr);
                EXPECT_TRUE(q->isCleanedUp());
                EXPECT_EQ(q->capacity(), std::nullopt);
            } else {
                EXPECT_EQ(q, nullptr);
            }
            continue;
        }
        ASSERT_NE(q, nullptr);
        EXPECT_EQ(q->capacity(), r.capacity);
        EXPECT_EQ(q->hasInfiniteSize(), r.capacity == 0);
        EXPECT_EQ(q->hasFiniteSize(), r.capacity != 0);
        EXPECT_EQ(q->isBlockingOnQueueSize(), r.blocking);
        EXPECT_EQ(q->isRaisingExceptionOnQueueSize(), r.raising);
        EXPECT_EQ(q->isFIFO(), r.bFIFO);
        EXPECT_TRUE(q->isEmpty());
        EXPECT_FALSE(q->isFull());
        EXPECT_EQ(q->qsize(), 0);
        EXPECT_EQ(q->ToString(), "");
        q->CleanUp();
    }
}

TEST(FwFifoCreate, FailedQueueRefusesEverything) {
    vlogapi::ReportCapture cap;
    // Built with the constructor, because a factory would give null and leave nothing to ask. Size
    // 1 is below the minimum of 2, which makes the construction fail.
    FwFifo q(std::nullopt, 1);
    EXPECT_TRUE(q.isCleanedUp());
    EXPECT_EQ(q.isFIFO(), std::nullopt);
    EXPECT_EQ(q.capacity(), std::nullopt);
    // Finite and infinite are both denied: without a capacity neither is simply the opposite of
    // the other.
    EXPECT_FALSE(q.hasInfiniteSize() || q.hasFiniteSize() || q.isBlockingOnQueueSize() ||
                 q.isRaisingExceptionOnQueueSize() || q.isFull());
    EXPECT_TRUE(q.isEmpty());
    EXPECT_EQ(q.qsize(), 0);
    EXPECT_FALSE(q.Push(P(1)));
    EXPECT_FALSE(q.PushNowait(P(1)));
    EXPECT_EQ(q.Pop(), nullptr);
    EXPECT_EQ(q.PopNowait(), nullptr);
    q.CleanUp();
    // The single report comes from the construction; the refused pushes and pops and the CleanUp
    // add none.
    EXPECT_EQ(Codes(cap), std::vector<EFwErrorCode>{EFwErrorCode::FE_00454});
}

// The three access modes of a push and of a pop.
enum class Mode { eWaiting, eTimed, eNowait };
constexpr Mode kModes[] = {Mode::eWaiting, Mode::eTimed, Mode::eNowait};
const char* ModeName(Mode m_) { return m_ == Mode::eWaiting ? "waiting" : m_ == Mode::eTimed ? "timed" : "nowait"; }

// Runs the same push in the chosen mode, so that a table row can demand one verdict of all modes.
// eNowait breaks out of the switch to the return at the end, so every path returns a value.
bool PushIn(FwFifo& q_, Mode m_, Entry e_) {
    switch (m_) {
        case Mode::eWaiting:
            return q_.Push(std::move(e_));
        case Mode::eTimed:
            return q_.PushWait(std::move(e_), Timeout::CreateTimeoutMS(10000));
        case Mode::eNowait:
            break;
    }
    return q_.PushNowait(std::move(e_));
}

Entry PopIn(FwFifo& q_, Mode m_) {
    switch (m_) {
        case Mode::eWaiting:
            return q_.Pop();
        case Mode::eTimed:
            return q_.PopWait(Timeout::CreateTimeoutMS(10000));
        case Mode::eNowait:
            break;
    }
    return q_.PopNowait();
}

enum class QState { eFull, eEmpty, eDisposed, eGateClosed };

// The verdict is the same in all three modes. The option matters when the queue is full or empty:
// the exception option throws, while the plain and the blocking queue refuse quietly. A disposed
// queue and a shut-down refuse without a throw, whatever the option.
TEST(FwFifoPushPop, OptionByStateTable) {
    struct Row {
        const char* name;
        Make how;
        QState state;
        bool bThrows;  // push (full) or pop (empty) throws
    };
    const Row rows[] = {
        {"none, full", Make::eInstance, QState::eFull, false},
        {"none, empty", Make::eInstance, QState::eEmpty, false},
        {"none, disposed", Make::eInstance, QState::eDisposed, false},
        {"none, shut-down", Make::eInstance, QState::eGateClosed, false},
        {"exception, full", Make::eException, QState::eFull, true},
        {"exception, empty", Make::eException, QState::eEmpty, true},
        {"exception, disposed", Make::eException, QState::eDisposed, false},
        {"exception, shut-down", Make::eException, QState::eGateClosed, false},
        {"blocking, full", Make::eBlocking, QState::eFull, false},
        {"blocking, empty", Make::eBlocking, QState::eEmpty, false},
        {"blocking, disposed", Make::eBlocking, QState::eDisposed, false},
        {"blocking, shut-down", Make::eBlocking, QState::eGateClosed, false},
    };
    RunWithTimeLimit(60s, [&] {
        for (const auto& r : rows) {
            for (const Mode m : kModes) {
                SCOPED_TRACE(fmt::format("{}, {}", r.name, ModeName(m)));
                auto q = MakeQueue(r.how, 2);
                ASSERT_NE(q, nullptr);
                // Two entries fill the queue; empty, disposed and shut-down start from one held entry.
                ASSERT_TRUE(q->PushNowait(P(1)));
                if (r.state == QState::eFull) {
                    ASSERT_TRUE(q->PushNowait(P(2)));
                }
                if (r.state == QState::eEmpty) {
                    ASSERT_EQ(IdOf(q->PopNowait()), 1);
                }
                if (r.state == QState::eDisposed) q->CleanUp();
                // Closed after the set-up pushes, which it would refuse. It is an optional so that
                // the gate can be opened again in the middle of the round.
                std::optional<ClosedGate> gate;
                if (r.state == QState::eGateClosed) gate.emplace();

                // Started after the set-up. None of the refusals, thrown or returned, may leave a
                // report.
                vlogapi::ReportCapture cap;
                if (r.state == QState::eFull || r.state == QState::eEmpty) {
                    const bool bPush = r.state == QState::eFull;
                    const std::int64_t before = q->qsize();
                    if (r.bThrows) {
                        // EXPECT_THROW would check the type alone; catching by hand lets the text
                        // be compared, which differs for push and pop.
                        try {
                            if (bPush)
                                (void)PushIn(*q, m, P(3));
                            else
                                (void)PopIn(*q, m);
                            ADD_FAILURE() << "no exception";
                        } catch (const std::invalid_argument& x) {
                            EXPECT_EQ(std::string(x.what()),
                                      Txt(bPush ? EFwTxtID::eLogMsg_FwFifo_TID_003 : EFwTxtID::eLogMsg_FwFifo_TID_004));
                        }
                    } else if (bPush) {
                        EXPECT_FALSE(PushIn(*q, m, P(3)));
                    } else {
                        EXPECT_EQ(PopIn(*q, m), nullptr);
                    }
                    EXPECT_EQ(q->qsize(), before);
                    // The data mutex was given back: another thread gets through.
                    Entry got;
                    bool bPushed = false;
                    // Has to be another thread, which would hang until the time limit if the
                    // failed call had kept the mutex. Full: it pops 1 from the entries 1 and 2,
                    // and then 4 has room. Empty: 4 goes in first and comes out again.
                    std::thread other([&] {
                        if (bPush) got = q->PopNowait();
                        bPushed = q->PushNowait(P(4));
                        if (!bPush) got = q->PopNowait();
                    });
                    other.join();
                    EXPECT_EQ(IdOf(got), bPush ? 1 : 4);
                    EXPECT_TRUE(bPushed);
                } else {
                    // Refused although an entry is held (or was, before disposal).
                    EXPECT_FALSE(PushIn(*q, m, P(3)));
                    EXPECT_EQ(PopIn(*q, m), nullptr);
                    if (r.state == QState::eGateClosed) {
                        // A closed gate refuses access but keeps what is held, so entry 1 pops
                        // once the gate is open. Disposal drops the entry, hence the size 0 in the
                        // other branch.
                        EXPECT_EQ(q->qsize(), 1);
                        gate.reset();
                        EXPECT_EQ(IdOf(q->PopNowait()), 1);
                    } else {
                        EXPECT_EQ(q->qsize(), 0);
                    }
                }
                EXPECT_EQ(cap.Count(), 0u);
                q->CleanUp();
            }
        }
    });
}

TEST(FwFifoPushPop, OrderInfiniteSizeAndNullEntries) {
    auto q = FwFifo::CreateInstance();
    ASSERT_NE(q, nullptr);
    for (int i = 0; i < 1000; ++i) ASSERT_TRUE(q->Push(P(i)));
    EXPECT_FALSE(q->isFull());
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(IdOf(q->Pop()), i);

    // A null entry is stored and popped like any other.
    ASSERT_TRUE(q->PushNowait(nullptr));
    // The size is what tells a stored null from an empty queue; the value popped cannot.
    EXPECT_EQ(q->qsize(), 1);
    EXPECT_EQ(q->PopNowait(), nullptr);
    EXPECT_TRUE(q->isEmpty());
    q->CleanUp();

    // Without the FIFO flag entries still leave in the order they came.
    auto r = FwFifo::CreateInstance(3, false);
    ASSERT_NE(r, nullptr);
    for (int i : {1, 2, 3}) ASSERT_TRUE(r->PushNowait(P(i)));
    EXPECT_TRUE(r->isFull());
    for (int i : {1, 2, 3}) EXPECT_EQ(IdOf(r->PopNowait()), i);
    r->CleanUp();
}

// Pops between pushes move the front, so the store grows while it wraps
// around: the order stays the order the entries came in.
TEST(FwFifoPushPop, OrderKeptWhileTheStoreGrowsAroundItsEnd) {
    for (const bool bFIFO : {true, false}) {
        SCOPED_TRACE(bFIFO);
        auto q = FwFifo::CreateInstance(std::nullopt, bFIFO);
        ASSERT_NE(q, nullptr);
        int next = 0, expect = 0;
        // The rounds leave 3, 5, 40 and 0 entries behind. The second, for instance, starts with 3,
        // grows to 15 with its 12 pushes and pops 10. Entries are held across the first three
        // rounds, so the front is not back at the start when the next pushes come.
        for (const auto& [push, pop] : {std::pair{10, 7}, {12, 10}, {40, 5}, {100, 140}}) {
            for (int i = 0; i < push; ++i) ASSERT_TRUE(q->PushNowait(P(next++)));
            for (int i = 0; i < pop; ++i) ASSERT_EQ(IdOf(q->PopNowait()), expect++);
            EXPECT_EQ(q->qsize(), next - expect);
        }
        EXPECT_TRUE(q->isEmpty());
        q->CleanUp();
    }
}

TEST(FwFifoPushPop, TimedFormsNeedAFiniteTimeout) {
    auto q = FwFifo::CreateInstance(2);
    ASSERT_NE(q, nullptr);
    ASSERT_TRUE(q->Push(P(1)));
    vlogapi::ReportCapture cap;
    const auto inf = Timeout::CreateInfiniteTimeout();
    // An infinite timeout is refused without a report, while a null one below reports FE_00083 on
    // each call.
    EXPECT_FALSE(q->PushWait(P(2), inf));
    EXPECT_EQ(q->PopWait(inf), nullptr);
    EXPECT_EQ(q->qsize(), 1);
    EXPECT_TRUE(Codes(cap).empty());

    // The cast turns the null into a pointer to Timeout, so that the argument has the type the
    // call is meant for.
    EXPECT_FALSE(q->PushWait(P(2), static_cast<const Timeout*>(nullptr)));
    EXPECT_EQ(q->PopWait(static_cast<const Timeout*>(nullptr)), nullptr);
    EXPECT_EQ(q->qsize(), 1);
    EXPECT_EQ(Codes(cap), (std::vector<EFwErrorCode>{EFwErrorCode::FE_00083, EFwErrorCode::FE_00083}));

    // The refused pushes added nothing, so one of the two places is still free, and entry 1 is
    // still the first to leave.
    EXPECT_TRUE(q->PushWait(P(2), Timeout::CreateTimeoutMS(5000)));
    EXPECT_EQ(IdOf(q->PopWait(Timeout::CreateTimeoutMS(5000))), 1);
    q->CleanUp();
}

TEST(FwFifoPushPop, GateFollowsTheRealRegister) {
    auto q = FwFifo::CreateInstance();
    ASSERT_NE(q, nullptr);
    ASSERT_TRUE(q->Push(P(1)));
    auto reg = HCLZ::Create();
    FwSubsysShare::_HMDivCG(reg);
    // Called without arguments, this leaves the gate open; with bCsdsEnabled_ set, it closes it.
    // Push and pop are then both refused, and the two entries stay in the queue.
    reg->_HMLZBC();
    EXPECT_TRUE(q->Push(P(2)));
    reg->_HMLZBC({.bCsdsEnabled_ = true});
    EXPECT_FALSE(q->Push(P(3)));
    EXPECT_EQ(q->Pop(), nullptr);
    EXPECT_EQ(q->qsize(), 2);
    // The register is shared by all tests; left in place, its closed gate would refuse their
    // pushes.
    FwSubsysShare::_HMDivCG(std::make_shared<HCSLZ>());
    q->CleanUp();
}

TEST(FwFifoPushPop, PopNowaitAllTakesWhatIsHeldInPopOrder) {
    struct Row {
        const char* name;
        Make how;
        bool bFIFO;
        std::vector<int> pushed;  // 0: a null entry
        QState state;             // eEmpty: as pushed
        std::vector<int> taken;
        std::int64_t left;
    };
    // A null entry ends the batch and is itself taken out without being appended: from 1, null, 3
    // the batch gets 1, the null is gone and 3 stays, so one entry is left.
    const Row rows[] = {
        {"fifo", Make::eInstance, true, {1, 2, 3}, QState::eEmpty, {1, 2, 3}, 0},
        {"no fifo flag: still in the order they came", Make::eInstance, false, {1, 2, 3}, QState::eEmpty, {1, 2, 3}, 0},
        {"up to a null entry", Make::eBlocking, true, {1, 0, 3}, QState::eEmpty, {1}, 1},
        {"empty, exception option", Make::eException, true, {}, QState::eEmpty, {}, 0},
        {"shut-down", Make::eBlocking, true, {1, 2}, QState::eGateClosed, {}, 2},
        {"disposed", Make::eBlocking, true, {1, 2}, QState::eDisposed, {}, 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        std::shared_ptr<FwFifo> q = r.how == Make::eInstance    ? FwFifo::CreateInstance(10, r.bFIFO)
                                    : r.how == Make::eBlocking  ? FwFifo::CreateInstanceBlockingOnSize(10, r.bFIFO)
                                                                : FwFifo::CreateInstanceExceptionOnSize(10, r.bFIFO);
        ASSERT_NE(q, nullptr);
        for (int id : r.pushed) ASSERT_TRUE(q->PushNowait(id == 0 ? nullptr : P(id)));
        if (r.state == QState::eDisposed) q->CleanUp();
        // Appended behind what the batch holds.
        std::vector<Entry> out{P(99)};
        std::size_t n = 0;
        {
            std::optional<ClosedGate> gate;
            if (r.state == QState::eGateClosed) gate.emplace();
            n = q->PopNowaitAll(out);
        }
        std::vector<int> ids;
        for (std::size_t i = 1; i < out.size(); ++i) ids.push_back(IdOf(out[i]));
        EXPECT_EQ(IdOf(out.front()), 99);
        // The count covers what this call appended and not the whole vector: in the first row it
        // is 3 while out holds 4.
        EXPECT_EQ(n, r.taken.size());
        EXPECT_EQ(ids, r.taken);
        EXPECT_EQ(q->qsize(), r.left);
        q->CleanUp();
    }
}

TEST(FwFifoCleanUp, LeftoverEntriesCleanedOnceOutsideTheLock) {
    RunWithTimeLimit(20s, [] {
        auto q = FwFifo::CreateInstance(10);
        ASSERT_NE(q, nullptr);
        std::vector<int> order;
        std::vector<bool> pushAccepted;
        std::vector<std::int64_t> sizes;
        // Each clean-up reaches the queue again: under the data mutex this would hang.
        auto onCleanUp = [&](Probe& p_) {
            order.push_back(p_.id);
            // When an entry's clean-up runs, the queue already refuses pushes and reports size 0,
            // so an entry that reaches back finds it disposed and cannot add work to the clean-up.
            pushAccepted.push_back(q->PushNowait(P(99)));
            sizes.push_back(q->qsize());
        };
        std::vector<std::shared_ptr<Probe>> probes;
        for (int i : {1, 2, 3}) {
            probes.push_back(std::make_shared<Probe>(i, onCleanUp));
            ASSERT_TRUE(q->PushNowait(probes.back()));
        }
        // A null among the leftovers, which the clean-up has to pass over.
        ASSERT_TRUE(q->PushNowait(nullptr));

        q->CleanUp();
        // Clean-up goes from the newest entry to the oldest, the reverse of the pop order.
        // ThrowingEntryStillReleasesTheQueue depends on this order too.
        EXPECT_EQ(order, (std::vector<int>{3, 2, 1}));
        EXPECT_EQ(pushAccepted, (std::vector<bool>{false, false, false}));
        EXPECT_EQ(sizes, (std::vector<std::int64_t>{0, 0, 0}));
        for (const auto& p : probes) EXPECT_EQ(p->nCleanUps.load(), 1);

        // A repeated clean-up must not reach the entries a second time.
        q->CleanUp();
        for (const auto& p : probes) EXPECT_EQ(p->nCleanUps.load(), 1);
        EXPECT_FALSE(q->Push(P(5)));
        EXPECT_EQ(q->Pop(), nullptr);
        EXPECT_EQ(q->qsize(), 0);
        EXPECT_TRUE(q->isEmpty());
        EXPECT_FALSE(q->isFull());
        EXPECT_EQ(q->isFIFO(), std::nullopt);
        EXPECT_EQ(q->capacity(), std::nullopt);
    });
}

TEST(FwFifoCleanUp, ThrowingEntryStillReleasesTheQueue) {
    auto q = FwFifo::CreateInstance();
    ASSERT_NE(q, nullptr);
    auto first = P(1);
    ASSERT_TRUE(q->PushNowait(first));
    ASSERT_TRUE(q->PushNowait(std::make_shared<Probe>(2, [](Probe&) { throw std::runtime_error("entry"); })));
    // Entry 2 is the newest and is cleaned up first. Its exception passes through CleanUp to the
    // caller before entry 1 gets its turn, yet the queue ends up disposed, as the checks below
    // show.
    EXPECT_THROW(q->CleanUp(), std::runtime_error);
    EXPECT_EQ(first->nCleanUps.load(), 0);  // not reached: dropped
    EXPECT_FALSE(q->PushNowait(P(3)));
    EXPECT_EQ(q->capacity(), std::nullopt);
    EXPECT_EQ(q->qsize(), 0);
}

// The push of the entry itself takes it out of the caller's handle only when
// the queue adds it: a refused entry (full, disposed) stays the caller's.
TEST(FwFifoPushPop, OwnEntryPushLeavesARefusedEntryWithTheCaller) {
    auto q = FwFifo::CreateInstance(2);
    ASSERT_NE(q, nullptr);
    const Entry first = P(1), second = P(2);
    Entry e = first;
    ASSERT_TRUE(q->PushNowaitOwn(e));
    EXPECT_EQ(e, nullptr);
    ASSERT_TRUE(q->PushNowait(P(3)));
    e = second;
    // Entries 1 and 3 fill the capacity of 2. The handle still has to hold second afterwards, so
    // that a caller can push it again.
    EXPECT_FALSE(q->PushNowaitOwn(e));  // full
    EXPECT_EQ(e, second);
    EXPECT_EQ(q->PopNowait(), first);
    // The pop before this made room, so the next refusal comes from the disposal and not from a
    // full queue.
    q->CleanUp();
    EXPECT_FALSE(q->PushNowaitOwn(e));  // disposed
    EXPECT_EQ(e, second);
}

TEST(FwFifoPushPop, NonWaitingPushIsRefusedOnlyWhenFull) {
    // Pops on other threads keep the queue's lock busy: a push with room is
    // still taken.
    RunWithTimeLimit(60s, [] {
        // The capacity is far above the 20000 pushes made below, so the queue cannot fill up, and
        // a refusal could come only from the contention.
        auto q = FwFifo::CreateInstance(1000000);
        ASSERT_NE(q, nullptr);
        std::atomic<bool> bStop{false};
        std::vector<std::thread> poppers;
        for (int t = 0; t < 3; ++t)
            poppers.emplace_back([&] {
                while (!bStop.load()) (void)q->PopNowait();
            });
        int refused = 0;
        for (int i = 0; i < 20000; ++i) refused += !q->PushNowait(P(i));
        bStop.store(true);
        for (auto& t : poppers) t.join();
        EXPECT_EQ(refused, 0);
        q->CleanUp();
    });
}

TEST(FwFifoCleanUp, ConcurrentUseLosesNothing) {
    // Every accepted entry is popped or cleaned up with the queue, exactly once.
    RunWithTimeLimit(60s, [] {
        auto q = FwFifo::CreateInstance(50);
        ASSERT_NE(q, nullptr);
        std::mutex m;
        std::vector<std::shared_ptr<Probe>> accepted;
        std::atomic<int> popped{0};
        std::atomic<bool> bStop{false};
        std::vector<std::thread> ts;
        for (int t = 0; t < 3; ++t) {
            ts.emplace_back([&, t] {
                for (int i = 0; !bStop.load(); ++i) {
                    auto p = P(t * 1000000 + i);
                    // Pushes a copy of the pointer; p stays with the thread, so accepted can keep
                    // the probe for counting after the queue has let go of it.
                    if (q->PushNowait(p)) {
                        std::lock_guard lk(m);
                        accepted.push_back(p);
                    }
                    // One pop attempt for every two pushes, so the queue of 50 tends to fill up
                    // and the clean-up finds leftovers.
                    if (i % 2 == 0 && q->PopNowait() != nullptr) ++popped;
                    if (i > 2000 && q->isCleanedUp()) break;
                }
            });
        }
        // Let the threads run until some entries went through, then dispose meanwhile.
        while (popped.load() < 200) std::this_thread::yield();
        // Runs while the threads still push and pop: a push that races with it has to be either
        // refused or cleaned up with the rest.
        q->CleanUp();
        bStop.store(true);
        for (auto& t : ts) t.join();
        int cleaned = 0;
        // A popped probe is not cleaned up, a leftover is cleaned up once. With 500 accepted and
        // 420 popped, say, 80 have to be cleaned. The bound of 1 per probe keeps a double clean-up
        // from hiding a lost entry in the sum.
        for (const auto& p : accepted) {
            EXPECT_LE(p->nCleanUps.load(), 1);
            cleaned += p->nCleanUps.load();
        }
        EXPECT_EQ(cleaned + popped.load(), static_cast<int>(accepted.size()));
    });
}

TEST(FwFifoPopBlocking, RefusedOnANonBlockingQueue) {
    RunWithTimeLimit(20s, [] {
        auto q = FwFifo::CreateInstance(5);
        ASSERT_NE(q, nullptr);
        ASSERT_TRUE(q->PushNowait(P(1)));
        vlogapi::ReportCapture cap;
        // An hour's sleep would overrun the time limit: none is slept.
        EXPECT_EQ(q->PopBlockingQueue(3600000), nullptr);
        EXPECT_EQ(Codes(cap), std::vector<EFwErrorCode>{EFwErrorCode::VFE_00529});
        EXPECT_EQ(q->qsize(), 1);
        q->CleanUp();
    });
}

// A consumer sleeps up to an hour in each of at most two calls; push_ either
// comes before its attempt (the first call answers it) or ends its sleep (the
// next call does). The consumer's last answer (-2 for none).
int LastAnswerOfASleeperAround(FwFifo& q_, const std::function<void()>& push_) {
    // Tells that the thread runs, not that it sleeps. push_ may therefore come before or after the
    // first attempt, and both orders have to lead to the same last answer.
    std::atomic<bool> bStarted{false};
    std::vector<int> answers;
    std::thread consumer([&] {
        bStarted.store(true);
        for (int k = 0; k < 2; ++k) {
            const int id = IdOf(q_.PopBlockingQueue(3600000));
            answers.push_back(id);
            // A call whose sleep was ended by a push answers with nothing, which reads as -1 here,
            // and leaves the entry to the second call. An entry ends the loop at once.
            if (id != -1) break;
        }
    });
    while (!bStarted.load()) std::this_thread::yield();
    push_();
    // Once the thread is joined, answers can be read without a lock.
    consumer.join();
    return answers.empty() ? -2 : answers.back();
}

TEST(FwFifoPopBlocking, HeldEntryAtOnceAndAPushEndsTheSleep) {
    RunWithTimeLimit(20s, [] {
        auto q = FwFifo::CreateInstanceBlockingOnSize(4);
        ASSERT_NE(q, nullptr);
        ASSERT_TRUE(q->PushNowait(P(1)));
        EXPECT_EQ(IdOf(q->PopBlockingQueue(3600000)), 1);
        EXPECT_EQ(LastAnswerOfASleeperAround(*q, [&] { EXPECT_TRUE(q->Push(P(2))); }), 2);
        q->CleanUp();
    });
}

// Only the wake given when the outer WakeLater ends (or a push before the
// consumer's attempt) lets the consumer answer within the limit.
TEST(FwFifoPopBlocking, APushUnderWakeLaterEndsTheSleepWhenTheOuterOneEnds) {
    RunWithTimeLimit(20s, [] {
        auto q = FwFifo::CreateInstanceBlockingOnSize(4);
        ASSERT_NE(q, nullptr);
        EXPECT_EQ(LastAnswerOfASleeperAround(*q,
                                             [&] {
                                                 // Local objects are destroyed in reverse order, so
                                                 // inner ends first, and the wake is put off until
                                                 // outer ends with the lambda. The entry itself is in
                                                 // the queue from the push on, which is why an
                                                 // attempt made in time can take it without a wake.
                                                 FwFifo::WakeLater outer;
                                                 FwFifo::WakeLater inner;
                                                 EXPECT_TRUE(q->PushNowait(P(2)));
                                             }),
                  2);
        q->CleanUp();
    });
}

// Waits until n_ calls of PopBlockingQueue sleep on q_ (the time limit ends it
// otherwise).
void AwaitSleepers(const FwFifo& q_, std::int64_t n_) {
    while (q_._sleepers() != n_) std::this_thread::yield();
}

// Several consumers sleep an hour at a time; each entry is pushed only once
// all of them sleep. A push that wakes none, or a count of sleepers that goes
// wrong over the rounds, leaves the rounds unfinished within the limit.
TEST(FwFifoPopBlocking, EveryPushWakesTheSleepersOverManyRounds) {
    RunWithTimeLimit(60s, [] {
        constexpr int kConsumers = 2;
        constexpr int kRounds = 300;
        auto q = FwFifo::CreateInstanceBlockingOnSize(4);
        ASSERT_NE(q, nullptr);
        std::atomic<int> taken{0};
        std::vector<std::thread> ts;
        for (int c = 0; c < kConsumers; ++c) {
            ts.emplace_back([&] {
                while (taken.load() < kRounds) {
                    const int id = IdOf(q->PopBlockingQueue(3600000));
                    // Id 0 is kept for the end marker, which is why the rounds below count from 1.
                    if (id == 0) break;  // the end marker
                    if (id != -1) ++taken;
                }
            });
        }
        for (int i = 1; i <= kRounds; ++i) {
            // Waits until both consumers sleep again. Otherwise an awake one could take the entry
            // by its own attempt, and the round would say nothing about the wake.
            AwaitSleepers(*q, kConsumers);
            ASSERT_TRUE(q->PushNowait(P(i)));
            while (taken.load() < i) std::this_thread::yield();
        }
        // One marker for each consumer. The one that takes entry 300 can leave through the loop
        // condition, but the other may be asleep and needs a push to wake it. Markers that nobody
        // takes go with the clean-up.
        for (int c = 0; c < kConsumers; ++c) ASSERT_TRUE(q->PushNowait(P(0)));
        for (auto& t : ts) t.join();
        EXPECT_EQ(taken.load(), kRounds);
        q->CleanUp();
    });
}

// One WakeLater reaching several queues wakes each of them when it ends.
TEST(FwFifoPopBlocking, AWakeLaterWakesEveryQueueItPushedTo) {
    RunWithTimeLimit(20s, [] {
        constexpr int kQueues = 3;
        std::vector<std::shared_ptr<FwFifo>> qs;
        for (int k = 0; k < kQueues; ++k) qs.push_back(FwFifo::CreateInstanceBlockingOnSize(4));
        // Each thread writes an element of its own, so no lock is needed; -1 means no entry so
        // far.
        std::vector<int> got(kQueues, -1);
        std::vector<std::thread> ts;
        for (int k = 0; k < kQueues; ++k) {
            ASSERT_NE(qs[k], nullptr);
            ts.emplace_back([&, k] {
                // The first call sleeps until the wake; the second takes the entry.
                for (int n = 0; n < 2 && got[k] == -1; ++n) got[k] = IdOf(qs[k]->PopBlockingQueue(3600000));
            });
        }
        // With all consumers asleep before the pushes, no early attempt can take an entry, so the
        // answers depend on the wakes.
        for (const auto& q : qs) AwaitSleepers(*q, 1);
        {
            // The wake comes at the closing brace, after the pushes to all three queues. If it
            // left one queue out, the join below would wait for a consumer that sleeps on.
            FwFifo::WakeLater wakes;
            for (int k = 0; k < kQueues; ++k) ASSERT_TRUE(qs[k]->PushNowait(P(k + 1)));
        }
        for (auto& t : ts) t.join();
        EXPECT_EQ(got, (std::vector<int>{1, 2, 3}));
        for (const auto& q : qs) q->CleanUp();
    });
}

// A queue no one pushes to keeps no processor busy: after each awake wait
// that no push ended, twice as many waits as before begin asleep.
TEST(FwFifoPopBlocking, AwakeWaitsThinOutWhileNoPushComes) {
    RunWithTimeLimit(20s, [] {
        auto q = FwFifo::CreateInstanceBlockingOnSize(4);
        ASSERT_NE(q, nullptr);
        std::vector<std::uint64_t> awake;
        // Each call finds the queue empty and waits once. The distance between awake waits doubles
        // from 2 to 4 to 8: waits 1, 3, 7 and 15, so the counter reads 2 from the third call on
        // and 4 from the fifteenth.
        for (int i = 0; i < 16; ++i) {
            EXPECT_EQ(q->PopBlockingQueue(1), nullptr);
            awake.push_back(q->_awakeWaits());
        }
        // Awake: the 1st, 3rd, 7th and 15th wait.
        EXPECT_EQ(awake, (std::vector<std::uint64_t>{1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3, 4, 4}));
        // From six misses in a row on, every 64th: the 31st, 63rd, 127th and 191st.
        for (int i = 16; i < 200; ++i) EXPECT_EQ(q->PopBlockingQueue(1), nullptr);
        // Four from the first sixteen waits and four more from waits 31, 63, 127 and 191. If the
        // distance went on doubling beyond 64, the awake wait after 127 would be 255 and the count
        // would stop at 7.
        EXPECT_EQ(q->_awakeWaits(), 8u);
        q->CleanUp();
    });
}

TEST(FwFifoPopBlocking, NoneWhileRefusedAfterTheSleep) {
    RunWithTimeLimit(20s, [] {
        auto q = FwFifo::CreateInstanceBlockingOnSize(4);
        ASSERT_NE(q, nullptr);
        ASSERT_TRUE(q->PushNowait(P(1)));
        {
            ClosedGate gate;
            // The held entry is refused because of the closed gate, so the call sleeps out its
            // millisecond and gives null. The entry stays and comes out on the next call, with the
            // gate open again.
            EXPECT_EQ(q->PopBlockingQueue(1), nullptr);
        }
        EXPECT_EQ(IdOf(q->PopBlockingQueue(1)), 1);
        EXPECT_EQ(q->PopBlockingQueue(1), nullptr);
        q->CleanUp();
        // On a disposed queue the call gives null as well, so a consumer cannot tell disposal from
        // a wait that ran out by the answer alone.
        EXPECT_EQ(q->PopBlockingQueue(1), nullptr);
    });
}

TEST(FwFifoPopBlocking, ProducersToOneConsumerKeepEachOrder) {
    RunWithTimeLimit(60s, [] {
        constexpr int kProducers = 4;
        constexpr int kPerProducer = 2000;
        auto q = FwFifo::CreateInstanceBlockingOnSize(FwFifo::GetFiniteQueueDefaultSize());
        ASSERT_NE(q, nullptr);
        std::vector<std::thread> ts;
        for (int t = 0; t < kProducers; ++t) {
            ts.emplace_back([&, t] {
                for (int i = 0; i < kPerProducer;) {
                    // The counter moves on an accepted push alone. A push refused by the full
                    // queue is repeated with the same id, so no number is skipped in a producer's
                    // sequence.
                    if (q->PushNowait(P(t * kPerProducer + i)))
                        ++i;
                    else
                        std::this_thread::yield();
                }
            });
        }
        std::vector<int> next(kProducers, 0);
        // Counts entries and not calls, because a call can come back without one after its sleep.
        for (int n = 0; n < kProducers * kPerProducer;) {
            const int id = IdOf(q->PopBlockingQueue(1000));
            if (id == -1) continue;
            // Undoes t * kPerProducer + i: id 4001 is entry 1 of producer 2. The check demands an
            // unbroken order within one producer; entries of different producers may mix in any
            // way.
            const int t = id / kPerProducer;
            ASSERT_EQ(id % kPerProducer, next[t]);
            ++next[t];
            ++n;
        }
        for (auto& t : ts) t.join();
        EXPECT_TRUE(q->isEmpty());
        q->CleanUp();
    });
}

}  // namespace
}  // namespace trte
