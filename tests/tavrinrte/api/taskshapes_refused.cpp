// Task classes whose callbacks MakeTask cannot read: each build stops at the
// static_assert that names the callback and what to change in the class.
#include "tavrinrte/api/task.hpp"

namespace api = tavrinrte::api;

#if defined(TRTE_SHAPE_PRIVATE)
// Private overrides without the friend declaration.
class Shape : public api::Task {
    api::ExecCmd RunXTask(const api::Value&, const api::Value&) override { return false; }
};
#elif defined(TRTE_SHAPE_SECOND_BASE)
// A second base class with a member named as a callback the class does not override.
struct Named {
    void TearDownXTask() {}
};
struct Shape : api::Task, Named {
    api::ExecCmd RunXTask(const api::Value&, const api::Value&) override { return false; }
};
#elif defined(TRTE_SHAPE_FINAL_PROTECTED)
// Protected overrides of a final class without the friend declaration.
class Shape final : public api::Task {
protected:
    api::ExecCmd RunXTask(const api::Value&, const api::Value&) override { return false; }
};
#endif

void Make() { (void)api::MakeTask<Shape>(); }
