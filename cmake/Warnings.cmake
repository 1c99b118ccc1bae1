# Project code: warnings are errors, and so is any deprecated FFmpeg declaration.
function(vexmor_project_target target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Werror -Werror=deprecated-declarations)
endfunction()

# The fuzz build compiles with clang: GCC's warning names in pragmas are unknown
# there, and clang's extra findings do not break it (GCC's build is the gate).
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  add_compile_options(-Wno-unknown-warning-option -Wno-error=unused-private-field)
endif()
