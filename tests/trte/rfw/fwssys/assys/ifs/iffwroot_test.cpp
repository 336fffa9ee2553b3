#include "trte/rfw/fwssys/assys/ifs/iffwroot.hpp"

#include <memory>

#include <gtest/gtest.h>

#include "trte/rfw/fwssys/fwcore/types/commontypes2.hpp"

namespace trte {
namespace {

// An object base plus the interface, as the framework root is made: the
// object holds one base, so one clean-up flag, reachable from the interface.
class RootLike : public AbsSlotsObject, public IFwRoot {
public:
    int cleanUps = 0;
    bool _StartFwRoot(const std::shared_ptr<BinarySemaphore>& /*semStart_*/) override { return !isCleanedUp(); }

protected:
    void _CleanUp() override { ++cleanUps; }
    std::optional<std::string> _ToString() const override { return std::string("RootLike"); }
};

TEST(IFwRootTest, OneObjectBaseBehindTheInterface) {
    auto obj = std::make_shared<RootLike>();
    std::shared_ptr<IFwRoot> root = obj;
    EXPECT_TRUE(root->_StartFwRoot(nullptr));
    auto* base = dynamic_cast<AOBase*>(root.get());
    ASSERT_NE(base, nullptr);
    EXPECT_EQ(base->ToString(), "RootLike");
    base->CleanUp();
    obj->CleanUp();
    EXPECT_EQ(obj->cleanUps, 1);
    EXPECT_TRUE(obj->isCleanedUp());
    EXPECT_FALSE(root->_StartFwRoot(nullptr));
}

}  // namespace
}  // namespace trte
