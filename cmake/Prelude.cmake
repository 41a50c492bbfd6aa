# Preludes (cmake/prelude/<name>.hpp): the standard and third-party headers every source of a
# target may use without including them. Each is compiled once per target as a precompiled header
# instead of being parsed again in every jumbo group. The generated wrapper names the prelude by
# its path from the project root ("cmake/prelude/<name>.hpp", found through the project's include
# directory), so it reads the same in every clone and the compiler cache serves the header and the
# objects built on it (CCACHE_SLOPPINESS carries pch_defines,time_macros for that).
# WRENLO_PCH=OFF forces the prelude into each file with -include instead.
option(WRENLO_PCH "Precompile the preludes" ON)

function(wrenlo_prelude target name)
    if(WRENLO_PCH)
        target_precompile_headers(${target} PRIVATE "\"cmake/prelude/${name}.hpp\"")
    else()
        target_compile_options(${target} PRIVATE -include ${PROJECT_SOURCE_DIR}/cmake/prelude/${name}.hpp)
    endif()
endfunction()

# Lets `target` use the prelude precompiled for `from` (same compile flags): the test executables
# share one.
function(wrenlo_prelude_from target from name)
    if(WRENLO_PCH)
        target_precompile_headers(${target} REUSE_FROM ${from})
    else()
        target_compile_options(${target} PRIVATE -include ${PROJECT_SOURCE_DIR}/cmake/prelude/${name}.hpp)
    endif()
endfunction()
