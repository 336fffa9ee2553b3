/*
 * Checks FwInvocable, a wrapper that turns functions, lambdas, bound methods, registered names,
 * functor objects and classes into one callable taking std::any arguments. A specification that
 * cannot be used gives an invalid wrapper and, if asked for, a report, which ReportCapture
 * collects. Arguments that do not fit the declared parameters raise std::invalid_argument instead.
 * Lookups by module or method name depend on RegisterOnce having filled the registry first. The
 * last tests cover CleanUp, after which a wrapper is inert, also when calls are running on another
 * thread.
 */
#include "trte/rfw/fwssys/fwcore/base/fwinvocable.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <stdexcept>
#include <thread>
#include <unordered_set>

#include "support/testsupport.hpp"
#include "trte/rfw/fwssys/fwcore/logging/vlogapi.hpp"
#include "support/testsupport.hpp"

namespace trte {
namespace {

int Add(int a_, int b_) { return a_ + b_; }
int Sub(int a_, int b_) { return a_ - b_; }
// Takes its argument by reference, so callers have to pass std::ref for the change to reach their
// variable.
void Bump(int& v_) { ++v_; }
// The result shows how the arguments were distributed: a missing b_ adds 100 and each surplus
// argument adds 1000. With 1, an empty optional and two extras it gives 1 + 100 + 2000 = 2101.
int Count(int a_, std::optional<int> b_, FwVarArgs rest_) {
    return a_ + b_.value_or(100) + static_cast<int>(rest_.args.size()) * 1000;
}

// Add accumulates in base, so its result depends on earlier calls on the same object. Twice is
// static and serves the lookups through a class.
struct Counter {
    int base = 0;
    int Add(int v_) { return base += v_; }
    static int Twice(int v_) { return 2 * v_; }
};

struct Adder {
    int k = 1;
    int operator()(int v_) const { return v_ + k; }
};

// The running total in calls reveals what was executed, since the wrapper drops the operator's
// result. For the argument 2, Shape adds 2 and Square adds 20.
struct Shape {
    virtual ~Shape() = default;
    virtual int operator()(int v_) { return calls += v_; }
    int calls = 0;
};
struct Square : Shape {
    int operator()(int v_) override { return calls += 10 * v_; }
};

// Any test that looks up names calls this first, so the tests can run alone or in any order. The
// local static makes the registration happen once per process, however often this is called.
void RegisterOnce() {
    static const bool b = [] {
        FwCallableRegistry::RegisterModuleFunction("mathmod", "add", &Add);
        FwCallableRegistry::RegisterModuleFunction("mathmod", "sub", &Sub);
        FwCallableRegistry::RegisterClassFunction<Counter>("Add", &Counter::Add);
        FwCallableRegistry::RegisterClassFunction<Counter>("Twice", &Counter::Twice);
        return true;
    }();
    (void)b;
}

// Throws std::bad_any_cast when the result is empty or not an int, so a call that returned nothing
// fails the test.
int AsInt(const std::any& a_) { return std::any_cast<int>(a_); }

TEST(FwInvocable, EachFormCallsComparesAndHashes) {
    RegisterOnce();
    // Two counters keep the rows independent: obj receives just the 4 of the bound method row and
    // other just the 1 of the row by name. With a single counter, the total would carry over from
    // one row to the next.
    auto obj = std::make_shared<Counter>();
    auto other = std::make_shared<Counter>();
    auto adder = std::make_shared<Adder>();
    auto lambda = [](int v_) { return v_ * 3; };

    // The wrappers a and b are built separately from the same callable and must be equal, while
    // different must not be. Each row is invoked once, through a.
    struct Row {
        const char* name;
        FwInvocable a, b, different;
        ECIFSpecType st;
        std::vector<std::any> args;
        int expected;
    };
    std::vector<Row> rows;
    rows.push_back(
        {"function", FwInvocable(&Add), FwInvocable(&Add), FwInvocable(&Sub), ECIFSpecType::eByFunction, {2, 3}, 5});
    rows.push_back({"bound method",
                    FwInvocable(FwBind(obj, &Counter::Add)),
                    FwInvocable(FwBind(obj, &Counter::Add)),
                    FwInvocable(FwBind(other, &Counter::Add)),
                    ECIFSpecType::eByInstanceMethod,
                    {4},
                    4});
    rows.push_back({"method by name on object",
                    FwInvocable(other, "Add"),
                    FwInvocable(FwBind(other, &Counter::Add)),
                    FwInvocable(obj, "Add"),
                    ECIFSpecType::eByInstanceMethod,
                    {1},
                    1});
    rows.push_back({"module function",
                    FwInvocable(std::string("mathmod"), "add"),
                    FwInvocable("mathmod", "add"),
                    FwInvocable("mathmod", "sub"),
                    ECIFSpecType::eByModuleFunction,
                    {2, 3},
                    5});
    // The same static function counts as different when it is given as a plain pointer, so the way
    // of specifying it takes part in the comparison.
    rows.push_back({"static method",
                    FwInvocable(FwClass<Counter>{}, "Twice"),
                    FwInvocable(FwClass<Counter>{}, "Twice"),
                    FwInvocable(&Counter::Twice),
                    ECIFSpecType::eByStaticMethod,
                    {21},
                    42});
    // Functor objects are compared by identity: a second Adder is different although its k is also
    // 1.
    rows.push_back({"functor object",
                    FwInvocable(adder),
                    FwInvocable(adder),
                    FwInvocable(std::make_shared<Adder>()),
                    ECIFSpecType::eByCallableInstance,
                    {1},
                    2});
    rows.push_back({"stateless lambda",
                    FwInvocable(lambda),
                    FwInvocable(lambda),
                    FwInvocable([](int v_) { return v_; }),
                    ECIFSpecType::eByFunction,
                    {2},
                    6});
    // The explicit nullopt selects the constructor that takes a source; with the wrapper alone
    // this would be an ordinary copy. The source's callable is taken over, so the type is
    // eByFunction and the result equals a direct wrapper of Add.
    rows.push_back({"wrapper as source",
                    FwInvocable(FwInvocable(&Add), std::nullopt),
                    FwInvocable(&Add),
                    FwInvocable(&Sub),
                    ECIFSpecType::eByFunction,
                    {1, 1},
                    2});

    for (auto& r : rows) {
        SCOPED_TRACE(r.name);
        ASSERT_TRUE(r.a.isValid());
        EXPECT_EQ(r.a.ifSpecType(), r.st);
        EXPECT_EQ(AsInt(r.a.Invoke(r.args)), r.expected);
        EXPECT_TRUE(r.a == r.b);
        EXPECT_FALSE(r.a != r.b);
        EXPECT_EQ(r.a.Hash(), r.b.Hash());
        EXPECT_TRUE(r.a != r.different);
        EXPECT_FALSE(r.a == r.different);
        auto c = r.a.Clone();
        ASSERT_TRUE(c.has_value());
        EXPECT_TRUE(*c == r.a);
        EXPECT_EQ(c->Hash(), r.a.Hash());
        // The set shrinks to one element only if the hash and the equality agree for all three
        // wrappers.
        std::unordered_set<FwInvocable> set{r.a, r.b, *c};
        EXPECT_EQ(set.size(), 1u);
    }
}

// Every closure returned here has the same type, so wrappers of MakeAdder(1) and MakeAdder(2) can
// be told apart only by the captured value.
auto MakeAdder(int k_) {
    return [k_](int v_) { return v_ + k_; };
}

// Lambdas and std::function are functions; wrappers of the same callable
// object compare equal as far as C++ can tell objects apart.
TEST(FwInvocable, LambdasAndStdFunctions) {
    int hits = 0;
    const std::string word = "w";
    // This closure changes hits, which starts at 0 and is touched by one call in the loop below,
    // hence the expected 3 for the argument 3.
    auto byRef = [&hits](int v_) { return hits += v_; };
    auto withText = [word](int v_) { return v_ + static_cast<int>(word.size()); };
    // Holds one closure object that several wrappers can point to. Passing withText itself gives
    // each wrapper a copy of its own.
    auto shared = std::make_shared<decltype(withText)>(withText);
    const std::function<int(int, int)> fnOfAdd(&Add);
    const std::function<int(int)> fnOfLambda(MakeAdder(5));

    // A null callbackName means that the expected name is taken from b, as for the std::function
    // around Add, which must answer the plain function's own name.
    struct Row {
        const char* name;
        FwInvocable a, b;  // b: the same callable, made anew
        bool bEqual;       // whether a and b compare equal
        FwInvocable different;
        const char* callbackName;
        std::vector<std::any> args;
        int expected;
    };
    std::vector<Row> rows;
    rows.push_back({"capturing a value",
                    FwInvocable(MakeAdder(1)),
                    FwInvocable(MakeAdder(1)),
                    true,
                    FwInvocable(MakeAdder(2)),
                    "<lambda>",
                    {1},
                    2});
    rows.push_back({"capturing a reference",
                    FwInvocable(byRef),
                    FwInvocable(byRef),
                    true,
                    FwInvocable([&hits](int v_) { return hits -= v_; }),
                    "<lambda>",
                    {3},
                    3});
    // Two wrappers of a closure with a captured string are unequal although the text is the same,
    // since each holds its own copy. The next row shares one closure object, and there the
    // wrappers are equal.
    rows.push_back({"capturing a string, by value",
                    FwInvocable(withText),
                    FwInvocable(withText),
                    false,
                    FwInvocable(MakeAdder(1)),
                    "<lambda>",
                    {1},
                    2});
    rows.push_back({"capturing a string, shared",
                    FwInvocable(shared),
                    FwInvocable(shared),
                    true,
                    FwInvocable(withText),
                    "<lambda>",
                    {1},
                    2});
    // A std::function that holds a plain function pointer is treated as that function and equals a
    // wrapper of &Add. Around a lambda, in the next row, two wrappers of the same std::function
    // stay unequal.
    rows.push_back({"std::function of a function",
                    FwInvocable(fnOfAdd),
                    FwInvocable(&Add),
                    true,
                    FwInvocable(&Sub),
                    nullptr,
                    {2, 3},
                    5});
    rows.push_back({"std::function of a lambda",
                    FwInvocable(fnOfLambda),
                    FwInvocable(fnOfLambda),
                    false,
                    FwInvocable(MakeAdder(5)),
                    "<lambda>",
                    {1},
                    6});

    // Created after the rows are built, so the zero count below covers the queries, calls,
    // comparisons and clones inside the loop.
    vlogapi::ReportCapture cap;
    for (auto& r : rows) {
        SCOPED_TRACE(r.name);
        ASSERT_TRUE(r.a.isValid());
        EXPECT_EQ(r.a.ifSpecType(), ECIFSpecType::eByFunction);
        EXPECT_TRUE(r.a.isSpecifiedByFunction());
        EXPECT_EQ(r.a.callbackName(), r.callbackName ? std::string(r.callbackName) : *r.b.callbackName());
        EXPECT_EQ(AsInt(r.a.Invoke(r.args)), r.expected);
        EXPECT_EQ(r.a == r.b, r.bEqual);
        EXPECT_EQ(r.a != r.b, !r.bEqual);
        // Hashes are compared for equal wrappers only, because unequal ones are allowed to
        // collide.
        if (r.bEqual) {
            EXPECT_EQ(r.a.Hash(), r.b.Hash());
        }
        EXPECT_TRUE(r.a != r.different);
        // Copies and clones of one wrapper are always the same callable.
        const FwInvocable copy = r.a;
        // This must hold even for the rows where a and b differ, because a copy refers to the same
        // callable as its source.
        EXPECT_TRUE(copy == r.a);
        EXPECT_TRUE(*r.a.Clone() == r.a);
        EXPECT_EQ(copy.Hash(), r.a.Hash());
    }
    EXPECT_EQ(cap.Count(), 0u);

    // A method name given with a lambda is not used, with the warning of a function.
    FwInvocable named([](int v_) { return v_; }, "Run");
    EXPECT_TRUE(named.isSpecifiedByFunction());
    EXPECT_EQ(cap.Count("LogWarning"), 1u);

    // A mutable lambda keeps its state in the wrapper's copy.
    FwInvocable counter([n = 0](int v_) mutable { return n += v_; });
    // The captured n starts at 0 and is kept between calls: 0 + 2 = 2, then 2 + 3 = 5.
    EXPECT_EQ(AsInt(counter(2)), 2);
    EXPECT_EQ(AsInt(counter(3)), 5);
}

TEST(FwInvocable, GenericLambdaIsRefusedWithItsReason) {
    // The call operator of a generic lambda is a template, so there is no single parameter list to
    // match arguments against.
    auto generic = [](auto v_) { return v_; };
    vlogapi::ReportCapture cap;
    EXPECT_EQ(FwInvocable::GetCallableSpecType(generic), ECIFSpecType::eInvalid);
    EXPECT_EQ(cap.Count(), 0u);  // silent by default

    FwInvocable inv(generic);
    EXPECT_FALSE(inv.isValid());
    EXPECT_TRUE(cap.Has(EFwErrorCode::FE_00077));
    ASSERT_EQ(cap.Count("LogWarning"), 1u);
    bool named = false;
    for (const auto& rec : cap.Records()) {
        // The warning has to name the closure type with its auto parameter. The search text ends
        // at the # because the number that follows is not part of what is checked.
        if (rec.msg && rec.msg->find("{lambda(auto:1)#") != std::string::npos) named = true;
    }
    EXPECT_TRUE(named);
}

TEST(FwInvocable, CallableClassCallsTheGivenInstance) {
    // A wrapped class holds no object. The first argument of every call supplies the instance and
    // the remaining ones go to its operator.
    FwInvocable inv{FwClass<Shape>{}};
    ASSERT_EQ(inv.ifSpecType(), ECIFSpecType::eByCallableClass);
    EXPECT_EQ(inv, FwInvocable(FwClass<Shape>{}));
    EXPECT_NE(inv, FwInvocable(FwClass<Square>{}));
    EXPECT_EQ(inv.callbackName(), "Shape");

    std::shared_ptr<Shape> base = std::make_shared<Shape>();
    // The pointer is declared as a pointer to Shape on purpose: std::any keeps the exact type it
    // is given, and the virtual operator then leads to Square.
    std::shared_ptr<Shape> sq = std::make_shared<Square>();
    vlogapi::ReportCapture cap;
    // The instance's own result is dropped; a subclass runs its own operator.
    EXPECT_FALSE(inv(base, 2).has_value());
    EXPECT_FALSE(inv(sq, 2).has_value());
    EXPECT_EQ(base->calls, 2);
    EXPECT_EQ(sq->calls, 20);
    EXPECT_EQ(cap.Count(), 0u);

    // No instance, or something else first: reported, nothing called.
    EXPECT_FALSE(inv().has_value());
    EXPECT_FALSE(inv(FwClass<Shape>{}, 2).has_value());
    // One report for the call without arguments and one for the call that passed the class token
    // in place of an instance.
    EXPECT_EQ(cap.Count("LogOEC"), 2u);
    EXPECT_TRUE(cap.Has(EFwErrorCode::FE_00931));
}

TEST(FwInvocable, FailedSpecificationsReportAsSelected) {
    RegisterOnce();
    auto obj = std::make_shared<Counter>();
    int notCallable = 3;
    using F = int (*)(int, int);
    // The wrapper is made by a function because each row is built twice, with reporting on and
    // off. The code tells the causes apart, such as an unknown module from an unknown attribute,
    // and bAlways marks the one cause that is reported even when reporting is off.
    struct Row {
        const char* name;
        std::function<FwInvocable(bool bThrowx_)> make;
        EFwErrorCode ec;
        bool bAlways;  // reported whatever bThrowx_ says
    };
    const std::vector<Row> rows = {
        {"null function", [](bool t_) { return FwInvocable(F{nullptr}, std::nullopt, t_); }, EFwErrorCode::FE_00072,
         false},
        {"null object", [](bool t_) { return FwInvocable(std::shared_ptr<Counter>(), "Add", t_); },
         EFwErrorCode::FE_00072, false},
        {"unknown module", [](bool t_) { return FwInvocable("nomod", "add", t_); }, EFwErrorCode::FE_00074, false},
        {"unknown attribute", [](bool t_) { return FwInvocable("mathmod", "mul", t_); }, EFwErrorCode::FE_00075, false},
        {"unknown method", [obj](bool t_) { return FwInvocable(obj, "Nope", t_); }, EFwErrorCode::FE_00075, false},
        {"static function through an object", [obj](bool t_) { return FwInvocable(obj, "Twice", t_); },
         EFwErrorCode::FE_00076, true},
        {"text without name", [](bool t_) { return FwInvocable(std::string("mathmod"), std::nullopt, t_); },
         EFwErrorCode::FE_00077, false},
        {"plain value", [notCallable](bool t_) { return FwInvocable(notCallable, std::nullopt, t_); },
         EFwErrorCode::FE_00077, false},
        {"object without call operator", [obj](bool t_) { return FwInvocable(obj, std::nullopt, t_); },
         EFwErrorCode::FE_00077, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        for (bool bThrowx : {true, false}) {
            // A new capture for each construction keeps the counts apart, so exactly one report or
            // none can be expected.
            vlogapi::ReportCapture cap;
            FwInvocable inv = r.make(bThrowx);
            EXPECT_FALSE(inv.isValid());
            // A failed wrapper has no type at all, whereas the static query further down answers
            // eInvalid for the same kind of failure.
            EXPECT_FALSE(inv.ifSpecType().has_value());
            const bool bReported = bThrowx || r.bAlways;
            EXPECT_EQ(cap.Count("LogOEC"), bReported ? 1u : 0u);
            if (bReported) {
                EXPECT_TRUE(cap.Has(r.ec));
                EXPECT_TRUE(cap.Records().front().bFatal);
            }
        }
    }
    // The silent queries agree with construction.
    EXPECT_EQ(FwInvocable::GetCallableSpecType("nomod", "add"), ECIFSpecType::eInvalid);
    EXPECT_FALSE(FwInvocable::IsValidCallableSpec("nomod", "add"));
    // The query names the source itself, here a wrapper. Building from that wrapper yields the
    // type of the inner callable instead, as the "wrapper as source" row shows.
    EXPECT_EQ(FwInvocable::GetCallableSpecType(FwInvocable(&Add)), ECIFSpecType::eByCallableIF);
    EXPECT_TRUE(FwInvocable::IsValidCallableSpec(obj, "Add"));
    // This factory answers a bad specification with an empty optional, not with an invalid
    // wrapper.
    EXPECT_FALSE(FwInvocable::CreateInstance(F{nullptr}).has_value());
}

TEST(FwInvocable, MethodNameWithFunctionIsWarnedAndIgnored) {
    vlogapi::ReportCapture cap;
    FwInvocable inv(&Add, "whatever");
    EXPECT_EQ(inv.ifSpecType(), ECIFSpecType::eByFunction);
    EXPECT_EQ(inv, FwInvocable(&Add));
    EXPECT_EQ(cap.Count("LogWarning"), 1u);
    ASSERT_TRUE(cap.Records().front().msg.has_value());
    // The ignored name has to appear in the warning so that the caller can find the needless
    // argument.
    EXPECT_NE(cap.Records().front().msg->find("whatever"), std::string::npos);
    cap.Clear();
    EXPECT_EQ(FwInvocable::GetCallableSpecType(&Add, "whatever"), ECIFSpecType::eByFunction);
    // The last argument turns the warning off, and the static query before it gives none either,
    // so the cleared capture stays empty.
    FwInvocable quiet(&Add, "whatever", true, false);
    EXPECT_EQ(cap.Count(), 0u);
}

TEST(FwInvocable, ArgumentsAreMatchedToTheDeclaredParameters) {
    FwInvocable count(&Count);
    // The missing optional counts as 100, so 1 gives 101. On the next line the plain int 2 is
    // accepted for the optional parameter and gives 1 + 2 = 3.
    EXPECT_EQ(AsInt(count(1)), 101);
    EXPECT_EQ(AsInt(count(1, 2)), 3);
    EXPECT_EQ(AsInt(count(1, std::optional<int>{}, 'x', "y")), 2101);
    // Refused in turn are a missing required argument, one of the wrong type, and a surplus one
    // for a function without an FwVarArgs parameter.
    EXPECT_THROW(count(), std::invalid_argument);
    EXPECT_THROW(count("one"), std::invalid_argument);
    EXPECT_THROW(FwInvocable{&Add}(1, 2, 3), std::invalid_argument);

    int v = 1;
    FwInvocable bump(&Bump);
    // A function returning void gives an empty std::any. The call with a plain v further down is
    // refused, since the increment would go to a copy and be lost.
    EXPECT_FALSE(bump(std::ref(v)).has_value());
    EXPECT_EQ(v, 2);
    EXPECT_THROW(bump(v), std::invalid_argument);

    // What the callable raises passes through.
    FwInvocable thrower([](int) -> int { throw std::runtime_error("boom"); });
    EXPECT_THROW(thrower(1), std::runtime_error);
}

TEST(FwInvocable, CleanedUpWrapperIsInertAndStillPrintable) {
    FwInvocable inv(&Add);
    const std::string before = inv.ToString();
    EXPECT_NE(before.find("ByFunction"), std::string::npos);
    inv.CleanUp();
    // A second clean-up has to be harmless.
    inv.CleanUp();
    EXPECT_FALSE(inv.isValid());
    EXPECT_FALSE(inv.callbackName().has_value());
    EXPECT_FALSE(inv.isSpecifiedByFunction());
    EXPECT_FALSE(inv.Clone().has_value());
    // Hash has no empty answer to give and therefore throws, unlike callbackName and Clone, which
    // return an empty optional.
    EXPECT_THROW((void)inv.Hash(), std::invalid_argument);
    EXPECT_NO_THROW((void)inv.ToString());
    EXPECT_NE(inv.ToString().find("Invalid"), std::string::npos);

    vlogapi::ReportCapture cap;
    // Calling an inert wrapper is reported and gives an empty result; it does not throw.
    EXPECT_FALSE(inv(1, 2).has_value());
    EXPECT_TRUE(cap.Has(EFwErrorCode::FE_00071));
    // Invalid wrappers have the same (empty) fields.
    EXPECT_EQ(inv, FwInvocable());
}

TEST(FwInvocable, CallRacingCleanUpNeverSeesFreedState) {
    auto obj = std::make_shared<Counter>();
    FwInvocable inv(FwBind(obj, &Counter::Add));
    std::weak_ptr<Counter> weak = obj;
    // Drops the test's own reference, so the wrapper keeps the Counter alive and the weak pointer
    // can show when it is released.
    obj.reset();
    // The time limit turns a deadlock between the call and the clean-up into a failure instead of
    // a hanging test.
    testsupport::RunWithTimeLimit(std::chrono::seconds(60), [&] {
        std::atomic<bool> bGo{false};
        std::thread caller([&] {
            vlogapi::ReportCapture cap;
            // The caller spins until the flag is set, so that its first calls overlap with CleanUp
            // and do not finish before it starts.
            while (!bGo.load()) {
            }
            // Results are ignored because both outcomes are valid: a sum from before the clean-up,
            // or an empty value with a report after it.
            for (int i = 0; i < 2000; ++i) (void)inv(1);
        });
        bGo.store(true);
        inv.CleanUp();
        // The join comes before the flag leaves scope and before the checks below, so no call is
        // still holding the object when its release is tested.
        caller.join();
    });
    EXPECT_FALSE(inv.isValid());
    // The wrapper owned the object; clean-up released it.
    EXPECT_TRUE(weak.expired());
}

}  // namespace
}  // namespace trte
