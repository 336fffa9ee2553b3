# The shapes of taskshapes_refused.cpp, in pairs: the shape (built with
# -DTRTE_SHAPE_<shape>) and the text of the one static_assert its build stops
# at. Read by tests/CMakeLists.txt (the build's compiler) and by
# tests/install/installtest.cmake (against the installed package, with the
# compiler of the build installed: g++ and clang++ in CI).
set(TRTE_TASK_SHAPES_REFUSED
  PRIVATE "RunXTask of the task class cannot be read: make its override public or protected, or declare .friend tavrinrte::api::TaskAccess.* where the compiler reports that its member marked override does not override or hides the callback, that member has another signature instead"
  TWO_PRIVATE "RunXTask of the task class cannot be read: make its override public or protected"
  SECOND_BASE "TearDownXTask of the task class cannot be read: make its override public or protected"
  FINAL_PROTECTED "RunXTask of the task class cannot be read: the class is final, where an override reads only if public: make its override public"
  BASE_PRIVATE "RunXTask of the task class cannot be read, although the class or a base class of it declares"
  OTHER_SIGNATURE "RunXTask of the task class is hidden by a member RunXTask of another signature"
  ABSTRACT "MakeTask: the task class is abstract"
  PRIVATE_CONSTRUCTOR "MakeTask cannot call a constructor of the task class with the arguments given"
  NO_CONFIG "MakeTask takes the task's configuration first, .* std::nullopt or {} stands before the arguments"
  NO_CONFIG_MAIN "MakeMainTask takes the task's configuration first, .* std::nullopt or {} stands before the arguments")
# What fails each: an error inside the header or the standard library, or a
# second error.
set(TRTE_TASK_SHAPES_REFUSED_FAIL "is a private member|is a protected member|private within|protected within|multiple base|could not be resolved|abstract class type|allocator_traits|no matching function|error:.*error:")
# Callbacks of another signature marked override: the compiler's own error
# comes first; the static_assert after it, the only other error, gives the
# signature to declare.
set(TRTE_TASK_SIG "tavrinrte::api::ExecCmd")
set(TRTE_TASK_PHASE_ARGS "\\(const tavrinrte::api::Value& args, const tavrinrte::api::Value& kwargs\\)")
set(TRTE_TASK_SHAPES_OVERRIDE_REFUSED
  OVERRIDE_RUN "RunXTask of the task class .*declare it as `${TRTE_TASK_SIG} RunXTask${TRTE_TASK_PHASE_ARGS} override`"
  OVERRIDE_MESSAGE "ProcessExternalMessage of the task class .*declare it as `${TRTE_TASK_SIG} ProcessExternalMessage\\(const tavrinrte::api::Message& msg\\) override`"
  OVERRIDE_TEARDOWN "TearDownXTask of the task class .*declare it as `${TRTE_TASK_SIG} TearDownXTask\\(\\) override`"
  OVERRIDE_WITH_FRIEND "RunXTask of the task class .*declare it as `${TRTE_TASK_SIG} RunXTask${TRTE_TASK_PHASE_ARGS} override`")
set(TRTE_TASK_SHAPES_OVERRIDE_REFUSED_FAIL "is a private member|is a protected member|private within|protected within|multiple base|could not be resolved|abstract class type|allocator_traits|no matching function|error:.*error:.*error:")
