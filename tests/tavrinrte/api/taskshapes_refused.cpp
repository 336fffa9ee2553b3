// Task classes MakeTask cannot make or whose callbacks it cannot read, and
// calls that leave the configuration out: each build stops at the one
// static_assert that names the cause and what to change, or, where the
// compiler rejects the class first, at that error and the static_assert
// (the texts are in taskshapes_refused.cmake).
#include <nlohmann/json.hpp>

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
#elif defined(TRTE_SHAPE_BASE_PRIVATE)
// A private override in a base class, the friend declared in the class made.
class Mid : public api::Task {
    api::ExecCmd RunXTask(const api::Value&, const api::Value&) override { return false; }
};
class Shape : public Mid {
    friend api::TaskAccess;
};
#elif defined(TRTE_SHAPE_OTHER_SIGNATURE)
// A run callback that takes its arguments by value, without override: no
// override, it hides the callback.
struct Shape : api::Task {
    api::ExecCmd RunXTask(api::Value, api::Value) { return false; }
};
#elif defined(TRTE_SHAPE_ABSTRACT)
// A pure virtual function of a base class left without an override.
struct Mid : api::Task {
    virtual int Work() = 0;
};
struct Shape : Mid {
    api::ExecCmd RunXTask(const api::Value&, const api::Value&) override { return false; }
};
#elif defined(TRTE_SHAPE_TWO_PRIVATE)
// Two private overrides without the friend declaration: one error, for the first.
class Shape : public api::Task {
    api::ExecCmd RunXTask(const api::Value&, const api::Value&) override { return false; }
    api::ExecCmd TearDownXTask() override { return false; }
};
#elif defined(TRTE_SHAPE_OVERRIDE_RUN)
// Overrides of another signature marked override, which the compiler rejects first.
struct Shape : api::Task {
    api::ExecCmd RunXTask(const api::Value&) override { return false; }
};
#elif defined(TRTE_SHAPE_OVERRIDE_MESSAGE)
struct Shape : api::Task {
    api::ExecCmd ProcessExternalMessage(api::Message&) override { return false; }
};
#elif defined(TRTE_SHAPE_OVERRIDE_TEARDOWN)
struct Shape : api::Task {
    api::ExecCmd TearDownXTask(int) override { return false; }
};
#elif defined(TRTE_SHAPE_OVERRIDE_WITH_FRIEND)
class Shape : public api::Task {
    friend api::TaskAccess;

public:
    api::ExecCmd RunXTask(const api::Value&) override { return false; }
};
#elif defined(TRTE_SHAPE_NO_CONFIG) || defined(TRTE_SHAPE_NO_CONFIG_MAIN)
// The constructor's arguments given without the configuration before them.
struct Shape : api::Task {
    Shape(int, std::string) {}
    api::ExecCmd RunXTask(const api::Value&, const api::Value&) override { return false; }
};
#elif defined(TRTE_SHAPE_PRIVATE_CONSTRUCTOR)
// A private constructor called through the class's own factory, without the
// friend declaration.
class Shape : public api::Task {
public:
    static std::shared_ptr<Shape> Create(int n_) { return api::MakeTask<Shape>(std::nullopt, n_); }
    api::ExecCmd RunXTask(const api::Value&, const api::Value&) override { return false; }

private:
    explicit Shape(int) {}
};
#define TRTE_SHAPE_MADE_BY_FACTORY
#endif

#if defined(TRTE_SHAPE_MADE_BY_FACTORY)
void Make() { (void)Shape::Create(1); }
#elif defined(TRTE_SHAPE_NO_CONFIG)
void Make() { (void)api::MakeTask<Shape>(5, "five"); }
#elif defined(TRTE_SHAPE_NO_CONFIG_MAIN)
void Make() { (void)api::MakeMainTask<Shape>(5, "five"); }
#else
void Make() { (void)api::MakeTask<Shape>(); }
#endif
