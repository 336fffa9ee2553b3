/*
 * Checks the framework's common types with GoogleTest: enumeration helpers, command and subsystem
 * identifiers, text to bool conversion, version texts and host queries. Enumerations with
 * registered traits supply values the framework's own ones lack, such as gaps, duplicates and a
 * set top bit, while fake views stand in for a runnable and its cease record. Most larger tests
 * are tables whose rows hold an input and its expected results, walked by one loop that labels
 * failures with the row. The front end version is state shared across the tests that store or read
 * it, so the order of those tests matters.
 */
#include "trte/rfw/fwssys/fwcore/types/commontypes.hpp"

#include <gtest/gtest.h>

#include <any>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace trte {

// Test enumerations of each kind.
enum class ETestFlag : std::uint32_t {
    // The three low members leave bit 3 (0x8) unnamed, which the tests need: 0x9 is a known bit
    // plus an unknown one and must be refused by compactName.
    ebfA = 0x1,
    ebfB = 0x2,
    ebfC = 0x4,
    // Bit 31 does not fit a signed 32-bit integer, hence the unsigned underlying type. It lets the
    // bit position test reach the highest position of the type.
    ebfTop = 0x80000000u,
};
// An explicit specialization must sit in a namespace that encloses the primary template, so the
// test enumerations and their traits stay outside the unnamed namespace below.
template <>
struct FwEnumTraits<ETestFlag> {
    // The kind decides how the helpers treat a value: a flag may be a combination of members, and
    // it is not converted to an execution command by number.
    static constexpr EFwEnumKind kKind = EFwEnumKind::eIntFlag;
    static constexpr std::array kMembers = {
        TRTE_FWENUM_MEMBER(ETestFlag, ebfA),
        TRTE_FWENUM_MEMBER(ETestFlag, ebfB),
        TRTE_FWENUM_MEMBER(ETestFlag, ebfC),
        TRTE_FWENUM_MEMBER(ETestFlag, ebfTop),
    };
};

// Values are picked around the command range -1 to 2: -2, 3 and 4 fall outside it, and 1 is left
// out so that a look-up inside the range can miss. The signed type keeps negative values in play.
// The member named just "e" has nothing left once its prefix is removed.
enum class ETestInt : std::int8_t { eMinus2 = -2, eMinus1 = -1, eZero = 0, eTwo = 2, eThree = 3, e = 4 };
template <>
struct FwEnumTraits<ETestInt> {
    static constexpr EFwEnumKind kKind = EFwEnumKind::eIntEnum;
    // A member missing from this list would be unknown to the look-ups even though the enumeration
    // declares it, so keep both in step.
    static constexpr std::array kMembers = {
        TRTE_FWENUM_MEMBER(ETestInt, eMinus2), TRTE_FWENUM_MEMBER(ETestInt, eMinus1),
        TRTE_FWENUM_MEMBER(ETestInt, eZero),   TRTE_FWENUM_MEMBER(ETestInt, eTwo),
        TRTE_FWENUM_MEMBER(ETestInt, eThree),  TRTE_FWENUM_MEMBER(ETestInt, e),
    };
};

// Two names share the value 1 on purpose; the enumeration serves only as the negative case for the
// uniqueness check.
enum class ETestDup : std::uint8_t { eA = 1, eB = 1 };
template <>
struct FwEnumTraits<ETestDup> {
    static constexpr EFwEnumKind kKind = EFwEnumKind::eEnum;
    static constexpr std::array kMembers = {TRTE_FWENUM_MEMBER(ETestDup, eA), TRTE_FWENUM_MEMBER(ETestDup, eB)};
};

// Forwards to SystemInfo::IsPlatform_ so a test can pass platform names of its own choosing. It is
// declared in trte itself, because a class in the unnamed namespace would be a different type from
// any trte::SystemInfoTestPeer named elsewhere.
class SystemInfoTestPeer {
public:
    static bool IsPlatform(std::string_view name_) { return SystemInfo::IsPlatform_(name_); }
};

