# The shapes of taskshapes_refused.cpp, in pairs: the shape (built with
# -DTRTE_SHAPE_<shape>) and the text of the one static_assert its build stops
# at. Read by tests/CMakeLists.txt (the build's compiler) and by
# tests/install/installtest.cmake (against the installed package, with the
# compiler of the build installed: g++ and clang++ in CI).
set(TRTE_TASK_SHAPES_REFUSED
  PRIVATE "RunXTask of the task class cannot be read: make its override public or protected"
  SECOND_BASE "TearDownXTask of the task class cannot be read: make its override public or protected"
  FINAL_PROTECTED "RunXTask of the task class cannot be read: the class is final"
  BASE_PRIVATE "RunXTask of the task class cannot be read, although the class or a base class of it declares"
  OTHER_SIGNATURE "RunXTask of the task class is hidden by a member RunXTask of another signature"
  ABSTRACT "MakeTask: the task class is abstract"
  PRIVATE_CONSTRUCTOR "MakeTask cannot call a constructor of the task class with the arguments given")
# What fails each: an error inside the header or the standard library, or a
# second error.
set(TRTE_TASK_SHAPES_REFUSED_FAIL "is a private member|is a protected member|private within|protected within|multiple base|could not be resolved|abstract class type|allocator_traits|error:.*error:")
