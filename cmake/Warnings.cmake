# Project code: warnings are errors, and so is any deprecated FFmpeg declaration.
function(vexmor_project_target target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Werror -Werror=deprecated-declarations)
endfunction()
