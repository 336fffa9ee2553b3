/*
 * Checks the payload that carries a message's parameters and the views through which applications
 * read framework messages. XPayload works on its own copy of the object it is given, until that
 * copy is detached. XMessage reads a framework message and hands out a header view that reads the
 * message's header. A view stops answering once it is detached or once the object it reads is
 * cleaned up, but detaching leaves the message itself valid. Tests that build messages first
 * create a MsgEnvGuard, and they clean framework objects up separately from the views.
 */
#include "trteg/rfwg/gwimplad.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <latch>
#include <memory>
#include <string>
#include <thread>

#include "support/msgtestsupport.hpp"
#include "support/rtecfgtestsupport.hpp"
#include "support/testsupport.hpp"
#include "tavrinrte/api/message.hpp"
#include "trte/rfw/fwssys/assys/fwsubsysshare.hpp"
#include "trte/rfw/fwssys/fwmsg/apiimpl/xmessageimpl.hpp"
#include "trte/rfw/fwssys/fwmsg/msg/msgpayload.hpp"

namespace trte {
namespace {

using namespace std::chrono_literals;
using testsupport::MsgEnvGuard;
using X = tavrinrte::api::EXmsgPredefinedID;
using E = EFwErrorCode;

// A run-time configuration with messaging switched off.
constexpr testsupport::RteFlags kMessagingOff{.bNoMsg = true};

std::shared_ptr<Value> Obj(Value v_) { return std::make_shared<Value>(std::move(v_)); }

// Answers of a payload that is not valid, whatever made it so.
void ExpectInvalidPayload(XPayload& p_) {
    EXPECT_FALSE(p_.isValidPayload());
    EXPECT_EQ(p_.isMarshalingRequired(), false);
    EXPECT_FALSE(p_.isCustomMarshalingRequired());
    EXPECT_EQ(p_.numParameters(), 0);
    EXPECT_FALSE(p_.IsIncludingParameter("a"));
    EXPECT_EQ(p_.GetParameter("a"), std::nullopt);
    EXPECT_EQ(p_.payloadContainer(), nullptr);
    // Writing is refused too, so an invalid payload cannot be filled again. Detaching gives null,
    // which means that a container leaves its payload at most once.
    EXPECT_FALSE(p_.SetParameter("a", 1));
    EXPECT_FALSE(p_.UpdatePayloadContainer(Value{{"a", 1}}));
    EXPECT_EQ(p_.DetachContainer(), nullptr);
}

// No container at all gives a valid, empty payload, while a list or a number gives an invalid one
// with a single UE_00136 report. Switching messaging off makes even a good object invalid, but
// without any report.
TEST(XPayloadTest, ConstructionStates) {
    const auto given = Obj(Value{{"a", 1}, {"b", "x"}});
    const struct {
        const char* name;
        std::shared_ptr<Value> cont;
        bool bSkip;
        bool bNoMsg;
        bool bValid;
        std::int64_t n;
        std::size_t nReports;
    } rows[] = {
        {"nothing given", nullptr, false, false, true, 0, 0},
        {"an object", given, false, false, true, 2, 0},
        {"not serialised", nullptr, true, false, true, 0, 0},
        {"a list", Obj(Value::array({1, 2})), false, false, false, 0, 1},
        {"a number", Obj(Value(3)), false, false, false, 0, 1},
        {"messaging disabled", given, false, true, false, 0, 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // The optional lets a single row switch messaging off. It is declared inside the loop, so
        // the setting ends with the row, and before the payload, so it outlasts it.
        std::optional<testsupport::RteConfigGuard> off;
        if (r.bNoMsg) off.emplace(kMessagingOff);
        // The capture has to exist before the payload, because the report is made during
        // construction.
        vlogapi::ReportCapture cap;
        XPayload p(r.cont, r.bSkip);
        EXPECT_EQ(cap.Count(), r.nReports);
        if (r.nReports != 0) {
            EXPECT_TRUE(cap.Has(E::UE_00136));
        }
        if (!r.bValid) {
            ExpectInvalidPayload(p);
            continue;
        }
        EXPECT_TRUE(p.isValidPayload());
        // Skipping serialisation only turns marshaling off; the payload remains valid and
        // readable.
        EXPECT_EQ(p.isMarshalingRequired(), !r.bSkip);
        EXPECT_FALSE(p.isCustomMarshalingRequired());
        EXPECT_EQ(p.numParameters(), r.n);
        // Holds for the rows without an object as well: a valid payload has a container of its own
        // even when it is empty.
        ASSERT_NE(p.payloadContainer(), nullptr);
        EXPECT_NE(p.payloadContainer(), r.cont);  // a copy, never the caller's object
    }
    // The caller's object stays its own.
    XPayload p(given);
    (*given)["c"] = 3;
    // The caller's object now has a, b and c, while the payload still counts the two entries it
    // copied.
    EXPECT_EQ(p.numParameters(), 2);
    EXPECT_EQ(given->size(), 3u);
}

TEST(XPayloadTest, ParametersContainerAndDetach) {
    XPayload p(Obj(Value{{"a", 1}}));
    // Setting an existing name replaces its value, so the count below stays at 1.
    EXPECT_TRUE(p.SetParameter("a", 2));
    EXPECT_EQ(p.numParameters(), 1);
    EXPECT_EQ(p.GetParameter("a"), Value(2));
    EXPECT_EQ(p.GetParameter("none"), std::nullopt);
    EXPECT_TRUE(p.IsIncludingParameter("a"));

    const Value d2{{"a", 3}, {"b", 4}};
    // With flat values both modes must give the same result. Updating {a: 1, c: 5} with {a: 3, b:
    // 4} overwrites a, keeps c and adds b.
    for (const bool bShallow : {true, false}) {
        SCOPED_TRACE(bShallow);
        XPayload q(Obj(Value{{"a", 1}, {"c", 5}}));
        EXPECT_TRUE(q.UpdatePayloadContainer(d2, bShallow));
        EXPECT_EQ(*q.payloadContainer(), (Value{{"a", 3}, {"c", 5}, {"b", 4}}));
        // Only an object can be merged in; a list is refused by the return value.
        EXPECT_FALSE(q.UpdatePayloadContainer(Value::array({1})));
    }
    // The update reads its source and must not move entries out of it.
    EXPECT_EQ(d2.size(), 2u);

    // The container handed out is the payload's own.
    (*p.payloadContainer())["z"] = true;
    // The entry written through the pointer counts at once: a and z make 2. Whoever holds the
    // container can therefore change the payload without SetParameter.
    EXPECT_EQ(p.numParameters(), 2);
    EXPECT_EQ(p.GetParameter("z"), Value(true));

    // Detaching hands the container over with its current contents, a = 2 and z = true, and leaves
    // the payload invalid. The container lives on with its new owner.
    const auto c = p.DetachContainer();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(*c, (Value{{"a", 2}, {"z", true}}));
    ExpectInvalidPayload(p);
    EXPECT_EQ(c->size(), 2u);
}

// Unique IDs of the messages built in these tests; the test thread only.
std::int64_t gUid = 30;
// Handed to CreateWithHeader as the source of unique IDs. The first one is 31, above the fixed IDs
// that the other tests give their messages.
std::int64_t NextUid() { return ++gUid; }

// The arguments are cluster, label, receiver and sender. Many expectations below rely on the label
// 7, the sender 1005 and the default receiver 1006, so changing them here breaks those tests.
std::shared_ptr<XMsgHeaderImpl> Header(const MsgID& receiver_ = 1006) {
    return XMsgHeaderImpl::Create(X::DontCare, 7, receiver_, 1005);
}

// The one set of answers for a header view without a usable header, whether it was never attached,
// was detached, or lost its header to a clean-up.
void ExpectDetachedHeader(const tavrinrte::api::IMessageHeader& h_) {
    EXPECT_FALSE(h_.isInternalMessage());
    EXPECT_FALSE(h_.isBroadcastMessage());
    EXPECT_EQ(h_.msgLabel(), std::nullopt);
    EXPECT_EQ(h_.msgCluster(), std::nullopt);
    EXPECT_EQ(h_.msgSender(), std::nullopt);
    EXPECT_EQ(h_.msgReceiver(), std::nullopt);
    EXPECT_EQ(h_.ToString(), "");
}

// Message views have the same fixed answers for every way of being unattached. Both pointers are
// null, so callers have to test them before reading on.
void ExpectDetachedMessage(const XMessage& m_) {
    EXPECT_EQ(m_.msgUniqueID(), std::nullopt);
    EXPECT_EQ(m_.msgHeader(), nullptr);
    EXPECT_EQ(m_.msgPayload(), nullptr);
    EXPECT_EQ(m_.ToString(), "");
}

TEST(XMessageViewTest, HeaderViewAnswersFromTheHeaderUntilDetached) {
    // Comes before any header is built and, being declared first, is destroyed after the objects
    // that need it.
    MsgEnvGuard env;
    const struct {
        const char* name;
        MsgID receiver;
        bool bBroadcast;
    } rows[] = {
        {"addressed", 1006, false},
        {"to all application tasks", X::Broadcast, true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const auto h = Header(r.receiver);
        ASSERT_NE(h, nullptr);
        XMessageHeader v(h);
        EXPECT_EQ(v.isBroadcastMessage(), r.bBroadcast);
        EXPECT_FALSE(v.isInternalMessage());
        EXPECT_EQ(v.msgCluster(), static_cast<std::int64_t>(X::DontCare));
        EXPECT_EQ(v.msgLabel(), 7);
        EXPECT_EQ(v.msgSender(), 1005);
        // The expected number is taken from the header, so the broadcast row need not spell out
        // what X::Broadcast amounts to.
        EXPECT_EQ(v.msgReceiver(), h->receiverID()->value());
        EXPECT_EQ(v.ToString(), h->ToString());
        // The order matters here: detach the view, show that the header is still valid, and only
        // then clean the header up.
        v._Detach();
        ExpectDetachedHeader(v);
        EXPECT_TRUE(h->isValid());  // a view never cleans its header up
        h->CleanUp();
    }
    // Not attached from the start; a header cleaned up later ends the view.
    ExpectDetachedHeader(XMessageHeader(nullptr));
    const auto cleaned = Header();
    cleaned->CleanUp();
    ExpectDetachedHeader(XMessageHeader(cleaned));
    // The view is made while the header is still valid, so it has to look at the header's state on
    // each query and not only at construction.
    const auto later = Header();
    XMessageHeader v(later);
    later->CleanUp();
    ExpectDetachedHeader(v);
    // Also when only the framework header it wraps is cleaned up.
    const auto fwLater = Header();
    XMessageHeader w(fwLater);
    // A successful read first, so that the empty answer after the clean-up proves the label was
    // not kept from an earlier call.
    EXPECT_EQ(w.msgLabel(), 7);
    fwLater->fwHeader()->CleanUp();
    ExpectDetachedHeader(w);
}

// Follows a message view through its states: attached, detached, over a message whose header is
// gone, and never attached.
TEST(XMessageViewTest, MessageViewAttachedDetachedAndInvalid) {
    MsgEnvGuard env;
    const auto p = std::make_shared<MsgPayload>();
    const auto withPayload = XMessageImpl::Create(11, Header(), p);
    const auto bare = XMessageImpl::Create(12, Header());
    ASSERT_NE(withPayload, nullptr);
    ASSERT_NE(bare, nullptr);

    XMessage v(withPayload);
    EXPECT_EQ(v.msgUniqueID(), 11);
    const auto hv = v.msgHeader();
    ASSERT_NE(hv, nullptr);
    EXPECT_EQ(v.msgHeader(), hv);  // the same view on every call
    EXPECT_EQ(hv->msgLabel(), 7);
    EXPECT_EQ(v.msgPayload(), p);  // the message's own object
    EXPECT_EQ(v.ToString(), withPayload->ToString());
    // A message without a payload is still valid; its view answers null for the payload alone.
    EXPECT_EQ(XMessage(bare).msgPayload(), nullptr);

    v._Detach();
    ExpectDetachedMessage(v);
    // The header view was fetched before the detach and is held separately, yet it ends together
    // with the message view.
    ExpectDetachedHeader(*hv);
    // Detaching again changes nothing, and the message outlives both calls as a valid object.
    v._Detach();
    EXPECT_TRUE(withPayload->isValid());

    // A header cleaned up under a valid message view: the header view alone ends.
    XMessage w(bare);
    // Only the header is cleaned up. The message still gives its unique ID 12 and a header view
    // that is not null, but that view has nothing left to answer.
    bare->header()->CleanUp();
    EXPECT_EQ(w.msgUniqueID(), 12);
    ASSERT_NE(w.msgHeader(), nullptr);
    ExpectDetachedHeader(*w.msgHeader());

    ExpectDetachedMessage(XMessage(nullptr));
    const auto cleaned = XMessageImpl::Create(13, Header());
    cleaned->CleanUp();
    ExpectDetachedMessage(XMessage(cleaned));
    {
        testsupport::RteConfigGuard off(kMessagingOff);
        // The message is still valid, so the switched-off messaging alone leaves the view
        // unattached. The block ends the guard before the clean-up that follows.
        ExpectDetachedMessage(XMessage(withPayload));
    }
    for (const auto& m : {withPayload, bare}) m->CleanUp();
    p->CleanUp();
}

// The header view shows what the header's own queries answer, and the
// application's message reads it through the view, whichever way it is made.
TEST(XMessageViewTest, ViewsShowTheHeadersAnswers) {
    MsgEnvGuard env;
    const struct {
        const char* name;
        MsgID cluster, label, receiver;
        bool bInternal;
    } rows[] = {
        {"don't-care cluster", X::DontCare, 7, 1006, false},
        {"don't-care label", 5, X::DontCare, 1006, false},
        {"internal", X::DontCare, 7, 1005, true},
        {"to all application tasks", 5, 7, X::Broadcast, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // Builds message and header in one step. NextUid supplies the unique ID, and this message
        // has no payload.
        const auto m = XMessageImpl::CreateWithHeader(r.cluster, r.label, r.receiver, 1005, r.bInternal, nullptr,
                                                      &NextUid, nullptr);
        ASSERT_NE(m, nullptr);
        // A plain pointer that owns nothing. It can be used as long as m is held and not cleaned
        // up, which is the case until the end of the row.
        const auto* h = m->_headerRef();
        ASSERT_NE(h, nullptr);
        const auto v = XMessage::Make(m);
        const auto hv = v->msgHeader();
        ASSERT_NE(hv, nullptr);
        EXPECT_EQ(hv->msgCluster(), h->clusterID()->value());
        // For the don't-care rows the label or cluster is a predefined ID, and the view must show
        // the same number as the header.
        EXPECT_EQ(hv->msgLabel(), h->labelID()->value());
        EXPECT_EQ(hv->msgSender(), h->senderID()->value());
        EXPECT_EQ(hv->msgReceiver(), h->receiverID()->value());
        EXPECT_EQ(hv->isInternalMessage(), h->isInternalMsg());
        EXPECT_EQ(hv->isInternalMessage(), r.bInternal);
        // The view folds two kinds of broadcast into one answer: to the application tasks or
        // global.
        EXPECT_EQ(hv->isBroadcastMessage(), h->isXTaskBroadcastMsg() || h->isGlobalBroadcastMsg());
        // The same through a header view of its own.
        const XMessageHeader own(m->header());
        // This view is built on the header without a message view, so both routes to the same
        // header have to agree.
        EXPECT_EQ(own.msgCluster(), hv->msgCluster());
        EXPECT_EQ(own.msgLabel(), hv->msgLabel());
        EXPECT_EQ(own.isBroadcastMessage(), hv->isBroadcastMessage());

        // The application's message over the run time's view, and over a view
        // of another kind that shares the same header view.
        struct OtherView : tavrinrte::api::IMessage {
            std::shared_ptr<tavrinrte::api::IMessageHeader> h;
            // Only the header query is overridden. The application's message can therefore get
            // label, cluster and sender from nowhere but the shared header view.
            std::shared_ptr<tavrinrte::api::IMessageHeader> msgHeader() const override { return h; }
        };
        auto other = std::make_shared<OtherView>();
        other->h = hv;
        for (const auto& am : {tavrinrte::api::Message(v), tavrinrte::api::Message(other)}) {
            EXPECT_EQ(am.label(), hv->msgLabel());
            EXPECT_EQ(am.cluster(), hv->msgCluster());
            EXPECT_EQ(am.sender(), hv->msgSender());
        }
        // Detaching v also ends hv, which the other view shares. Both application messages lose
        // their answers, although the other view was never detached itself.
        v->_Detach();
        for (const auto& am : {tavrinrte::api::Message(v), tavrinrte::api::Message(other)}) {
            EXPECT_EQ(am.label(), std::nullopt);
            EXPECT_EQ(am.cluster(), std::nullopt);
            EXPECT_EQ(am.sender(), std::nullopt);
        }
        // An application message made over no view at all answers in the same way instead of
        // failing.
        EXPECT_EQ(tavrinrte::api::Message().label(), std::nullopt);
        m->CleanUp();
    }
}

// A view with its header view inside it answers as one with a header view of
// its own; a share of its header keeps the whole view.
TEST(XMessageViewTest, BothWaysOfMakingAViewAnswerAlike) {
    // Each row runs the same steps on a view built directly and on one built by Make. The two
    // differ only in lifetime: with Make the header view lies inside the message view, so holding
    // the header keeps the whole view alive.
    MsgEnvGuard env;
    using Maker = std::function<std::shared_ptr<XMessage>(std::shared_ptr<IFwMesg>)>;
    const struct {
        const char* name;
        Maker make;
        bool bHeaderKeepsView;
    } rows[] = {
        {"own header view", [](std::shared_ptr<IFwMesg> m_) { return std::make_shared<XMessage>(std::move(m_)); },
         false},
        {"header view inside", [](std::shared_ptr<IFwMesg> m_) { return XMessage::Make(std::move(m_)); }, true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const auto m = XMessageImpl::Create(21, Header());
        ASSERT_NE(m, nullptr);
        auto v = r.make(m);
        EXPECT_EQ(v->msgUniqueID(), 21);
        const auto h = v->msgHeader();
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(v->msgHeader(), h);
        EXPECT_EQ(h->msgLabel(), 7);
        EXPECT_EQ(h->msgSender(), 1005);
        v->_Detach();
        ExpectDetachedMessage(*v);
        ExpectDetachedHeader(*h);
        // The weak pointer watches the view without keeping it. Once v is reset, the header share
        // h is all that can hold the view, which it does for Make only.
        const std::weak_ptr<XMessage> w = v;
        v.reset();
        EXPECT_EQ(w.expired(), !r.bHeaderKeepsView);
        // The header view can still be asked after the last direct share of its message view has
        // gone.
        EXPECT_EQ(h->msgLabel(), std::nullopt);

        // A header cleaned up under a valid message view: the header view alone ends.
        const auto bare = XMessageImpl::Create(22, Header());
        ASSERT_NE(bare, nullptr);
        const auto u = r.make(bare);
        bare->header()->CleanUp();
        EXPECT_EQ(u->msgUniqueID(), 22);
        ASSERT_NE(u->msgHeader(), nullptr);
        ExpectDetachedHeader(*u->msgHeader());

        // Never attached.
        ExpectDetachedMessage(*r.make(nullptr));
        const auto cleaned = XMessageImpl::Create(23, Header());
        cleaned->CleanUp();
        ExpectDetachedMessage(*r.make(cleaned));
        {
            testsupport::RteConfigGuard off(kMessagingOff);
            // Message m had one view detached but was never cleaned up, so only the switched-off
            // messaging explains the unattached result.
            ExpectDetachedMessage(*r.make(m));
        }
        for (const auto& x : {m, bare}) x->CleanUp();
    }
}

// A view holds what its answers read: its message, and through it the
// message's header, whether the header was built apart or lies inside the
// message; a share of the header view alone keeps them as well.
TEST(XMessageViewTest, KeptViewOutlivesTheOtherSharesOfItsMessage) {
    // Runs all four pairs of view maker and header placement. The test gives up its own share of
    // the message without a clean-up, so later answers depend on what the views keep alive.
    MsgEnvGuard env;
    using Maker = std::function<std::shared_ptr<XMessage>(std::shared_ptr<IFwMesg>)>;
    using Source = std::function<std::shared_ptr<XMessageImpl>()>;
    const struct {
        const char* name;
        Maker make;
    } makers[] = {
        {"own header view", [](std::shared_ptr<IFwMesg> m_) { return std::make_shared<XMessage>(std::move(m_)); }},
        {"header view inside", [](std::shared_ptr<IFwMesg> m_) { return XMessage::Make(std::move(m_)); }},
    };
    const struct {
        const char* name;
        Source make;
    } sources[] = {
        {"header built apart", [] { return XMessageImpl::Create(NextUid(), Header()); }},
        {"header inside the message",
         [] { return XMessageImpl::CreateWithHeader(X::DontCare, 7, 1006, 1005, false, nullptr, &NextUid, nullptr); }},
    };
    for (const auto& mk : makers) {
        for (const auto& src : sources) {
            SCOPED_TRACE(std::string(mk.name) + ", " + src.name);
            auto m = src.make();
            ASSERT_NE(m, nullptr);
            // Taken before the message share is dropped, because one of the sources and the other
            // alike draw a fresh ID from NextUid and no fixed number could be expected.
            const auto uid = m->uniqueID();
            ASSERT_TRUE(uid.has_value());
            auto v = mk.make(m);
            // From here on the view must hold the message itself; a plain reference to it would be
            // left dangling.
            m.reset();
            EXPECT_EQ(v->msgUniqueID(), uid);
            auto h = v->msgHeader();
            ASSERT_NE(h, nullptr);
            EXPECT_EQ(h->msgLabel(), 7);
            EXPECT_EQ(h->msgReceiver(), 1006);
            EXPECT_NE(h->ToString(), "");
            // Now only the header view is held. It reads label, sender and text from a header that
            // may lie inside the message, so it has to keep that message alive as well.
            v.reset();
            EXPECT_EQ(h->msgLabel(), 7);
            EXPECT_EQ(h->msgSender(), 1005);
            EXPECT_NE(h->ToString(), "");

            // Detached, then the last share of the message goes with the view.
            auto n = src.make();
            ASSERT_NE(n, nullptr);
            auto u = mk.make(n);
            n.reset();
            const auto uh = u->msgHeader();
            ASSERT_NE(uh, nullptr);
            u->_Detach();
            u.reset();
            ExpectDetachedHeader(*uh);
        }
    }
}

// A view and its payload kept past the delivery and read on another thread
// while the delivering thread detaches the view and cleans the message up.
TEST(XMessageViewTest, KeptViewReadWhileTheMessageGoes) {
    MsgEnvGuard env;
    // The time limit turns a deadlock between the two threads into a failing test instead of a run
    // that hangs. The 30 rounds use fresh objects each time to give different interleavings a
    // chance.
    testsupport::RunWithTimeLimit(30s, [] {
        for (int round = 0; round < 30; ++round) {
            auto xp = std::make_shared<XPayload>(Obj(Value{{"k", round}}));
            auto m = XMessageImpl::Create(round, Header(), xp);
            // A failing assertion returns from the lambda, which is harmless here because the
            // thread does not exist yet. Placed after its start, it would skip the join and end
            // the program.
            ASSERT_NE(m, nullptr);
            auto v = std::make_shared<XMessage>(m);
            const auto kept = v->msgPayload();
            // Both threads wait until the other has arrived, so reading and tearing down begin at
            // about the same moment.
            std::latch go(2);
            std::atomic<bool> bBad{false};
            std::thread reader([&] {
                go.arrive_and_wait();
                for (int i = 0; i < 200; ++i) {
                    const auto id = v->msgUniqueID();
                    // No answer is acceptable, since the view may be detached already. A different
                    // number is not: the ID is either absent or the one of this round.
                    if (id && *id != round) bBad = true;
                    // The detach can fall between fetching the header view and reading its label,
                    // so the result is not checked; the call only has to stay valid.
                    if (const auto h = v->msgHeader()) (void)h->msgLabel();
                    const auto n = kept->numParameters();
                    // The payload starts with the one parameter k and has none after the clean-up.
                    // No other count may be seen in between.
                    if (n != 0 && n != 1) bBad = true;
                    (void)kept->GetParameter("k");
                }
            });
            go.arrive_and_wait();
            // Follows the order of a finished delivery: detach the view, clean the message up,
            // then drop the share, all while the reader may be in the middle of a query.
            v->_Detach();
            m->CleanUp();
            m.reset();
            // The reader uses the latch, the flag and both kept objects by reference, so it must
            // have finished before they are checked and go out of scope.
            reader.join();
            EXPECT_FALSE(bBad.load());
            ExpectDetachedMessage(*v);
            EXPECT_FALSE(kept->isValidPayload());  // emptied by the message's clean-up
        }
    });
}

}  // namespace
}  // namespace trte
