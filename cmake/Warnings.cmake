# One INTERFACE target carries the warning set, so the program, the library, the stand-in and the
# tests are all held to the same bar. CI turns the warnings into errors with QVN_WERROR.
add_library(qvn_warnings INTERFACE)
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  target_compile_options(qvn_warnings INTERFACE -Wall -Wextra -Wpedantic -Wshadow -Wconversion)
  if(QVN_WERROR)
    target_compile_options(qvn_warnings INTERFACE -Werror)
  endif()
elseif(MSVC)
  target_compile_options(qvn_warnings INTERFACE /W4 $<$<BOOL:${QVN_WERROR}>:/WX>)
endif()
