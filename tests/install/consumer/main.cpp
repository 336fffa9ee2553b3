// Uses the installed public headers only.
#include "allheaders.hpp"

namespace api = tavrinrte::api;

// Task classes whose overrides are not public build against the package.
class PrivateTask : public api::Task {
    friend api::TaskAccess;
    api::ExecCmd RunXTask(const api::Value&, const api::Value&) override { return false; }
};
class ProtectedTask : public api::Task {
protected:
    api::ExecCmd RunXTask(const api::Value&, const api::Value&) override { return false; }
    int RunXTask(int n_) { return n_; }
};

void MakeTasks() {
    (void)api::MakeTask<PrivateTask>();
    (void)api::MakeTask<ProtectedTask>();
}

int main() {
    return static_cast<int>(tavrinrte::api::ERtePolicyID::eEnableAutoStop);
}
