/*
 * Checks the error ID conversions and the seed that tells a master process from the others. The
 * conversions are plain tables, but seeds share state held per process: the first creation decides
 * whether later ones count as master, so the tests that depend on it start with _Reset. A seed
 * crosses the fork in the form made by ToValue and read by FromValue.
 */
#include "trte/rfw/fwssys/fwmp/pxs/pxsdefinitions.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "trte/rfw/fwtdb/fwtxthelper.hpp"

namespace trte {
namespace {

using E = EPxsTXErrorID;
using C = PxsTXErrorIDConv;

// Of the numbers tried, 0, 40, 46 and 55 are known and win over the default, as 46 does over
// eSuccess; 1, 39, 56 and -15 fall back to the default, or to none where none is given.
TEST(PxsTXErrorID, FromIntTable) {
    struct Case {
        const char* name;
        std::int64_t in;
        std::optional<E> def;
        std::optional<E> want;
    };
    const Case cases[] = {
        {"zero", 0, std::nullopt, E::eSuccess},
        {"forty", 40, std::nullopt, E::eDontCare},
        {"fifty-five", 55, std::nullopt, E::eOtherXcpByChildProcess},
        {"forty-six", 46, E::eSuccess, E::eOpenRteToken},
        {"thirty-nine", 39, E::eOpenRteToken, E::eOpenRteToken},
        {"fifty-six", 56, E::eOpenRteToken, E::eOpenRteToken},
        {"minus fifteen", -15, std::nullopt, std::nullopt},
        {"one", 1, E::eWriteRteToken, E::eWriteRteToken},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(C::_FromInt(c.in, c.def), c.want);
    }
    EXPECT_EQ(C::_FromInt(E::eOpenRteToken, std::nullopt), E::eOpenRteToken);
}

TEST(PxsTXErrorID, FromInt2StrTable) {
    struct Case {
        const char* name;
        std::int64_t in;
        std::string want;
    };
    // A known ID gives number and name, an unknown number just its digits. Of the negative ones,
    // -15 and -9 carry a text, while -2 stays bare.
    const Case cases[] = {
        {"success", 0, "0:Success"},
        {"low level", 41, "41:LowLevelTokenError"},
        {"detached", 51, "51:DetachedFromFW"},
        {"one", 1, "1"},
        {"fifty-six", 56, "56"},
        {"sigterm", -15, "-15:" + Txt(EFwTxtID::eLogMsg_XProcConn_TID_021)},
        {"sigkill", -9, "-9:" + Txt(EFwTxtID::eLogMsg_XProcConn_TID_022)},
        {"sigint", -2, "-2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(C::_FromInt2Str(c.in), c.want);
    }
    EXPECT_EQ(C::_FromInt2Str(E::eDetachedFromFW), "51:DetachedFromFW");
    EXPECT_EQ(C::_FromInt2Str(std::optional<std::int64_t>()), "None");
    EXPECT_EQ(C::_FromInt2Str(std::string("text")), "text");
    EXPECT_EQ(compactName(E::eAttchToChildProcess), "AttchToChildProcess");
}

TEST(PxsSeed, MasterFirstInFreshProcess) {
    PxsSeed::_Reset();
    auto a = PxsSeed::CheckCreateMasterSeed();
    auto b = PxsSeed::CheckCreateMasterSeed();
    EXPECT_NE(a, b);
    EXPECT_EQ(a->seed(), ::getpid());
    EXPECT_TRUE(a->isMaster());
    EXPECT_EQ(b->seed(), a->seed());
    EXPECT_TRUE(b->isMaster());
    EXPECT_EQ(a->ToString(), "");
}

// A plain seed made first settles the process as non-master, and the reset lets a master be
// created again.
TEST(PxsSeed, PlainCreationFirstKeepsNonMaster) {
    PxsSeed::_Reset();
    PxsSeed plain;
    EXPECT_FALSE(plain.isMaster());
    EXPECT_FALSE(PxsSeed::CheckCreateMasterSeed()->isMaster());
    PxsSeed::_Reset();
    EXPECT_TRUE(PxsSeed::CheckCreateMasterSeed()->isMaster());
}

TEST(PxsSeed, CloneInChildKeepsParentsSeed) {
    PxsSeed::_Reset();
    auto master = PxsSeed::CheckCreateMasterSeed();
    const Value sent = master->ToValue();
    const pid_t parent = ::getpid();
    const pid_t p = ::fork();
    ASSERT_GE(p, 0);
    // A gtest failure inside the child would not reach the parent, so the checks are gathered in
    // ok and handed over as the exit status. _exit also keeps the child from running the remaining
    // tests.
    if (p == 0) {
        // A fresh child: the restored seed keeps the parent's values.
        PxsSeed::_Reset();
        auto got = PxsSeed::FromValue(sent);
        bool ok = got && got->seed() == parent && got->isMaster();
        // The clone takes over the parent's values, while got itself changes to the child's
        // process ID and loses the master mark. A second clone therefore copies these new values.
        auto clone = got->CloneAndUpdateChild();
        ok = ok && clone->seed() == parent && clone->isMaster();
        ok = ok && got->seed() == ::getpid() && !got->isMaster();
        auto second = got->CloneAndUpdateChild();
        ok = ok && second->seed() == ::getpid() && !second->isMaster();
        ::_exit(ok ? 0 : 1);
    }
    int st = 0;
    ASSERT_EQ(::waitpid(p, &st, 0), p);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
}

TEST(PxsSeed, FromValueRefusesOtherForms) {
    for (const Value& v : {Value(), Value(3), Value{{"s", 1}}, Value{{"s", "1"}, {"m", true}},
                           Value{{"s", 1}, {"m", 1}}, Value{{"s", 1}, {"m", true}, {"x", 0}}}) {
        SCOPED_TRACE(v.dump());
        EXPECT_EQ(PxsSeed::FromValue(v), nullptr);
    }
}

}  // namespace
}  // namespace trte
