/*
 * Checks that a class made of LcDelegateClient and IUTaskConn behaves as one object: calls through
 * the interface must change the state that the delegate client reports, and clean-up must run once
 * whichever handle starts it.
 */
#include "trte/rfw/fwssys/assys/ifs/ifmultitask.hpp"

#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "trte/rfw/fwssys/fwcore/lc/lcdelegateclient.hpp"

namespace trte {
namespace {

// Reports normal operation and no shutdown, the least a delegate needs to be accepted here.
struct NormalDelegate : ILcDelegate {
    NormalDelegate(CtorKey key_, std::optional<std::int64_t> ppass_) : ILcDelegate(key_, ppass_) {}
    std::optional<bool> _PxyIsLcDelegateModeShutdown() const override { return false; }
    std::optional<ELcOperationModeID> _PxyGetLcDelegateOperationMode() const override {
        return ELcOperationModeID::eLcNormal;
    }
};

// A delegate client plus the connection interface, as the application-task
// connection is made: text, clean-up and the delegate setter are the earlier
// base's, forwarded so that callers holding the interface reach them.
class ConnLike : public LcDelegateClient, public IUTaskConn {
public:
    int cleanUps = 0;

    std::string ToString() const override { return LcDelegateClient::ToString(); }
    void CleanUp() override { LcDelegateClient::CleanUp(); }
    void _PcSetLcDelegate(const std::shared_ptr<ILcDelegate>& lcPxy_, bool bForceUnset_ = false) override {
        LcDelegateClient::_PcSetLcDelegate(lcPxy_, bForceUnset_);
    }

protected:
    // Counts the runs, then lets the base release its own part; without the forward the client's
    // clean-up would be skipped.
    void _CleanUp() override {
        ++cleanUps;
        LcDelegateClient::_CleanUp();
    }
    std::optional<std::string> _ToString() const override { return std::string("ConnLike"); }
};

TEST(IUTaskConnTest, EarlierBaseAnswersThroughTheInterface) {
    auto obj = std::make_shared<ConnLike>();
    std::shared_ptr<IUTaskConn> conn = obj;
    EXPECT_EQ(conn->ToString(), "ConnLike");

    auto dlg = ProtAbsSlotsObject::Create<NormalDelegate>(0);
    conn->_PcSetLcDelegate(dlg);
    EXPECT_TRUE(obj->_PcIsLcDelegateSet());
    EXPECT_EQ(obj->_PcGetLcDelegate(), dlg);
    // The null pointer is passed with bForceUnset_ true to take the delegate away.
    conn->_PcSetLcDelegate(nullptr, true);
    EXPECT_FALSE(obj->_PcIsLcDelegateSet());

    // Three calls through two handles must give one run of _CleanUp.
    conn->CleanUp();
    conn->CleanUp();
    obj->CleanUp();
    EXPECT_EQ(obj->cleanUps, 1);
    EXPECT_TRUE(obj->isCleanedUp());
}

}  // namespace
}  // namespace trte
