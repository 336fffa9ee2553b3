/*
 * Exercises XMessageImpl from construction through payload exchange, serialising, local dumps and
 * queueing to clean-up. A message is built either from a finished header or together with its
 * header by CreateWithHeader, and the second kind can also serve as its own queue entry. Cleaning
 * a message up takes its header and the wrapped framework header with it, after which queries
 * answer null or empty, so tests read what they want to compare beforehand. Payloads follow other
 * rules, so tests keep their own pointers to them. Races and blocking between threads are checked
 * as well as plain results.
 */
#include "trte/rfw/fwssys/fwmsg/apiimpl/xmessageimpl.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/holdpoint.hpp"
#include "support/msgtestsupport.hpp"
#include "support/testsupport.hpp"
#include "trte/rfw/fwssys/fwcore/base/fwinvocable.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/fws/absrunnable.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/fws/svcdisp.hpp"
#include "trte/rfw/fwssys/fwmsg/msg/msgpayload.hpp"

namespace trte {
namespace {

using testsupport::ExpectSnapshotAsQueries;
using testsupport::MsgEnvGuard;
using X = tavrinrte::api::EXmsgPredefinedID;
using PayloadPtr = IFwMesg::PayloadPtr;

// A payload of the application with its own container.
struct AppPayload : tavrinrte::api::IXPayload {
    // The value sits behind a shared pointer so that a test can keep a share of the container and
    // look into it after the message is cleaned up.
    AppPayload(Value v_, bool bMarshal_) : d(std::make_shared<Value>(std::move(v_))), bMarshal(bMarshal_) {}
    bool isValidPayload() const override { return d != nullptr; }
    std::optional<bool> isMarshalingRequired() const override { return bMarshal; }
    std::int64_t numParameters() const override { return d ? static_cast<std::int64_t>(d->size()) : 0; }
    // Leaves d null, which turns isValidPayload() false and numParameters() to 0. Tests call this
    // to get a payload that a message must refuse.
    std::shared_ptr<Value> DetachContainer() override { return std::exchange(d, nullptr); }
    std::shared_ptr<Value> d;
    bool bMarshal;
};

// The same, handing its parameters out as the run time's API payload does.
struct AppPayloadWithParams : AppPayload {
    using AppPayload::AppPayload;
    // This override is the whole difference from AppPayload, and it decides whether a message can
    // be serialised: SerialisedForm expects success with it and a report without it.
    std::shared_ptr<Value> payloadContainer() const override { return d; }
};

// The receiver comes before the sender in this call: 1006 receives and 1005 sends, as the text in
// AttachSequenceAndText confirms. Each call makes a new header because a message's clean-up also
// invalidates the header it was given.
std::shared_ptr<XMsgHeaderImpl> Header() { return XMsgHeaderImpl::Create(X::DontCare, 7, 1006, 1005); }

TEST(XMessageImplTest, ConstructionRefusesAndLeavesArgumentsToTheCaller) {
    MsgEnvGuard env;
    const auto good = Header();
    const auto cleaned = Header();
    cleaned->CleanUp();
    const auto fwHdr = FwMesgHeader::Create(EMessageType::eTIntraProcess, EMessageChannel::eChInterTask,
                                            EMessageCluster::eCDontCare, 7, 1005, 1006);
    auto detached = std::make_shared<MsgPayload>();
    (void)detached->DetachContainer();
    const struct {
        const char* name;
        std::shared_ptr<IFwMesgHeader> h;
        PayloadPtr p;
        bool bValid;
    } rows[] = {
        {"no payload", good, nullptr, true},
        {"framework payload", good, std::make_shared<MsgPayload>(), true},
        {"application payload", good, std::make_shared<AppPayload>(Value::object(), true), true},
        {"null header", nullptr, nullptr, false},
        {"cleaned-up header", cleaned, nullptr, false},
        {"framework header", fwHdr, nullptr, false},
        {"payload without container", good, detached, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        vlogapi::ReportCapture cap;
        const auto m = XMessageImpl::Create(-5, r.h, r.p);
        // Refusals here are silent. The caller learns of them from the null result alone.
        EXPECT_EQ(cap.Count(), 0u);
        EXPECT_EQ(m != nullptr, r.bValid);
        EXPECT_TRUE(good->isValid());  // never cleaned up by a refusal
        // The messages in this loop are dropped without CleanUp() on purpose. The valid rows share
        // the header good, and cleaning up one message would invalidate it for the rows that
        // follow.
        if (!m) continue;
        EXPECT_TRUE(m->isTavMsg());
        EXPECT_FALSE(m->isFwMsg());
        EXPECT_EQ(m->uniqueID(), -5);
        EXPECT_EQ(m->header(), good);
        EXPECT_EQ(m->payload(), r.p);
        EXPECT_EQ(m->Clone(), nullptr);
    }
    // A missing number is no ground for refusal; the message is made and just reports none.
    const auto noNumber = XMessageImpl::Create(std::nullopt, Header());
    EXPECT_FALSE(noNumber->uniqueID().has_value());
    noNumber->CleanUp();
    for (const auto& x : {good, cleaned}) x->CleanUp();
    fwHdr->CleanUp();
}

TEST(XMessageImplTest, AttachSequenceAndText) {
    MsgEnvGuard env;
    const auto m = XMessageImpl::Create(8, Header());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->ToString(),
              "XMessage(unique ID 8, cluster DontCare, label 7, sender 1005, receiver 1006, internal False, "
              "0 parameters)");
    const PayloadPtr p = std::make_shared<AppPayload>(Value{{"a", 1}}, true);
    const PayloadPtr q = std::make_shared<MsgPayload>();
    // AttachPayload returns the payload that was attached before the call, so the first attach
    // gives null and the next one gives p back to the caller.
    EXPECT_EQ(m->AttachPayload(p), nullptr);
    EXPECT_NE(m->ToString().find(", 1 parameters)"), std::string::npos);
    EXPECT_EQ(m->AttachPayload(q), p);
    const PayloadPtr invalid = std::make_shared<AppPayload>(Value::object(), true);
    (void)invalid->DetachContainer();
    // The result alone does not tell a refusal from a replacement. Here q comes back because the
    // invalid payload was refused and q is still attached; with nullptr below, q comes back
    // because it was detached. Only payload() shows which of the two happened.
    EXPECT_EQ(m->AttachPayload(invalid), q);
    EXPECT_EQ(m->payload(), q);
    EXPECT_EQ(m->AttachPayload(nullptr), q);
    EXPECT_EQ(m->AttachPayload(nullptr), nullptr);
    m->CleanUp();
    // A cleaned-up message takes no payload, and null comes back just as for a first attach.
    EXPECT_EQ(m->AttachPayload(p), nullptr);
    EXPECT_EQ(m->payload(), nullptr);
    EXPECT_EQ(m->ToString(), "");
    // q was detached before the message's clean-up, so it is left to the test.
    std::dynamic_pointer_cast<MsgPayload>(q)->CleanUp();
}

TEST(XMessageImplTest, CleanUpEmptiesMarshaledApplicationPayloads) {
    MsgEnvGuard env;
    const struct {
        const char* name;
        std::function<PayloadPtr()> make;
        std::size_t left;  // entries left in the container
    } rows[] = {
        {"marshaled",
         [] {
             return std::make_shared<AppPayload>(Value{{"a", 1}, {"b", 2}}, true);
         },
         0},
        {"not marshaled",
         [] {
             return std::make_shared<AppPayload>(Value{{"a", 1}, {"b", 2}}, false);
         },
         2},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const auto h = Header();
        const auto p = r.make();
        // Taken before the clean-up, since the message gives no payload afterwards. The container
        // is watched through this share.
        const auto container = std::static_pointer_cast<AppPayload>(p)->d;
        const auto m = XMessageImpl::Create(9, h, p);
        ASSERT_NE(m, nullptr);
        m->CleanUp();
        // With marshaling the message empties the container itself, so the count goes from 2 to 0
        // even for others who hold it. Without marshaling the application's two entries must
        // survive.
        EXPECT_EQ(container->size(), r.left);
        EXPECT_FALSE(m->isValid());
        EXPECT_EQ(m->header(), nullptr);
        EXPECT_EQ(m->payload(), nullptr);
        EXPECT_FALSE(m->uniqueID().has_value());
        EXPECT_FALSE(h->isValid());
        // A second clean-up must do no harm.
        m->CleanUp();
    }
}

TEST(XMessageImplTest, SerialisedForm) {
    MsgEnvGuard env;
    const auto m = XMessageImpl::Create(
        12, Header(), std::make_shared<MsgPayload>(std::make_shared<Value>(Value{{"n", 1}, {"t", "x"}})));
    ASSERT_NE(m, nullptr);
    const auto dump = SerDes::SerializeObject(*m, true);
    ASSERT_TRUE(dump.has_value());
    env.bTaskMngr = false;  // no rule runs on restore
    const auto v = SerDes::DeserializeData(*dump, true);
    ASSERT_TRUE(v.has_value());
    const auto back = XMessageImpl::_FromValue(*v);
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(back->isTavMsg());
    EXPECT_EQ(back->uniqueID(), 12);
    // The restored header has to be a separate object with equal values, since cleaning up either
    // message invalidates the header it holds.
    EXPECT_NE(back->header(), m->header());
    const auto bh = std::dynamic_pointer_cast<XMsgHeaderImpl>(back->header());
    ASSERT_NE(bh, nullptr);
    EXPECT_TRUE(*bh == *std::dynamic_pointer_cast<XMsgHeaderImpl>(m->header()));
    // The cluster was given as a predefined ID and must come back as that kind, not as a plain
    // number of the same value.
    EXPECT_EQ(back->header()->clusterID()->kind(), EMsgIDKind::eXPredefined);
    const auto bp = std::dynamic_pointer_cast<MsgPayload>(back->payload());
    ASSERT_NE(bp, nullptr);
    EXPECT_EQ(bp->GetParameter("t"), Value("x"));

    // An application's payload travels by its parameters, in the framework
    // payload's form; a payload that cannot hand its parameters has no
    // serialised form.
    env.bTaskMngr = true;
    // The flag is on while messages are built and off while they are restored, which proves that
    // restoring does not depend on it.
    const auto app = XMessageImpl::Create(14, Header(), std::make_shared<AppPayloadWithParams>(Value{{"k", 3}}, true));
    ASSERT_NE(app, nullptr);
    const auto appDump = SerDes::SerializeObject(*app, true);
    ASSERT_TRUE(appDump.has_value());
    env.bTaskMngr = false;
    const auto appBack = XMessageImpl::_FromValue(*SerDes::DeserializeData(*appDump, true));
    ASSERT_NE(appBack, nullptr);
    // The application's class does not survive the trip: its parameters come back in a MsgPayload,
    // so a receiver must not cast to the sender's payload type.
    const auto ap = std::dynamic_pointer_cast<MsgPayload>(appBack->payload());
    ASSERT_NE(ap, nullptr);
    EXPECT_EQ(ap->GetParameter("k"), Value(3));
    EXPECT_EQ(ap->isMarshalingRequired(), true);
    env.bTaskMngr = true;
    const auto foreign = XMessageImpl::Create(13, Header(), std::make_shared<AppPayload>(Value::object(), true));
    ASSERT_NE(foreign, nullptr);
    {
        vlogapi::ReportCapture cap;
        EXPECT_FALSE(SerDes::SerializeObject(*foreign, true).has_value());
        // The refusal to serialise is reported, and exactly once, unlike the silent refusals of
        // Create.
        EXPECT_EQ(testsupport::Codes(cap), std::vector<EFwErrorCode>{EFwErrorCode::UE_00111});
    }

    // The valid form is produced once and each row damages its own copy, so the faults do not add
    // up. Every row must end in null: a restore either yields a whole message or nothing, even if
    // the fault sits deep inside the header, as with the sender's ID kind.
    const Value good = m->_ToValue();
    const struct {
        const char* name;
        void (*damage)(Value&);
    } rows[] = {
        {"foreign class", [](Value& v_) { v_["class"] = "FwMesg"; }},
        {"cleaned up", [](Value& v_) { v_["cu"] = true; }},
        {"no header", [](Value& v_) { v_.erase("h"); }},
        {"framework header in place of the API header", [](Value& v_) { v_["h"] = Value(v_["h"]["h"]); }},
        {"text as number", [](Value& v_) { v_["u"] = "12"; }},
        {"damaged header ID", [](Value& v_) { v_["h"]["h"]["s"]["k"] = "eText"; }},
        {"damaged payload", [](Value& v_) { v_["p"]["bS"] = 1; }},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        Value bad = good;
        r.damage(bad);
        EXPECT_EQ(XMessageImpl::_FromValue(bad), nullptr);
    }
    for (const auto& x : {m, back, foreign, app, appBack}) x->CleanUp();
    bp->CleanUp();
    ap->CleanUp();
}


// Readers on other threads see the message, its header and the wrapped
// framework header whole or cleaned up, never freed or mixed parts.
TEST(XMessageImplTest, QueriesRaceTheCleanUp) {
    MsgEnvGuard env;
    const auto h = Header();
    // Both headers are fetched before the race, so the readers go on querying them directly even
    // when the message has stopped handing them out.
    const auto fw = h->fwHeader();
    const auto m = XMessageImpl::Create(-5, h);
    ASSERT_NE(m, nullptr);
    ASSERT_NE(fw, nullptr);
    std::atomic<int> wrong{0};
    testsupport::RaceReadersWithCleanUp(
        m,
        [&] {
            if (const auto mh = m->header()) {
                const auto snap = mh->_Snapshot();
                // The snapshot is compared as a pair, to catch a sender and a receiver from
                // different moments. An empty snapshot is a valid answer, because the clean-up may
                // already have happened.
                if (snap && (snap->s != MsgID(1005) || snap->r != MsgID(1006))) ++wrong;
                (void)mh->ToString();
            }
            (void)m->_Copy();
            (void)h->labelID();
            (void)h->isInternalMsg();
            (void)fw->senderID();
        },
        [&] {
            // The message cleaned up: it hands out no header any more.
            if (m->header() != nullptr || m->_Copy() != nullptr) ++wrong;
        });
    EXPECT_EQ(wrong.load(), 0);
    // The clean-up took the headers with it.
    EXPECT_FALSE(h->isValid());
    EXPECT_EQ(h->fwHeader(), nullptr);
    EXPECT_FALSE(h->senderID().has_value());
    EXPECT_FALSE(h->_Snapshot().has_value());
    EXPECT_FALSE(fw->isValid());
    EXPECT_FALSE(fw->receiverID().has_value());
}

// The payload read held at its hold point, the payload it holds.
std::atomic<testsupport::HoldPoint*> gReadHold{nullptr};
// The hook runs for payload reads of other messages too, and this pointer picks the one to hold.
// It owns nothing; the message named held keeps the payload alive meanwhile.
std::atomic<const tavrinrte::api::IPayload*> gHeldPayload{nullptr};

// Reads of other payloads fall straight through. The hold is bounded, so a test that stops early
// does not leave the reader blocked for good.
void HoldPayloadRead(const tavrinrte::api::IPayload* p_) {
    auto* const h = gReadHold.load();
    if (h != nullptr && p_ == gHeldPayload.load()) (void)h->Hold(std::chrono::seconds(20));
}

// A read of one message's payload, held while it holds the payload, keeps no
// read of another live message's payload waiting: not one of many messages
// made beside it (which a lock shared by several messages would not pass).
TEST(XMessageImplTest, PayloadReadsOfTwoMessagesDoNotWaitForEachOther) {
    MsgEnvGuard env;
    auto make = [] {
        auto p = std::make_shared<AppPayloadWithParams>(Value{{"k", 1}}, true);
        return XMessageImpl::Create(1, Header(), p);
    };
    const auto held = make();
    ASSERT_NE(held, nullptr);
    std::vector<std::shared_ptr<XMessageImpl>> others;
    // The large number makes a shared lock show up. If messages drew their locks from a pool of
    // 64, for instance, about eight of these 512 would fall on the held message's lock and their
    // reads would stall.
    for (int i = 0; i < 512; ++i) {
        others.push_back(make());
        ASSERT_NE(others.back(), nullptr);
    }
    testsupport::HoldPoint hold;
    // Both pointers are set before the hook is installed, so the hook finds its target from its
    // first call on.
    gHeldPayload = held->payload().get();
    gReadHold = &hold;
    XMessageImpl::_SetPayloadReadHookForTests(&HoldPayloadRead);
    // Undoes the setup in reverse, with the hook removed first. As a local declared after hold, it
    // is destroyed before it, so gReadHold does not outlive the object it points to, also when an
    // assertion ends the test early.
    struct Unhook {
        ~Unhook() {
            XMessageImpl::_SetPayloadReadHookForTests(nullptr);
            gReadHold = nullptr;
            gHeldPayload = nullptr;
        }
    } unhook;
    testsupport::RunWithTimeLimit(std::chrono::seconds(60), [&] {
        std::thread reader([&] { (void)held->payload(); });
        // The other reads may start only once the first is known to be held. Otherwise they could
        // finish before there was anything to wait for, and the test would pass without proving
        // its point.
        ASSERT_TRUE(hold.WaitHeld());
        std::promise<int> read;
        auto done = read.get_future();
        std::thread others_reader([&] {
            int n = 0;
            for (const auto& m : others) n += m->payload() != nullptr ? 1 : 0;
            read.set_value(n);
        });
        // Bounded only for the failure: the reads wait for nothing.
        const bool bDone = done.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        EXPECT_TRUE(bDone) << "a payload read waited for another message's";
        // The release comes before the joins and regardless of bDone. If the other reads did wait
        // for the held one, this lets them finish, so the failure is recorded and both threads
        // still end.
        hold.Release();
        reader.join();
        others_reader.join();
        EXPECT_EQ(done.get(), static_cast<int>(others.size()));
    });
}

// The dump for a receiver in this process is a message of its own: its own
// header objects and payload with the original's values, and it outlives a
// clean-up of the original or of another dump.
TEST(XMessageImplTest, LocalDumpIsAMessageOfItsOwn) {
    MsgEnvGuard env;
    const auto m = XMessageImpl::Create(21, Header(), std::make_shared<MsgPayload>(std::make_shared<Value>(Value{{"n", 1}})));
    ASSERT_NE(m, nullptr);
    const auto d1 = std::dynamic_pointer_cast<XMessageImpl>(m->_LocalDump());
    const auto d2 = std::dynamic_pointer_cast<XMessageImpl>(m->_LocalDump());
    ASSERT_TRUE(d1 && d2);
    const auto mh = std::dynamic_pointer_cast<XMsgHeaderImpl>(m->header());
    const auto h1 = std::dynamic_pointer_cast<XMsgHeaderImpl>(d1->header());
    ASSERT_TRUE(mh && h1);
    // Sharing either header object would let the clean-up of m invalidate the dump, so identity is
    // checked here and equality of values just below.
    EXPECT_NE(h1, mh);
    EXPECT_NE(h1->fwHeader(), mh->fwHeader());
    EXPECT_TRUE(*h1 == *mh);
    EXPECT_NE(d1->payload(), m->payload());
    const auto ids = [](const XMsgHeaderImpl& h_) {
        return std::vector{h_.clusterID(), h_.labelID(), h_.senderID(), h_.receiverID()};
    };
    // The IDs are copied out now because mh answers with empty ones once m is cleaned up.
    const auto want = ids(*mh);

    m->CleanUp();
    EXPECT_FALSE(mh->isValid());
    // By now the source and the sibling dump are both cleaned up, so whatever d1 still answers
    // must come from parts of its own.
    d2->CleanUp();
    EXPECT_FALSE(d2->isValid());
    EXPECT_TRUE(d1->isTavMsg());
    EXPECT_TRUE(h1->fwHeader() && h1->fwHeader()->isValid());
    EXPECT_EQ(d1->uniqueID(), 21);
    EXPECT_EQ(ids(*h1), want);
    const auto p1 = std::dynamic_pointer_cast<MsgPayload>(d1->payload());
    ASSERT_NE(p1, nullptr);
    EXPECT_EQ(p1->GetParameter("n"), Value(1));
    d1->CleanUp();
    p1->CleanUp();
}

// Numbers drawn by CreateWithHeader in these tests; the test thread only.
std::int64_t gDrawn = 0;
// The increment comes first, so with gDrawn reset to 0 the first number is 101, the value
// CreateWithHeaderAsHeaderThenMessage expects.
std::int64_t DrawNumber() { return 100 + ++gDrawn; }

std::shared_ptr<XMessageImpl> WithHeader(PayloadPtr p_ = nullptr) {
    return XMessageImpl::CreateWithHeader(X::DontCare, 7, 1006, 1005, false, nullptr, &DrawNumber, std::move(p_));
}

// A message built with its header refuses and reports as the header's own
// construction does, and draws a number only for a valid header.
TEST(XMessageImplTest, CreateWithHeaderAsHeaderThenMessage) {
    MsgEnvGuard env;
    auto detached = std::make_shared<MsgPayload>();
    (void)detached->DetachContainer();
    const struct {
        const char* name;
        MsgID c, l, r;
        std::optional<MsgID> s;
        bool bInternal;
        PayloadPtr p;
        bool bValid;
        // Kept apart from bValid because of the last row: its header is valid, so a number is
        // drawn, and only then is the payload refused. That number is used up without a message.
        bool bDrawn;
    } rows[] = {
        {"no payload", X::DontCare, 7, 1006, 1005, false, nullptr, true, true},
        {"framework payload", 5, X::DontCare, 1006, 1005, false, std::make_shared<MsgPayload>(), true, true},
        {"internal", X::DontCare, 7, 1005, 1005, true, nullptr, true, true},
        {"broadcast", 5, 7, X::Broadcast, 1005, false, nullptr, true, true},
        {"no sender", 5, 7, 1006, std::nullopt, false, nullptr, false, false},
        {"framework label", 5, EMessageLabel::eLDontCare, 1006, 1005, false, nullptr, false, false},
        {"receiver above Broadcast", 5, 7, X::MainTask, 1005, false, nullptr, false, false},
        {"unknown receiver", 5, 7, 1099, 1005, false, nullptr, false, false},
        {"payload without container", X::DontCare, 7, 1006, 1005, false, detached, false, true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        vlogapi::ReportCapture hcap;
        // A header built on its own from the same arguments supplies the expected values and
        // report codes, so the table needs no codes and the two ways of building cannot drift
        // apart unnoticed.
        const auto want = XMsgHeaderImpl::Create(r.c, r.l, r.r, r.s, r.bInternal);
        const auto wantCodes = testsupport::Codes(hcap);
        vlogapi::ReportCapture cap;
        // Reset for each row, so the count below is 0 or 1 and a valid message gets 101.
        gDrawn = 0;
        const auto m = XMessageImpl::CreateWithHeader(r.c, r.l, r.r, r.s, r.bInternal, nullptr, &DrawNumber, r.p);
        EXPECT_EQ(testsupport::Codes(cap), wantCodes);
        EXPECT_EQ(gDrawn, r.bDrawn ? 1 : 0);
        EXPECT_EQ(m != nullptr, r.bValid);
        if (r.p) {
            EXPECT_FALSE(std::static_pointer_cast<MsgPayload>(r.p)->isCleanedUp());  // still the caller's
        }
        if (m) {
            ASSERT_NE(want, nullptr);
            EXPECT_TRUE(m->isTavMsg());
            EXPECT_EQ(m->uniqueID(), 101);
            EXPECT_EQ(m->payload(), r.p);
            const auto h = std::dynamic_pointer_cast<XMsgHeaderImpl>(m->header());
            ASSERT_NE(h, nullptr);
            EXPECT_EQ(m->header(), h);  // the same header at every call
            EXPECT_TRUE(*h == *want);
            ExpectSnapshotAsQueries(*h);
            m->CleanUp();
            EXPECT_FALSE(h->isValid());
            EXPECT_EQ(m->header(), nullptr);
            EXPECT_EQ(h->fwHeader(), nullptr);
        }
        // This header belongs to no message, so no message's clean-up reaches it. It exists in the
        // last row too, where the message was refused.
        if (want) want->CleanUp();
        if (r.p) std::static_pointer_cast<MsgPayload>(r.p)->CleanUp();
    }
}

// A header held by a message of its own, and that header's framework header,
// outlive the message's release, with or without its clean-up, also for a
// dump or a restored message whose source is gone.
TEST(XMessageImplTest, HeldHeaderOutlivesItsMessage) {
    MsgEnvGuard env;
    const struct {
        const char* name;
        std::function<std::shared_ptr<XMessageImpl>()> make;
    } rows[] = {
        {"built with its header", [] { return WithHeader(std::make_shared<MsgPayload>()); }},
        {"local dump of a released message",
         [] {
             // The source and its payload are cleaned up before the dump is returned, so anything
             // the dump still shared with them would fail the checks below.
             auto src = WithHeader(std::make_shared<MsgPayload>());
             auto d = std::dynamic_pointer_cast<XMessageImpl>(src->_LocalDump());
             auto p = std::dynamic_pointer_cast<MsgPayload>(src->payload());
             src->CleanUp();
             p->CleanUp();
             return d;
         }},
        {"restored",
         [] {
             // Built without a payload, which is why the loop below has to check p before cleaning
             // it up.
             const auto src = WithHeader();
             auto back = XMessageImpl::_FromValue(src->_ToValue());
             src->CleanUp();
             return back;
         }},
    };
    for (const auto& r : rows) {
        for (const bool bCleanUp : {false, true}) {
            SCOPED_TRACE(std::string(r.name) + (bCleanUp ? ", cleaned up" : ", not cleaned up"));
            auto m = r.make();
            ASSERT_NE(m, nullptr);
            const auto p = std::dynamic_pointer_cast<MsgPayload>(m->payload());
            auto h = std::dynamic_pointer_cast<XMsgHeaderImpl>(m->header());
            ASSERT_NE(h, nullptr);
            const auto fw = h->fwHeader();
            ASSERT_NE(fw, nullptr);
            if (bCleanUp) m->CleanUp();
            // Drops the test's last pointer to the message. The header pointer alone must now keep
            // alive the memory it lives in; without a prior clean-up it still answers 1005, with
            // one it answers empty but must remain readable.
            m.reset();
            EXPECT_EQ(h->isValid(), !bCleanUp);
            EXPECT_EQ(h->senderID(), bCleanUp ? std::nullopt : std::optional<MsgID>(1005));
            EXPECT_EQ(h->fwHeader() != nullptr, !bCleanUp);
            EXPECT_EQ(h->ToString(true).empty(), bCleanUp);
            // The framework header alone keeps what it needs.
            h.reset();
            EXPECT_EQ(fw->isValid(), !bCleanUp);
            EXPECT_EQ(fw->receiverID(), bCleanUp ? std::nullopt : std::optional<MsgID>(1006));
            fw->CleanUp();
            if (p) p->CleanUp();
        }
    }
}

// A message built with its header: readers see it, its header and the
// framework header whole or cleaned up, while the header comes from the
// message's own allocation.
TEST(XMessageImplTest, QueriesRaceTheCleanUpOfAMessageWithItsHeader) {
    MsgEnvGuard env;
    const auto m = WithHeader();
    ASSERT_NE(m, nullptr);
    // Read before the race, as the message gives no number once it is cleaned up.
    const auto uid = m->uniqueID();
    std::atomic<int> wrong{0};
    testsupport::RaceReadersWithCleanUp(
        m,
        [&] {
            if (const auto mh = std::dynamic_pointer_cast<XMsgHeaderImpl>(m->header())) {
                if (const auto fw = mh->fwHeader()) {
                    // An empty sender just means that the clean-up came first; a different value
                    // would mean a torn or freed header.
                    if (const auto s = fw->senderID(); s && *s != MsgID(1005)) ++wrong;
                }
                (void)mh->ToString();
            }
            // A copy is either refused or carries the message's number. It is the reader's own, so
            // the reader cleans it up.
            if (const auto c = std::dynamic_pointer_cast<XMessageImpl>(m->_Copy())) {
                if (c->uniqueID() != uid) ++wrong;
                c->CleanUp();
            }
        },
        [&] {
            if (m->header() != nullptr || m->_Copy() != nullptr) ++wrong;
        });
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_FALSE(m->uniqueID().has_value());
}

// The dispatcher's rebuild, as a receiver reaches it.
struct Rebuilder : IDispMsgDeserializer {
    std::shared_ptr<IFwMesg> _DeserializeMsg(bool bXMsg_, std::int64_t uid_, const MsgDump& dump_,
                                             const PushMessageArgs& args_) override {
        return SvcDispatcher::_RebuildMsg(bXMsg_, uid_, dump_, args_);
    }
};

// A message built with its header carries its own queue entry in its block:
// the entry holds the dump's share, gives the message itself as the
// receiver's and cleans it up as a back-log item does.
TEST(XMessageImplTest, MessageWithItsHeaderIsItsOwnQueueEntry) {
    MsgEnvGuard env;
    const std::shared_ptr<IDispMsgDeserializer> disp = std::make_shared<Rebuilder>();
    const auto cb = std::make_shared<FwInvocable>([](int) { return 0; });
    struct Case {
        const char* name;
        std::shared_ptr<XMessageImpl> m;
        bool bEntry;
    };
    // Built with its header like the first case, so the refusal to become an entry can only come
    // from the clean-up.
    auto gone = WithHeader();
    gone->CleanUp();
    const Case cases[] = {
        {"with its header", WithHeader(), true},
        {"with a marshaled payload", WithHeader(std::make_shared<MsgPayload>(std::make_shared<Value>(Value{{"n", 1}}))),
         true},
        {"header apart", XMessageImpl::Create(3, Header()), false},
        {"cleaned up", gone, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(c.m, nullptr);
        MsgDump dump = c.m;
        // On success the share moves from dump into the entry and dump becomes null. On refusal
        // dump keeps its message, so the caller can still queue it another way.
        auto e = XMessageImpl::_AsQueueEntry(dump, cb);
        if (!c.bEntry) {
            EXPECT_EQ(e, nullptr);
            EXPECT_EQ(dump, c.m);
            continue;
        }
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(dump, nullptr);
        // One block: the entry's share is the message's.
        EXPECT_EQ(c.m.use_count(), 2);
        EXPECT_EQ(XMessageImpl::_QueueEntryOf(e.get()), e.get());
        EXPECT_EQ(e->_msgUID(), c.m->uniqueID());
        // The cast keeps the order of non-negative numbers, so entries sort as their messages were
        // numbered.
        EXPECT_EQ(e->_sortKey(), static_cast<std::uint64_t>(*c.m->uniqueID()));
        EXPECT_EQ(e->_callback(), cb);
        // Refused by a queue: the dump comes back whole, without the callback.
        dump = XMessageImpl::_FromQueueEntry(std::move(e));
        EXPECT_EQ(dump, c.m);
        // Having been handed back, the message can become an entry again, and a callback is
        // optional.
        e = XMessageImpl::_AsQueueEntry(dump, nullptr);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->_callback(), nullptr);
        // Without a deserializer there is no message, but the entry is not used up: the next call
        // still delivers.
        EXPECT_EQ(e->_message(nullptr), nullptr);
        // The receiver gets the very same object, not a rebuilt copy.
        EXPECT_EQ(e->_message(disp), c.m);
        EXPECT_TRUE(c.m->isValid());
        // The message has been handed out by _message, so cleaning up the entry cleans it up as
        // well. Further down, where _message was not called, the same clean-up leaves the message
        // valid.
        e->CleanUp();
        EXPECT_FALSE(c.m->isValid());
        EXPECT_EQ(e->_msgUID(), std::nullopt);
        // Used once: a cleaned-up message takes no second entry.
        dump = c.m;
        EXPECT_EQ(XMessageImpl::_AsQueueEntry(dump, nullptr), nullptr);
        e.reset();
        EXPECT_EQ(c.m.use_count(), 2);  // the case's and dump's
    }
    // An entry whose message was never made releases it untouched.
    const auto m = WithHeader();
    MsgDump dump = m;
    auto e = XMessageImpl::_AsQueueEntry(dump, cb);
    ASSERT_NE(e, nullptr);
    e->CleanUp();
    EXPECT_TRUE(m->isValid());
    EXPECT_EQ(e->_callback(), nullptr);
    e.reset();
    // The move emptied dump and the entry is gone, so only m is left; a higher count would be a
    // leaked share.
    EXPECT_EQ(m.use_count(), 1);
    m->CleanUp();
    // One cleaned up before the receiver reads it has nothing to deliver.
    const auto m2 = WithHeader();
    dump = m2;
    e = XMessageImpl::_AsQueueEntry(dump, nullptr);
    ASSERT_NE(e, nullptr);
    m2->CleanUp();
    // The entry keeps no number of its own: it goes empty together with the message, so code that
    // reads it from a queued entry must expect std::nullopt.
    EXPECT_EQ(e->_msgUID(), std::nullopt);
    EXPECT_EQ(e->_message(disp), nullptr);
    e->CleanUp();
}

}  // namespace
}  // namespace trte
