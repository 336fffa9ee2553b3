/*
 * Checks which combinations of IDs a DispatchFilter takes, what it reports on a refusal, and how
 * its factories, predicates, text, equality and hash behave. A table feeds the constructor
 * directly, because the constructor leaves an object to inspect after a refusal, where the
 * factories give null. Two pieces of global state influence the verdict, the negative-filter
 * switch and the run-time configuration, so both are changed through scoped guards. A report
 * capture has to be alive before the call whose reports are compared. After its clean-up a filter
 * has no IDs, equals nothing and cannot be hashed.
 */
#include "trte/rfw/fwssys/fwmsg/disp/dispatchfilter.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/rtecfgtestsupport.hpp"
#include "support/testsupport.hpp"
#include "trte/rfw/fwssys/assys/fwsubsysshare.hpp"

namespace trte {
namespace {

using testsupport::Codes;
using C = EMessageCluster;
using L = EMessageLabel;
using P = EMessagePeer;
using T = EMessageType;
using Ch = EMessageChannel;
using EC = EFwErrorCode;

// The value 7 coincides with the plain integer label 7 that EqualityAndHash compares it with;
// changing one without the other breaks that test.
enum class EAppIDs : std::int32_t { eLabel = 7 };

// Switches negative dispatch filters on for its lifetime.
struct NegativeFiltersOn {
    NegativeFiltersOn() {
        // The switch is a callable, not a flag, and the destructor hands over an empty one to end
        // its effect. The guard does not remember an earlier callable, so the end of a nested
        // guard would also end the effect of the outer one.
        dispatchfilter::SetNegativeFiltersSwitch([] { return true; });
    }
    ~NegativeFiltersOn() { dispatchfilter::SetNegativeFiltersSwitch({}); }
};

// A run-time configuration with messaging switched off.
constexpr testsupport::RteFlags kMessagingOff{.bNoMsg = true, .bFrozen = true};

}  // namespace

// A specialisation cannot live in the unnamed namespace when its template belongs to the enclosing
// one, so that namespace is closed here and reopened below. The traits have to be declared before
// a use that would instantiate them.
template <>
struct FwEnumTraits<EAppIDs> {
    static constexpr EFwEnumKind kKind = EFwEnumKind::eIntEnum;
    static constexpr std::array kMembers = {TRTE_FWENUM_MEMBER(EAppIDs, eLabel)};
};

namespace {

// One row per verdict, with the reports in order.
TEST(DispatchFilterTest, ValidationRules) {
    // The first code depends on the ID refused, the other two are the same for type and channel.
    // The row with both bad expects just fatalType, so the type is checked first and its failure
    // ends the check.
    const std::vector<EC> fatalType{EC::UE_00148, EC::VFE_00523, EC::FE_00031};
    const std::vector<EC> fatalChannel{EC::UE_00149, EC::VFE_00523, EC::FE_00031};
    const std::vector<EC> defaultRefused{EC::VUE_00040, EC::UE_00120};
    const struct {
        const char* name;
        MsgID t, ch, c, l, s, r;
        bool bDefault;
        std::vector<EC> codes;  // empty: accepted
        bool bNegative = false;
        std::optional<std::string> msg = std::nullopt;
    } rows[] = {
        {"plain", T::eTIntraProcess, Ch::eChInterTask, C::eCDontCare, L::eLDontCare, P::ePDontCare, 1006, false, {}},
        {"don't-care type", T::eTDontCare, Ch::eChInterTask, C::eCDontCare, L::eLDontCare, P::ePDontCare, 1006, false,
         fatalType, false, "Dispatch filter refused (error 1): bad message type -100 or channel -202."},
        {"bad type and channel", -101, Ch::eChNetwork, C::eCDontCare, L::eLDontCare, P::ePDontCare, 1006, false,
         fatalType},
        {"inter-process channel", T::eTIntraProcess, Ch::eChInterProcess, C::eCDontCare, L::eLDontCare, P::ePDontCare,
         1006, false, fatalChannel},
        {"internal, other receiver",
         T::eTIntraProcess,
         Ch::eChIntraTask,
         C::eCDontCare,
         L::eLDontCare,
         1005,
         1006,
         false,
         {EC::VFE_00522, EC::VFE_00523, EC::FE_00031},
         false,
         "Dispatch filter refused (error 4): an internal filter on channel -201 must name its sender as receiver "
         "(sender 1005, receiver 1006)."},
        {"internal, own receiver",
         T::eTIntraProcess,
         Ch::eChIntraTask,
         C::eCDontCare,
         L::eLDontCare,
         1005,
         1005,
         false,
         {}},
        {"bad cluster",
         T::eTIntraProcess,
         Ch::eChCustom,
         -1,
         L::eLDontCare,
         P::ePDontCare,
         1006,
         false,
         {EC::UE_00137, EC::VFE_00523, EC::UE_00120}},
        {"broadcast sender",
         T::eTIntraProcess,
         Ch::eChInterTask,
         C::eCDontCare,
         L::eLDontCare,
         P::ePFwBroadcast,
         1006,
         false,
         {EC::UE_00139, EC::VFE_00523, EC::UE_00120}},
        {"broadcast receiver",
         T::eTIntraProcess,
         Ch::eChInterTask,
         C::eCDontCare,
         L::eLDontCare,
         P::ePDontCare,
         P::ePGlobalBroadcast,
         false,
         {EC::VUE_00039, EC::UE_00120}},
        {"broadcast receiver, negative filters on, default",
         T::eTIntraProcess,
         Ch::eChInterTask,
         5,
         7,
         P::ePDontCare,
         P::ePXTaskBroadcast,
         true,
         {},
         true},
        {"default", T::eTIntraProcess, Ch::eChInterTask, C::eCDontCare, L::eLDontCare, P::ePDontCare, 1006, true, {}},
        {"default to the don't-care receiver", T::eTIntraProcess, Ch::eChInterTask, C::eCDontCare, L::eLDontCare,
         P::ePDontCare, P::ePDontCare, true, defaultRefused},
        {"default to the root peer", T::eTIntraProcess, Ch::eChInterTask, C::eCDontCare, L::eLDontCare, P::ePDontCare,
         P::ePFwRoot, true, defaultRefused},
        {"default with a user cluster", T::eTIntraProcess, Ch::eChInterTask, 5, L::eLDontCare, P::ePDontCare, 1006,
         true, defaultRefused},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // Set before the filter is built, since the constructor does the validation, and gone at
        // the end of the round, so that the next row starts with the switch off.
        std::optional<NegativeFiltersOn> neg;
        if (r.bNegative) neg.emplace();
        vlogapi::ReportCapture cap;
        DispatchFilter f(r.t, r.ch, r.c, r.l, r.s, r.r, r.bDefault);
        EXPECT_EQ(Codes(cap), r.codes);
        EXPECT_EQ(f.isValid(), r.codes.empty());
        // A refused filter has cleaned itself up inside its constructor, an accepted one has not.
        // The CleanUp at the end of the round is therefore a repeated one for refused rows, and
        // has to tolerate that.
        EXPECT_EQ(f.isCleanedUp(), !r.codes.empty());
        if (r.msg) {
            EXPECT_EQ(cap.Records().back().msg, r.msg);
        }
        f.CleanUp();
    }

    // In the table the don't-care type gives three reports. With messaging off the same arguments
    // give none, and the filter is neither valid nor cleaned up: the configuration is asked before
    // the IDs are judged.
    testsupport::RteConfigGuard off(kMessagingOff);
    vlogapi::ReportCapture cap;
    DispatchFilter f(T::eTDontCare, Ch::eChInterTask, C::eCDontCare, L::eLDontCare, P::ePDontCare, 1006);
    EXPECT_FALSE(f.isValid());
    EXPECT_FALSE(f.isCleanedUp());
    EXPECT_EQ(cap.Count(), 0u);
    f.CleanUp();
}

TEST(DispatchFilterTest, FactoriesPredicatesAndText) {
    const auto plain = DispatchFilter::CreateDispatchFilter();
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->typeID(), MsgID(T::eTIntraProcess));
    EXPECT_EQ(plain->channelID(), MsgID(Ch::eChInterTask));
    EXPECT_EQ(plain->receiverID(), MsgID(P::ePDontCare));
    EXPECT_FALSE(plain->isDefaultDispatchFilter());

