#include "trte/rfw/fwssys/fwmsg/disp/msgclustermap.hpp"

#include <gtest/gtest.h>

namespace trte {
namespace {

// A pair is a member only once registered; the cluster is made on first use
// and grows; de-injection empties the map, other commands keep it.
TEST(MsgClusterMapTest, RegisterQueryAndClear) {
    MsgClusterMap::_DepInjection(EDepInjCmd::eDeInject);
    {
        HostLock lk(MsgClusterMap::_ClassLock());
        EXPECT_FALSE(MsgClusterMap::IsClusterMember(10, 1));
        EXPECT_TRUE(MsgClusterMap::UpdateCluster(10, 1));
        EXPECT_TRUE(MsgClusterMap::IsClusterMember(10, 1));
        EXPECT_FALSE(MsgClusterMap::IsClusterMember(10, 2));
        EXPECT_FALSE(MsgClusterMap::IsClusterMember(11, 1));
        EXPECT_TRUE(MsgClusterMap::UpdateCluster(10, 2));
        EXPECT_TRUE(MsgClusterMap::IsClusterMember(10, 2));
    }
    EXPECT_EQ(MsgClusterMap::_Size(), 1u);
    MsgClusterMap::_DepInjection(EDepInjCmd::eInject);
    EXPECT_EQ(MsgClusterMap::_Size(), 1u);
    MsgClusterMap::_DepInjection(EDepInjCmd::eDeInject);
    EXPECT_EQ(MsgClusterMap::_Size(), 0u);
    HostLock lk(MsgClusterMap::_ClassLock());
    EXPECT_FALSE(MsgClusterMap::IsClusterMember(10, 1));
}

}  // namespace
}  // namespace trte