namespace {

// These checks run at compile time, so a broken rule stops the build instead of failing a test.
static_assert(!fwenum::HasUniqueValues<ETestDup>());
static_assert(fwenum::HasUniqueValues<ETestFlag>());
// A scoped enumeration does not turn into an int by itself; callers that need the number go
// through fwenum::ToInt.
static_assert(!std::is_convertible_v<EPPVersion, int>);

TEST(EnumBases, CompactNames) {
    EXPECT_EQ(compactName(EDepInjCmd::eInject), "Inject");
    // Covers the member function on a wrapper object, while the line above passes a bare member to
    // the free function. Both must drop the same prefix.
    EXPECT_EQ(EDepInjCmd(EDepInjCmd::eDontCare).compactName(), "DontCare");
    EXPECT_EQ(EExecutionCmdID(EExecutionCmdID::eContinueOrOK).compactName(), "ContinueOrOK");
    // Only the leading "e" is removed, so an empty text is a valid result here and not a sign of
    // failure.
    EXPECT_EQ(compactName(ETestInt::e), "");
    EXPECT_EQ(compactName(EPPVersion::eVersion5), "Version5");
    // 7 is no member of ETestInt, and a value without a name raises an exception rather than
    // giving an empty text.
    EXPECT_THROW(compactName(static_cast<ETestInt>(7)), std::invalid_argument);

    EXPECT_EQ(compactName(ETestFlag::ebfB), "bfB");
    // A combination is spelled as its members' compact names joined by "|", lowest bit first: 0x1
    // | 0x4 gives "bfA|ebfC", so only the very first name loses its "e".
    EXPECT_EQ(compactName(ETestFlag::ebfA | ETestFlag::ebfC), "bfA|ebfC");
    EXPECT_THROW(compactName(static_cast<ETestFlag>(0)), std::invalid_argument);
    // 0x9 is 0x1 plus the unnamed 0x8. One unknown bit is enough to refuse the whole value,
    // instead of naming just the known part.
    EXPECT_THROW(compactName(static_cast<ETestFlag>(0x9)), std::invalid_argument);
}

TEST(EnumBases, BitPositions) {
    struct Case {
        std::uint32_t value;
        int left;
        int right;
    };
    // Positions count from zero at the lowest bit, and -1 means that no bit is set. For 10, binary
    // 1010, the leftmost set bit is 3 and the rightmost is 1; a single bit such as 8 gives 3 for
    // both.
    const Case cases[] = {{0, -1, -1}, {1, 0, 0}, {8, 3, 3}, {10, 3, 1}, {6, 2, 1}, {0x80000000u, 31, 31}};
    for (const auto& c : cases) {
        const auto f = static_cast<ETestFlag>(c.value);
        EXPECT_EQ(leftMostBitPosition(f), c.left) << c.value;
        EXPECT_EQ(rightMostBitPosition(f), c.right) << c.value;
    }
    // With all 64 bits set the two ends are 63 and 0, so the result 63 shows that passing false
    // asks for the leftmost bit and that the full 64-bit width is handled.
    EXPECT_EQ(FwIntFlag::GetBitPosition_(~std::uint64_t{0}, false), 63);
}

TEST(EnumBases, FlagOperatorsAndLookUps) {
    auto f = ETestFlag::ebfA | ETestFlag::ebfB;
    // Starting from 0x3, clearing ebfA leaves 0x2, and toggling ebfC afterwards gives 0x6.
    f &= ~ETestFlag::ebfA;
    EXPECT_EQ(f, ETestFlag::ebfB);
    f ^= ETestFlag::ebfC;
    EXPECT_EQ(static_cast<std::uint32_t>(f), 6u);

    EXPECT_EQ(fwenum::FromValue<ETestInt>(-1), ETestInt::eMinus1);
    // 1 lies between existing members but is not one itself, so the look-up returns an empty
    // optional; being inside the range is not enough.
    EXPECT_FALSE(fwenum::FromValue<ETestInt>(1).has_value());
    EXPECT_TRUE(fwenum::IsMember<ETestInt>(3));
    // Name keeps the "e" prefix, unlike compactName.
    EXPECT_EQ(fwenum::Name(ETestInt::eTwo), "eTwo");
}

TEST(ExecutionCmdID, MembersAndPredicates) {
    struct Case {
        EExecutionCmdID cmd;
        int value;
        const char* compact;
        bool ok, nok, cont, cancel, stop, abort;
    };
    // Each row lists the command, its number, its compact name and the six predicates in the order
    // of the struct's fields. Cancel and stop both count as NOK, whereas abort is neither OK nor
    // NOK, so code testing only isNOK() does not catch an abort.
    const Case cases[] = {
        {EExecutionCmdID::eAbortOrFailed, -1, "AbortOrFailed", false, false, false, false, false, true},
        {EExecutionCmdID::eCancelOrNOK, 0, "CancelOrNOK", false, true, false, true, false, false},
        {EExecutionCmdID::eStopOrNOK, 1, "StopOrNOK", false, true, false, false, true, false},
        {EExecutionCmdID::eContinueOrOK, 2, "ContinueOrOK", true, false, true, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.compact);
        EXPECT_EQ(c.cmd.value(), c.value);
        // Compares the wrapper object directly with a plain integer, in addition to the value()
        // comparison above.
        EXPECT_EQ(c.cmd, c.value);
        EXPECT_EQ(c.cmd.compactName(), c.compact);
        EXPECT_EQ(c.cmd.isOK(), c.ok);
        EXPECT_EQ(c.cmd.isNOK(), c.nok);
        EXPECT_EQ(c.cmd.isContinue(), c.cont);
        EXPECT_EQ(c.cmd.isCancel(), c.cancel);
        EXPECT_EQ(c.cmd.isStop(), c.stop);
        EXPECT_EQ(c.cmd.isAbort(), c.abort);
    }
    EXPECT_EQ(EExecutionCmdID::OK(), EExecutionCmdID::eContinueOrOK);
    EXPECT_EQ(EExecutionCmdID::Continue(), EExecutionCmdID::eContinueOrOK);
    // Two commands satisfy isNOK(), but the NOK() factory has to yield one of them, and that is
    // stop, not cancel.
    EXPECT_EQ(EExecutionCmdID::NOK(), EExecutionCmdID::eStopOrNOK);
    EXPECT_EQ(EExecutionCmdID::Stop(), EExecutionCmdID::eStopOrNOK);
    EXPECT_EQ(EExecutionCmdID::Cancel(), EExecutionCmdID::eCancelOrNOK);
    EXPECT_EQ(EExecutionCmdID::Abort(), EExecutionCmdID::eAbortOrFailed);
    EXPECT_LT(EExecutionCmdID::eAbortOrFailed, EExecutionCmdID::eContinueOrOK);
}

// ConvertFrom maps an answer of almost any type to a command. Booleans give continue or stop,
// commands pass through unchanged, registered integer enumerations go by their number, and
// whatever is not recognised becomes abort.
TEST(ExecutionCmdID, ConvertFrom) {
    using X = EExecutionCmdID;
    using Api = tavrinrte::api::EExecutionCmdID;
    EXPECT_EQ(X::ConvertFrom(true), X::eContinueOrOK);
    EXPECT_EQ(X::ConvertFrom(false), X::eStopOrNOK);
    EXPECT_EQ(X::ConvertFrom(std::nullopt), X::eAbortOrFailed);
    EXPECT_EQ(X::ConvertFrom(nullptr), X::eAbortOrFailed);
    EXPECT_EQ(X::ConvertFrom(std::optional<bool>{}), X::eAbortOrFailed);
    EXPECT_EQ(X::ConvertFrom(std::optional<bool>{true}), X::eContinueOrOK);
    // A bare integer is refused even when its number matches a command: 2 is the value of
    // eContinueOrOK, yet the result is abort. Numbers count only when they come from an integer
    // enumeration.
    EXPECT_EQ(X::ConvertFrom(2), X::eAbortOrFailed);
    EXPECT_EQ(X::ConvertFrom(0), X::eAbortOrFailed);
    EXPECT_EQ(X::ConvertFrom(std::string("continue")), X::eAbortOrFailed);
    EXPECT_EQ(X::ConvertFrom(X::eCancelOrNOK), X::eCancelOrNOK);
    EXPECT_EQ(X::ConvertFrom(X(X::eStopOrNOK)), X::eStopOrNOK);
    // Other integer enumerations go by value.
    EXPECT_EQ(X::ConvertFrom(ETestInt::eTwo), X::eContinueOrOK);
    // ETestInt has members on both sides of the command range: 0 becomes cancel and -1 abort by
    // match, while 3 and -2 match no command and fall back to abort.
    EXPECT_EQ(X::ConvertFrom(ETestInt::eZero), X::eCancelOrNOK);
    EXPECT_EQ(X::ConvertFrom(ETestInt::eMinus1), X::eAbortOrFailed);
    EXPECT_EQ(X::ConvertFrom(ETestInt::eThree), X::eAbortOrFailed);
    EXPECT_EQ(X::ConvertFrom(ETestInt::eMinus2), X::eAbortOrFailed);
    // The number decides, not the meaning: eInject is 1 and so reads as stop, eReInject is 2 and
    // reads as continue, and eCore with 100 matches nothing.
    EXPECT_EQ(X::ConvertFrom(EDepInjCmd::eInject), X::eStopOrNOK);
    EXPECT_EQ(X::ConvertFrom(EDepInjCmd(EDepInjCmd::eReInject)), X::eContinueOrOK);
    EXPECT_EQ(X::ConvertFrom(ESubSysID::eCore), X::eAbortOrFailed);
    // Flag and plain enumerations are no integer enumerations.
    EXPECT_EQ(X::ConvertFrom(ETestFlag::ebfA), X::eAbortOrFailed);
    EXPECT_EQ(X::ConvertFrom(EPPVersion::eVersion2), X::eAbortOrFailed);
    // The front end's answers keep their meaning.
    EXPECT_EQ(X::ConvertFrom(Api::ABORT), X::eAbortOrFailed);
    EXPECT_EQ(X::ConvertFrom(Api::CANCEL), X::eCancelOrNOK);
    EXPECT_EQ(X::ConvertFrom(Api::STOP), X::eStopOrNOK);
    EXPECT_EQ(X::ConvertFrom(Api::CONTINUE), X::eContinueOrOK);
    // Dynamic answers.
    EXPECT_EQ(X::ConvertFrom(std::any(true)), X::eContinueOrOK);
    EXPECT_EQ(X::ConvertFrom(std::any(Api::STOP)), X::eStopOrNOK);
    EXPECT_EQ(X::ConvertFrom(std::any(EDepInjCmd::eInject)), X::eStopOrNOK);
    // Wrapping does not loosen the rules: an integer inside std::any or Value is still refused,
    // and an empty holder counts as no answer, hence abort.
    EXPECT_EQ(X::ConvertFrom(std::any(2)), X::eAbortOrFailed);
    EXPECT_EQ(X::ConvertFrom(std::any()), X::eAbortOrFailed);
    EXPECT_EQ(X::ConvertFrom(Value(false)), X::eStopOrNOK);
    EXPECT_EQ(X::ConvertFrom(Value(2)), X::eAbortOrFailed);
    EXPECT_EQ(X::ConvertFrom(Value()), X::eAbortOrFailed);
}

TEST(ExecutionCmdID, DynamicAnswersAgreeWithTypedOnes) {
    using X = EExecutionCmdID;
    using Api = tavrinrte::api::EExecutionCmdID;
    struct Case {
        std::string name;
        X typed;
        X dynamic;
    };
    std::vector<Case> cases;
    // Converts the same value twice, once with its static type and once hidden in std::any, and
    // stores both results. The value is taken by copy so that std::any receives the plain type,
    // including optionals as a whole. A new type accepted by ConvertFrom deserves a row here,
    // since the typed and the dynamic path must agree.
    auto add = [&](std::string name_, auto v_) {
        cases.push_back({std::move(name_), X::ConvertFrom(v_), X::ConvertFrom(std::any(v_))});
    };
    add("true", true);
    add("false", false);
    add("optional true", std::optional<bool>{true});
    add("optional none", std::optional<bool>{});
    add("command", X(X::eCancelOrNOK));
    add("command member", X::eStopOrNOK);
    add("optional command", std::optional<X>{X::Continue()});
    add("front end continue", Api::CONTINUE);
    add("front end cancel", Api::CANCEL);
    add("optional front end", std::optional<Api>{Api::STOP});
    add("injection member", EDepInjCmd::eReInject);
    add("injection command", EDepInjCmd(EDepInjCmd::eFinalize));
    add("optional injection", std::optional<EDepInjCmd>{EDepInjCmd(EDepInjCmd::eDontCare)});
    add("subsystem", ESubSysID(ESubSysID::eCore));
    add("plain integer", 2);
    add("text", std::string("continue"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.dynamic, c.typed);
    }
}

// Stands in for the cease record; its one answer is whether the cease is at its ending stage.
class FakeCeaseTLB : public ILcCeaseTLBView {
public:
    explicit FakeCeaseTLB(bool ending_) : ending(ending_) {}
    bool _isEndingCease() const override { return ending; }
    bool ending;
};

class FakeRunnable : public IAbsRunnableView {
public:
    // With every flag false and no record, a fresh object describes a runnable that has not
    // started, which maps to stop. A test sets just the flags its case needs.
    bool invalid = false, cease = false, running = false, aborting = false, failed = false, canceling = false;
    std::shared_ptr<const ILcCeaseTLBView> tlb;
    bool _isInvalid() const override { return invalid; }
    bool _isInLcCeaseMode() const override { return cease; }
    std::shared_ptr<const ILcCeaseTLBView> _lcCeaseTLBView() const override { return tlb; }
    bool isRunning() const override { return running; }
    bool isAborting() const override { return aborting; }
    bool isFailed() const override { return failed; }
    bool isCanceling() const override { return canceling; }
};

TEST(ExecutionCmdID, MapExecState2ExecCmdID) {
    using X = EExecutionCmdID;
    // Separates a missing record from one that is present but not ending, since a plain bool could
    // not express all three situations.
    enum class Tlb { eNone, eEnding, eOther };
    struct Case {
        const char* what;
        bool invalid, cease;
        Tlb tlb;
        bool running, aborting, failed, canceling;
        X expected;
    };
    // Rows set several flags at once to pin the precedence. Invalid comes first, then cease mode,
    // where an ending record gives abort and a missing or other one gives stop even while running.
    // Outside cease mode running wins over aborting and failed, those two win over canceling, and
    // with nothing set the result is stop.
    const Case cases[] = {
        {"invalid outranks all", true, true, Tlb::eOther, true, false, false, false, X::eAbortOrFailed},
        {"cease mode without record", false, true, Tlb::eNone, false, false, false, false, X::eStopOrNOK},
        {"cease mode, ending, running", false, true, Tlb::eEnding, true, false, false, false, X::eAbortOrFailed},
        {"cease mode, other state, running", false, true, Tlb::eOther, true, false, false, false, X::eStopOrNOK},
        {"running although failed", false, false, Tlb::eNone, true, true, true, false, X::eContinueOrOK},
        {"aborting", false, false, Tlb::eNone, false, true, false, true, X::eAbortOrFailed},
        {"failed", false, false, Tlb::eNone, false, false, true, true, X::eAbortOrFailed},
        {"canceling", false, false, Tlb::eNone, false, false, false, true, X::eCancelOrNOK},
        {"not started yet", false, false, Tlb::eNone, false, false, false, false, X::eStopOrNOK},
        {"record ignored outside cease mode", false, false, Tlb::eEnding, true, false, false, false, X::eContinueOrOK},
    };
    for (const auto& c : cases) {
        // Built anew for each row so that no flag or record carries over from the previous one.
        FakeRunnable r;
        r.invalid = c.invalid;
        r.cease = c.cease;
        r.running = c.running;
        r.aborting = c.aborting;
        r.failed = c.failed;
        r.canceling = c.canceling;
        // For eNone the pointer stays null, which is the case of cease mode without a record.
        if (c.tlb != Tlb::eNone) {
            r.tlb = std::make_shared<FakeCeaseTLB>(c.tlb == Tlb::eEnding);
        }
        EXPECT_EQ(X::MapExecState2ExecCmdID(&r), c.expected) << c.what;
    }
    // A null runnable is accepted input and gives abort.
    EXPECT_EQ(X::MapExecState2ExecCmdID(nullptr), X::eAbortOrFailed);
}

TEST(DepInjCmd, Predicates) {
    struct Case {
        EDepInjCmd cmd;
        int value;
        bool inject, reInject, deInject, finalize;
    };
    const Case cases[] = {
        {EDepInjCmd::eDontCare, 0, false, false, false, false}, {EDepInjCmd::eInject, 1, true, false, false, false},
        {EDepInjCmd::eReInject, 2, false, true, false, false},  {EDepInjCmd::eDeInject, 3, false, false, true, false},
        {EDepInjCmd::eFinalize, 4, false, false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(c.cmd.value(), c.value);
        EXPECT_EQ(c.cmd.isInject(), c.inject);
        EXPECT_EQ(c.cmd.isReInject(), c.reInject);
        EXPECT_EQ(c.cmd.isDeInject(), c.deInject);
        EXPECT_EQ(c.cmd.isFinalize(), c.finalize);
        // Bools add up as integers, so this holds the free functions to the same number of hits as
        // the table: one for each command, except eDontCare with zero.
        EXPECT_EQ(isInject(c.cmd) + isReInject(c.cmd) + isDeInject(c.cmd) + isFinalize(c.cmd),
                  c.inject + c.reInject + c.deInject + c.finalize);
    }
    // Ties the table to the enumeration: adding a member without a row fails here.
    EXPECT_EQ(fwenum::Members<EDepInjCmd::Enum>().size(), std::size(cases));
}

TEST(SubSysID, ValuesAndClassifiers) {
    struct Case {
        ESubSysID id;
        int value;
        const char* compact;
        bool tl, core, pub;
    };
    // Rows must follow the definition order of the enumeration, because the loop pairs them with
    // the members by index. The core members 101 to 103 are not top level, and eCore and eErrH are
    // top level without being public.
    const Case cases[] = {
        {ESubSysID::eCore, 100, "Core", true, false, false},
        {ESubSysID::eLogging, 101, "Logging", false, true, false},
        {ESubSysID::eIPC, 102, "IPC", false, true, false},
        {ESubSysID::eSupervisor, 103, "Supervisor", false, true, false},
        {ESubSysID::eErrH, 200, "ErrH", true, false, false},
        {ESubSysID::eTmr, 300, "Tmr", true, false, true},
        {ESubSysID::eMsg, 400, "Msg", true, false, true},
        {ESubSysID::eMP, 500, "MP", true, false, true},
    };
    const auto members = fwenum::Values<ESubSysID::Enum>();
    // Has to be a fatal check: if the sizes differed, the loop could index past the end of the
    // table.
    ASSERT_EQ(members.size(), std::size(cases));
    int coreCount = 0;
    for (std::size_t i = 0; i < members.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.compact);
        EXPECT_EQ(members[i], c.id);  // definition order
        EXPECT_EQ(c.id.value(), c.value);
        EXPECT_EQ(c.id.compactName(), c.compact);
        EXPECT_EQ(c.id._isTLSubsystem(), c.tl);
        EXPECT_EQ(c.id._isCoreMember(), c.core);
        EXPECT_EQ(c.id._isPublicSubsystem(), c.pub);
        // Each identifier is either a top level subsystem or a core member, never both and never
        // neither.
        EXPECT_NE(c.id._isTLSubsystem(), c.id._isCoreMember());
        EXPECT_EQ(c.id._isLogging(), c.id == ESubSysID::eLogging);
        EXPECT_EQ(c.id._isIPC(), c.id == ESubSysID::eIPC);
        EXPECT_EQ(c.id._isSupervisor(), c.id == ESubSysID::eSupervisor);
        EXPECT_EQ(c.id._isTmr(), c.id == ESubSysID::eTmr);
        EXPECT_EQ(c.id._isMsg(), c.id == ESubSysID::eMsg);
        EXPECT_EQ(c.id._isMP(), c.id == ESubSysID::eMP);
        coreCount += c.id._isCoreMember() ? 1 : 0;
    }
    EXPECT_EQ(ESubSysID::_GetCoreMembersCount(), 3);
    // Compares the reported count with the one gathered in the loop, so a new core member needs
    // the count adjusted as well.
    EXPECT_EQ(ESubSysID::_GetCoreMembersCount(), coreCount);
    EXPECT_TRUE(fwenum::IsMember<ESubSysID::Enum>(103));
    EXPECT_FALSE(fwenum::IsMember<ESubSysID::Enum>(104));
    EXPECT_EQ(fwenum::FromValue<ESubSysID::Enum>(200), ESubSysID::eErrH);
    EXPECT_EQ(fwenum::Name(ESubSysID::eMP), "eMP");
    EXPECT_EQ(ESubSysID::eIPC, 102);
    EXPECT_GT(ESubSysID::eMP, ESubSysID::eMsg);
}

TEST(CommonDefines, StrToBool) {
    // twoWay is the result expected when the flag is false, oneWay when it is true. Each row
    // carries a captureless lambda, which converts to a plain function pointer, so that arguments
    // of different types fit into one table.
    struct Case {
        const char* what;
        std::optional<bool> twoWay;
        std::optional<bool> oneWay;
        std::optional<bool> (*conv)(bool);
    };
    // Only the exact texts "true" and "false" are recognised; case and blanks matter. Anything
    // else gives no value with the flag off, but false with it on, so " true" yields nullopt in
    // one mode and false in the other. Non-string values and a null pointer are handled the same
    // way and do not throw.
    const Case cases[] = {
        {"true", true, true, [](bool b) { return CommonDefines::_StrToBool("true", b); }},
        {"false", false, false, [](bool b) { return CommonDefines::_StrToBool(std::string("false"), b); }},
        {"True", std::nullopt, false, [](bool b) { return CommonDefines::_StrToBool(std::string_view("True"), b); }},
        {" true", std::nullopt, false, [](bool b) { return CommonDefines::_StrToBool(" true", b); }},
        {"empty", std::nullopt, false, [](bool b) { return CommonDefines::_StrToBool("", b); }},
        {"number", std::nullopt, false, [](bool b) { return CommonDefines::_StrToBool(Value(1), b); }},
        {"null pointer", std::nullopt, false,
         [](bool b) { return CommonDefines::_StrToBool(static_cast<const char*>(nullptr), b); }},
        {"string value", true, true, [](bool b) { return CommonDefines::_StrToBool(Value("true"), b); }},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.conv(false), c.twoWay) << c.what;
        EXPECT_EQ(c.conv(true), c.oneWay) << c.what;
    }
}