    const auto d = DispatchFilter::_CreateDefaultDispatchFilter({.receiverID_ = 1006});
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(d->isDefaultDispatchFilter() && d->isExternalMessageFilter() && d->isDontCareCluster() &&
                d->isDontCareLabel() && d->isDontCareSender());
    EXPECT_FALSE(d->isDontCareReceiver() || d->isInternalMessageFilter() || d->isCustomMessageFilter() ||
                 d->isDontCareType() || d->isDontCareChanel() || d->isBroadcastFilter() ||
                 d->isGlobalBroadcastFilter() || d->isFwBroadcastFilter() || d->isXTaskBroadcastFilter());
    EXPECT_EQ(d->receiverID(), MsgID(1006));
    // The argument true leaves out the surrounding "DispatchFilter(...)". Framework IDs appear by
    // member name, the receiver 1006 as a number.
    EXPECT_EQ(d->ToString(true), "cluster eCDontCare, label eLDontCare, sender ePDontCare, receiver 1006");
    EXPECT_EQ(d->ToString(), "DispatchFilter(cluster eCDontCare, label eLDontCare, sender ePDontCare, receiver 1006)");

    const auto again = DispatchFilter::_CreateDefaultDispatchFilter({.receiverID_ = 1006});
    EXPECT_NE(again.get(), d.get());
    EXPECT_TRUE(*again == *d);
    EXPECT_EQ(std::hash<DispatchFilter>{}(*again), std::hash<DispatchFilter>{}(*d));
    {
        vlogapi::ReportCapture cap;
        // Without arguments the receiver is don't-care, which a default filter may not have, so
        // the codes are those of the table's defaultRefused rows.
        EXPECT_EQ(DispatchFilter::_CreateDefaultDispatchFilter(), nullptr);
        EXPECT_EQ(Codes(cap), (std::vector<EC>{EC::VUE_00040, EC::UE_00120}));
    }

