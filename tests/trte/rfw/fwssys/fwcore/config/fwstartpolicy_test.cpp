/*
 * Checks how start policies are created, answered and cleaned up. A policy is made with an owner's
 * pass and is valid only if the root directory can be found. Validity belongs to each object,
 * while the mask (0x400) and the scope (3, or -1 while unset) belong to the class and survive the
 * clean-up of a policy. The tests therefore read both levels after each step and depend on what
 * the process has already fixed.
 */
#include "trte/rfw/fwssys/fwcore/config/fwstartpolicy.hpp"

#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "support/testsupport.hpp"
#include "trte/rfw/fwtdb/fwtxtdbengine.hpp"

namespace trte {

struct FwStartPolicyTestAccess {
    static std::int64_t SupBM() { return FwStartPolicy::SupBM_(); }
    static std::int64_t SupTS() { return FwStartPolicy::SupTS_(); }
};

namespace {

using ESUPFlag = FwStartPolicy::ESUPFlag;
constexpr std::int64_t kPass = 4711;

// An invalid policy answers the same way whether its construction failed or its owner cleaned it
// up, so both situations share this check.
void ExpectInvalid(const FwStartPolicy& p_) {
    EXPECT_FALSE(p_.isValid());
    EXPECT_FALSE(p_._isReleaseModeEnabled());
    EXPECT_FALSE(p_._isDevModeEnabled());
    EXPECT_FALSE(p_._lcTargetScope().has_value());
    EXPECT_FALSE(p_._tavrinRootDir().has_value());
    EXPECT_EQ(p_.ToString(), "");  // the hook answers none
}

TEST(FwStartPolicy, PoliciesOfAProcessShareMaskAndScope) {
    vlogapi::ReportCapture cap;
    // Taken from the engine before any policy exists, so the later comparison does not depend on
    // where the tests run.
    const auto root = FwTxtDbEngine::_GetTavrinRootAbsPath().first;
    ASSERT_TRUE(root.has_value());

    auto first = FwStartPolicy::Create(kPass);
    ASSERT_TRUE(first->isValid());
    EXPECT_TRUE(first->_isReleaseModeEnabled());
    EXPECT_FALSE(first->_isDevModeEnabled());
    EXPECT_EQ(first->_lcTargetScope(), ELcScope::eFullIPC);
    EXPECT_EQ(first->_tavrinRootDir(), root);
    EXPECT_EQ(first->ToString(), "");
    EXPECT_EQ(FwStartPolicyTestAccess::SupBM(), 0x400);
    EXPECT_EQ(FwStartPolicyTestAccess::SupTS(), 3);

    auto second = FwStartPolicy::Create(kPass + 1);
    EXPECT_TRUE(second->isValid());
    EXPECT_EQ(second->_lcTargetScope(), ELcScope::eFullIPC);
    EXPECT_EQ(FwStartPolicyTestAccess::SupTS(), 3);

    // Only the owner's pass cleans up; the class values stay.
    first->CleanUp();
    // This pass is a real one, but it owns the second policy, so the first must ignore it.
    first->CleanUpByOwnerRequest(kPass + 1);
    EXPECT_TRUE(first->isValid());
    first->CleanUpByOwnerRequest(kPass);
    ExpectInvalid(*first);
    first->CleanUpByOwnerRequest(kPass);
    EXPECT_TRUE(second->isValid());
    EXPECT_EQ(FwStartPolicyTestAccess::SupBM(), 0x400);
    EXPECT_EQ(FwStartPolicyTestAccess::SupTS(), 3);
    EXPECT_TRUE(FwStartPolicy::Create(kPass)->isValid());
    EXPECT_EQ(cap.Count(), 0u);
}

TEST(FwStartPolicy, RootNotFoundFixesTheMaskButNotTheScope) {
    vlogapi::ReportCapture cap;
    FwTxtDbEngine::_SetTavrinRootAbsPath((std::filesystem::temp_directory_path() / "no-such-root-dir-xyz").string());
    auto p = FwStartPolicy::Create(kPass);
    ExpectInvalid(*p);
    EXPECT_EQ(FwStartPolicyTestAccess::SupBM(), 0x400);
    // Needs a process in which no policy has succeeded yet, because a scope once set to 3 is never
    // put back to -1 by a clean-up.
    EXPECT_EQ(FwStartPolicyTestAccess::SupTS(), -1);
    EXPECT_EQ(cap.Count(), 0u);

    // Dropping the override lets the root be found again; a failed first attempt does not block
    // later ones.
    FwTxtDbEngine::_SetTavrinRootAbsPath(std::nullopt);
    auto q = FwStartPolicy::Create(kPass);
    EXPECT_TRUE(q->isValid());
    EXPECT_EQ(FwStartPolicyTestAccess::SupTS(), 3);
    p->CleanUpByOwnerRequest(kPass);  // spent already: nothing happens
    EXPECT_TRUE(q->isValid());
}

TEST(FwStartPolicy, FlagNamesAndMaskOperations) {
    EXPECT_EQ(compactName(ESUPFlag::ebfRM), "RM");
    EXPECT_EQ(compactName(ESUPFlag::ebfNone), "None");
    EXPECT_TRUE(FwStartPolicy::_IsRMSet(ESUPFlag::ebfRM));
    EXPECT_FALSE(FwStartPolicy::_IsRMSet(ESUPFlag::ebfNone));
    EXPECT_EQ(FwStartPolicy::_AddSUPFlag(ESUPFlag::ebfNone, ESUPFlag::ebfRM), ESUPFlag::ebfRM);
}

TEST(FwStartPolicy, FirstConstructionsOnTwoThreadsAgree) {
    testsupport::RunWithTimeLimit(std::chrono::seconds(60), [] {
        std::shared_ptr<FwStartPolicy> a;
        std::shared_ptr<FwStartPolicy> b;
        std::thread t([&] { a = FwStartPolicy::Create(kPass); });
        b = FwStartPolicy::Create(kPass);
        // Joining first makes the other thread's write to a visible before it is read.
        t.join();
        EXPECT_TRUE(a->isValid());
        EXPECT_TRUE(b->isValid());
        EXPECT_EQ(FwStartPolicyTestAccess::SupTS(), 3);
    });
}

}  // namespace
}  // namespace trte