TEST(CommonDefines, ConstantsAndLimits) {
    EXPECT_EQ(CommonDefines::_DASH_LINE_LONG, std::string(80, '-'));
    EXPECT_EQ(CommonDefines::_DASH_LINE_SHORT, std::string(5, '-'));
    EXPECT_EQ(CommonDefines::_CHAR_SIGN_ESCAP, "\\");
    EXPECT_EQ(CommonDefines::_STR_EMPTY, "");
    EXPECT_EQ(CommonDefines::_STR_NONE, "None");
    EXPECT_EQ(CommonDefines::_STR_ENCODING_UTF8, "utf-8");
    EXPECT_EQ(Limits::MAX_INT, std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(Limits::MIN_INT, std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(fwenum::ToInt(EPPVersion::eVersion5), 5);
    EXPECT_EQ(fwenum::Values<EPPVersion>().size(), 6u);
}

TEST(FwVersion, RunTimeVersion) {
    EXPECT_EQ(FwVersion::_GetRteVersionInfo(), "v1.0");
    EXPECT_EQ(FwVersion::_GetRteVersionInfo(true), "v1.0");
    // The first argument asks for the short form and the second drops the "v". Version 1.0.0 reads
    // "1.0" even in the long form, because a patch number of zero is left out.
    EXPECT_EQ(FwVersion::_GetRteVersionInfo(false, true), "1.0");
    const std::array<std::int64_t, 3> expected{1, 0, 0};
    EXPECT_EQ(FwVersion::_GetRteVersionRawInfo(), expected);
    EXPECT_EQ(FwVersion::_GetRteVersionInfo(), "v1.0");
}

TEST(FwVersion, FrontEndVersion) {
    // Expects that no front end version has been stored yet in this process, shown as "-" without
    // a prefix. Any test that stores one must therefore run later; GoogleTest runs the tests of a
    // suite in definition order by default.
    EXPECT_EQ(FwVersion::_GetFeVersionInfo(), "-");
    EXPECT_EQ(FwVersion::_GetFeVersionInfo(true, true), "-");

    FwVersion::_SetFeVersionRawInfo(Value::array({2, 4, 0}));
    EXPECT_EQ(FwVersion::_GetFeVersionInfo(), "v2.4");

    FwVersion::_SetFeVersionRawInfo(Value::array({2, 4, 1}));
    EXPECT_EQ(FwVersion::_GetFeVersionInfo(), "v2.4.1");
    EXPECT_EQ(FwVersion::_GetFeVersionInfo(true), "v2.4");
    EXPECT_EQ(FwVersion::_GetFeVersionInfo(false, true), "2.4.1");
    EXPECT_EQ(FwVersion::_GetFeVersionInfo(true, true), "2.4");

    // Stage and sequence number are dropped when stored.
    FwVersion::_SetFeVersionRawInfo(Value::array({2, 4, 1, "b", 2}));
    EXPECT_EQ(FwVersion::_GetFeVersionInfo(), "v2.4.1");

    // Positions not supplied stay absent.
    FwVersion::_SetFeVersionRawInfo(Value::array({2}));
    // The setter accepts a short array, and the missing minor number then shows up as the text
    // "None" rather than raising an error.
    EXPECT_EQ(FwVersion::_GetFeVersionInfo(true), "v2.None");

    FwVersion::_SetFeVersionRawInfo(Value::array({3, 1, 7}));
    // A rejected value must leave the stored one untouched, which is why 3.1.7 is set first and
    // read back after both throws.
    EXPECT_THROW(FwVersion::_SetFeVersionRawInfo(Value()), std::invalid_argument);
    EXPECT_THROW(FwVersion::_SetFeVersionRawInfo(Value(5)), std::invalid_argument);
    EXPECT_EQ(FwVersion::_GetFeVersionInfo(), "v3.1.7");
}

TEST(FwVersion, VersionTexts) {
    struct Case {
        Value raw;
        bool bShort;
        bool bSkipPrefix;
        const char* text;
    };
    // The short form drops only the patch number, so 2.4.1b2 becomes 2.4b2. A null patch is
    // skipped, a null stage also suppresses the sequence number after it, and items beyond the
    // fifth are ignored. A bool in a number's place is spelled "True".
    const Case cases[] = {
        {Value(), false, false, "-"},
        {Value(), true, true, "-"},
        {Value::array({2, 4, 1, "b", 2}), false, false, "v2.4.1b2"},
        {Value::array({2, 4, 1, "b", 2}), true, false, "v2.4b2"},
        {Value::array({2, 4, nullptr, "b"}), false, false, "v2.4b"},
        {Value::array({2, 4, 1, nullptr, 2}), false, false, "v2.4.1"},
        {Value::array({2, 4}), true, false, "v2.4"},
        {Value::array({2, 4, 1, "b", 2, 9}), false, true, "2.4.1b2"},
        {Value::array({2, 4, true}), false, false, "v2.4.True"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FwVersion::_GetVersionInfo(c.raw, c.bShort, c.bSkipPrefix), c.text) << c.raw.dump();
    }
    // Unlike the setter, this function does not fill in missing positions: the long form needs
    // three items and the short form two. An array that is too short raises out_of_range, while a
    // value that is no array raises invalid_argument.
    EXPECT_THROW(FwVersion::_GetVersionInfo(Value::array({2, 4})), std::out_of_range);
    EXPECT_THROW(FwVersion::_GetVersionInfo(Value::array({2}), true), std::out_of_range);
    EXPECT_THROW(FwVersion::_GetVersionInfo(Value("2.4")), std::invalid_argument);
}

TEST(FwVersion, ConcurrentSetAndGetSeeWholeValues) {
    // Taken before the writer starts, because the reader may get its first texts before anything
    // new is stored, and the earlier value depends on which tests ran before.
    const std::string before = FwVersion::_GetFeVersionInfo();
    std::thread writer([] {
        for (int i = 0; i < 200; ++i) {
            // Both versions repeat one digit, so a read that mixed two writes would show up as
            // something like "v1.2.2". The last round, 199, is odd and leaves 1.1.1 stored.
            FwVersion::_SetFeVersionRawInfo(i % 2 ? Value::array({1, 1, 1}) : Value::array({2, 2, 2}));
        }
    });
    for (int i = 0; i < 200; ++i) {
        const auto t = FwVersion::_GetFeVersionInfo();
        // Keep this check non-fatal: a fatal one would return before join(), and destroying a
        // thread that is still joinable terminates the program.
        EXPECT_TRUE(t == before || t == "v1.1.1" || t == "v2.2.2") << t;
    }
    writer.join();
}

TEST(SystemInfo, HostAnswers) {
    // Exactly one of the two byte orders must be reported.
    EXPECT_NE(SystemInfo::_IsBigEndian(), SystemInfo::_IsLittleEndian());
    EXPECT_TRUE(SystemInfo::_IsGilDisabled());
    EXPECT_FALSE(PyIsGilEnabled());
    EXPECT_TRUE(SystemInfo::_IsPyVersionSupported());
    EXPECT_TRUE(SystemInfo::_IsPyVersionSupportedOfficialFTPython());
    EXPECT_EQ(SystemInfo::_GetCpuCoresCount(), static_cast<std::int64_t>(std::thread::hardware_concurrency()));
    // The platform checks hold only on a Linux host; elsewhere this test and the next one fail.
    EXPECT_EQ(SystemInfo::_GetPlatform(), "Linux");
    EXPECT_TRUE(SystemInfo::_IsPlatformLinux());
    EXPECT_FALSE(SystemInfo::_IsPlatformMacOS());
    EXPECT_FALSE(SystemInfo::_IsPlatformWindows());
    const auto [text, major, minor] = SystemInfo::_GetPythonVerInfo();
    EXPECT_EQ(text, SystemInfo::_GetPythonVer());
    EXPECT_FALSE(text.empty());
    EXPECT_GT(major, 0);
    EXPECT_GE(minor, 0);
}

TEST(SystemInfo, PlatformNameMatchesWholeNameIgnoringCase) {
    EXPECT_TRUE(SystemInfoTestPeer::IsPlatform("linux"));
    EXPECT_TRUE(SystemInfoTestPeer::IsPlatform("LiNuX"));
    // Neither a prefix of the platform name nor a longer name that starts with it may match; only
    // letter case is ignored.
    EXPECT_FALSE(SystemInfoTestPeer::IsPlatform("Lin"));
    EXPECT_FALSE(SystemInfoTestPeer::IsPlatform("Linux2"));
}

}  // namespace
}  // namespace trte
