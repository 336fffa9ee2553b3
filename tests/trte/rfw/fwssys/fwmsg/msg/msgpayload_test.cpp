/*
 * Exercises the payload of a message, an object of named parameters, in its four states: valid,
 * refused at construction, detached and cleaned up. The constructor decides whether the payload
 * works on a copy or on the caller's own container, and with that whose data a later clean-up
 * empties. The state table asks the same questions of each state, and the other tests follow
 * sharing, merging and detaching in detail.
 */
#include "trte/rfw/fwssys/fwmsg/msg/msgpayload.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "support/testsupport.hpp"

namespace trte {
namespace {

using testsupport::Codes;
using EC = EFwErrorCode;

// Takes a value of any shape, so the tests can also build the containers that a payload must
// refuse.
std::shared_ptr<Value> Obj(Value v_) { return std::make_shared<Value>(std::move(v_)); }

TEST(MsgPayloadTest, ConstructionAndContainerSharing) {
    {
        MsgPayload p;
        EXPECT_TRUE(p.isValidPayload());
        EXPECT_EQ(p.numParameters(), 0);
        // The answer is an optional with three outcomes: true, false, and none once the payload is
        // refused or cleaned up.
        EXPECT_EQ(p.isMarshalingRequired(), true);
        EXPECT_FALSE(p.isCustomMarshalingRequired());
        EXPECT_EQ(p.ToString(), "");
        p.CleanUp();
    }
    {
        auto mine = Obj({{"a", 1}});
        MsgPayload copied(mine);
        mine->emplace("b", 2);
        EXPECT_TRUE(copied.AddParameter("c", 3));
        // The payload holds a and c. The b added to the caller's object after construction did not
        // reach the copy.
        EXPECT_EQ(copied.numParameters(), 2);
        EXPECT_FALSE(mine->contains("c"));
        copied.CleanUp();
        EXPECT_EQ(mine->size(), 2u);  // a copy was emptied, not the caller's object
    }
    {
        auto mine = Obj({{"a", 1}});
        // False as second argument adopts the container without copying, so both sides see each
        // other's changes.
        MsgPayload adopted(mine, false);
        EXPECT_EQ(adopted.container(), mine);
        mine->emplace("b", 2);
        EXPECT_TRUE(adopted.IsIncludingParameter("b"));
        adopted.CleanUp();
        EXPECT_TRUE(mine->empty());  // emptied for every holder
        EXPECT_FALSE(adopted.isMarshalingRequired().has_value());
    }
    {
        auto mine = Obj({{"a", 1}});
        // With true as third argument marshaling is skipped, and clean-up then leaves the contents
        // to their holder.
        MsgPayload skip(mine, false, true);
        EXPECT_EQ(skip.isMarshalingRequired(), false);
        skip.CleanUp();
        EXPECT_EQ(mine->size(), 1u);  // left alone
    }
    vlogapi::ReportCapture cap;
    MsgPayload refused(Obj(Value::array({1, 2})));
    EXPECT_EQ(Codes(cap), std::vector<EC>{EC::UE_00136});
    EXPECT_EQ(cap.Records()[0].msg, "A payload container must be an object, got array.");
    // A refused container leaves the payload in the cleaned-up state, not in an empty valid one.
    EXPECT_TRUE(refused.isCleanedUp());
    EXPECT_FALSE(refused.isValidPayload());
    EXPECT_FALSE(refused.isMarshalingRequired().has_value());
}

// What each state answers.
TEST(MsgPayloadTest, StateTable) {
    const struct {
        const char* name;
        std::function<std::shared_ptr<MsgPayload>()> make;
        bool bValid;
        std::optional<bool> marshal;
    } rows[] = {
        {"valid",
         [] {
             return std::make_shared<MsgPayload>(Obj({{"k", 1}}));
         },
         true, true},
        {"refused", [] { return std::make_shared<MsgPayload>(Obj(Value("text"))); }, false, std::nullopt},
        {"detached",
         [] {
             // Marshaling is skipped in this row so that the kept answer is false, which can be
             // told apart from the default true and from none.
             auto p = std::make_shared<MsgPayload>(Obj({{"k", 1}}), true, true);
             (void)p->DetachContainer();
             return p;
         },
         false, false},
        {"cleaned up",
         [] {
             auto p = std::make_shared<MsgPayload>(Obj({{"k", 1}}));
             p->CleanUp();
             return p;
         },
         false, std::nullopt},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        vlogapi::ReportCapture cap;
        const auto p = r.make();
        EXPECT_EQ(p->isValidPayload(), r.bValid);
        EXPECT_EQ(p->isMarshalingRequired(), r.marshal);
        // The count must be read before the calls below add parameters, or the expected 1 would no
        // longer hold.
        EXPECT_EQ(p->numParameters(), r.bValid ? 1 : 0);
        EXPECT_EQ(p->IsIncludingParameter("k"), r.bValid);
        EXPECT_EQ(p->GetParameter("k").has_value(), r.bValid);
        EXPECT_EQ(p->AddParameter("n", 2), r.bValid);
        EXPECT_EQ(p->UpdateContainer({{"m", 3}}), r.bValid);
        EXPECT_EQ(p->container() != nullptr, r.bValid);
        if (!r.bValid) {
            // A payload without container throws the same exception as one that lacks the
            // parameter.
            EXPECT_THROW((void)p->GetParameterRaiseException("k"), std::out_of_range);
            EXPECT_EQ(p->DetachContainer(), nullptr);
        }
        p->CleanUp();
    }
}

TEST(MsgPayloadTest, ParametersAndMerges) {
    // A parameter with a null value is present but has no value: the key is found and blocks an
    // add without overwrite, yet reading it gives nothing or throws.
    MsgPayload p(Obj({{"none", nullptr}, {"a", 1}}));
    EXPECT_TRUE(p.IsIncludingParameter("none"));
    EXPECT_FALSE(p.GetParameter("none").has_value());
    EXPECT_FALSE(p.AddParameterNoOverwrite("none", 5));
    try {
        (void)p.GetParameterRaiseException("none");
        ADD_FAILURE();
    } catch (const std::out_of_range& x) {
        EXPECT_STREQ(x.what(), "No payload parameter none.");
    }
    EXPECT_FALSE(p.GetParameter("absent").has_value());
    EXPECT_THROW((void)p.GetParameterRaiseException("absent"), std::out_of_range);
    EXPECT_EQ(p.GetParameterRaiseException("a"), 1);
    EXPECT_TRUE(p.AddParameter("a", 2));
    EXPECT_FALSE(p.AddParameterNoOverwrite("a", 3));
    EXPECT_EQ(p.GetParameter("a"), Value(2));

    vlogapi::ReportCapture cap;
    EXPECT_FALSE(p.UpdateContainer(Value::object()));
    EXPECT_FALSE(p.UpdateContainer(Value::array({1})));
    const Value three = {{"x", 1}, {"a", 9}, {"y", 2}};
    // The key a exists already, so the whole merge is refused and the new x and y stay out as
    // well.
    EXPECT_FALSE(p.UpdateContainerNoOverwrite(three, false));
    EXPECT_FALSE(p.IsIncludingParameter("x"));  // all or nothing
    EXPECT_TRUE(p.UpdateContainerNoOverwrite({{"x", 1}, {"y", 2}}));
    EXPECT_TRUE(p.UpdateContainer(three, false));
    EXPECT_EQ(p.GetParameter("a"), Value(9));
    EXPECT_EQ(three.size(), 3u);  // the source keeps its pairs
    EXPECT_EQ(cap.Count(), 0u);

    // Insertion order is kept.
    std::vector<std::string> keys;
    for (const auto& [k, v] : p.container()->items()) keys.push_back(k);
    // Overwriting a leaves it in second place. Only new keys go to the end.
    EXPECT_EQ(keys, (std::vector<std::string>{"none", "a", "x", "y"}));
    p.CleanUp();
}

TEST(MsgPayloadTest, DetachThenCleanUp) {
    MsgPayload p(Obj({{"a", 1}}));
    const auto before = p.container();
    const auto got = p.DetachContainer();
    EXPECT_EQ(got, before);
    EXPECT_FALSE(p.isValidPayload());
    EXPECT_EQ(p.numParameters(), 0);
    EXPECT_EQ(p.isMarshalingRequired(), true);
    EXPECT_EQ(p.DetachContainer(), nullptr);
    p.CleanUp();
    // After a detach the container belongs to the caller, so clean-up no longer empties it.
    EXPECT_EQ(got->size(), 1u);
    // The marshaling answer of a detached payload outlasts the clean-up, unlike that of a payload
    // cleaned up while valid.
    EXPECT_EQ(p.isMarshalingRequired(), true);
    p.CleanUp();
}

}  // namespace
}  // namespace trte
