# Warning flags for the project's own targets. Library headers come in as system headers
# (pkg-config and Qt imported targets), so -Werror never fires on code we do not own.
function(lumadex_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wnon-virtual-dtor -Woverloaded-virtual)
  if(LUMADEX_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