    // The copy never keeps the default flag.
    const auto copy = d->Clone();
    ASSERT_NE(copy, nullptr);
    EXPECT_FALSE(copy->isDefaultDispatchFilter());
    EXPECT_EQ(copy->receiverID(), d->receiverID());
    // All IDs agree, but the default flag takes part in equality.
    EXPECT_FALSE(*copy == *d);

    {
        // With the switch off a broadcast receiver is refused with VUE_00039, as the table shows,
        // and the factory would give null.
        NegativeFiltersOn neg;
        const auto b = DispatchFilter::CreateDispatchFilter({.receiverID_ = P::ePFwBroadcast});
        ASSERT_NE(b, nullptr);
        EXPECT_TRUE(b->isBroadcastFilter() && b->isFwBroadcastFilter());
        EXPECT_FALSE(b->isGlobalBroadcastFilter() || b->isXTaskBroadcastFilter() || b->isDontCareReceiver());
        b->CleanUp();
    }
    {
        testsupport::RteConfigGuard off(kMessagingOff);
        vlogapi::ReportCapture cap;
        // With messaging off the null comes without a report, unlike the null of a refused filter.
        EXPECT_EQ(DispatchFilter::CreateDispatchFilter(), nullptr);
        EXPECT_EQ(DispatchFilter::_CreateDefaultDispatchFilter({.receiverID_ = 1006}), nullptr);
        EXPECT_EQ(cap.Count(), 0u);
    }

    d->CleanUp();
    EXPECT_FALSE(d->isValid() || d->isDefaultDispatchFilter() || d->isExternalMessageFilter() ||
                 d->isDontCareCluster() || d->isDontCareLabel() || d->isDontCareSender());
    EXPECT_FALSE(d->typeID() || d->channelID() || d->clusterID() || d->labelID() || d->senderID() || d->receiverID());
    EXPECT_EQ(d->Clone(), nullptr);
    EXPECT_EQ(d->ToString(true), "cluster None, label None, sender None, receiver None");
    for (const auto& f : {plain, again, copy}) f->CleanUp();
}

TEST(DispatchFilterTest, EqualityAndHash) {
    // The label parameter is a MsgID, so callers can pass an enum member or a plain integer and
    // let the conversion do the rest.
    auto make = [](MsgID l_, bool bDefault_) {
        return std::make_shared<DispatchFilter>(T::eTIntraProcess, Ch::eChInterTask, C::eCDontCare, l_, P::ePDontCare,
                                                1006, bDefault_);
    };
    const auto byMember = make(EAppIDs::eLabel, false);
    const auto byInt = make(7, false);
    const auto other = make(8, false);
    EXPECT_TRUE(*byMember == *byInt);
    EXPECT_EQ(byMember->Hash(), byInt->Hash());
    EXPECT_FALSE(*byMember == *other);
    EXPECT_TRUE(*byMember != *other);

    const auto def = make(L::eLDontCare, true);
    const auto notDef = make(L::eLDontCare, false);
    EXPECT_FALSE(*def == *notDef);

    byInt->CleanUp();
    // A cleaned-up filter is unequal even to itself, so the comparison must not take a short cut
    // over object identity. A search by value can then no longer find such a filter, which the
    // registry's erase depends on.
    EXPECT_FALSE(*byInt == *byInt);
    EXPECT_TRUE(*byInt != *byInt);
    EXPECT_FALSE(*byMember == *byInt);
    EXPECT_FALSE(*byInt == *byMember);
    EXPECT_THROW((void)std::hash<DispatchFilter>{}(*byInt), std::invalid_argument);
    for (const auto& f : {byMember, other, def, notDef}) f->CleanUp();
}

}  // namespace
}  // namespace trte
