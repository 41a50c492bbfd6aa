# One GoogleTest executable per subsystem label (s1, s3, deps ...). A test folder declares its
# label with `wrenlo_tests(sN)`; every *_test.cpp in that folder joins the executable sN_tests.
include(GoogleTest)

option(WRENLO_TESTS "Build the test executables" ON)
# Test sources compile at -Og: it costs no more compile time than -O0 (it emits less code), and
# the tests spend much of their time in the inline copies of std::string, json and fmt code that
# their own objects bring, which the linker keeps before the library's. On the heaviest labels the
# tests take 7-13 % less CPU than at -O0 (the json-heavy ones a quarter less); -O1 takes 40 % more
# compile time for no more gain.
# -DWRENLO_TEST_OPT=-O0 builds them unoptimised. The optimiser's guesses at values used before
# they are set (-Wmaybe-uninitialized) are wrong in tables of test cases with optional members:
# they stay off, as they were at -O0. The files compile in jumbo groups (cmake/Jumbo.cmake). Test
# fixtures in anonymous namespaces are fine in jumbo groups: silence the warning about them.
if(NOT DEFINED WRENLO_TEST_OPT)
    set(WRENLO_TEST_OPT -Og)
endif()
set(WRENLO_TEST_FLAGS ${WRENLO_TEST_OPT} -Wno-maybe-uninitialized -Wno-subobject-linkage)

function(wrenlo_tests label)
    if(NOT WRENLO_TESTS)
        return()
    endif()
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
    set_property(GLOBAL APPEND PROPERTY WRENLO_TEST_LABELS ${label})
    set_property(GLOBAL APPEND PROPERTY WRENLO_TEST_SOURCES_${label} ${sources})
    set_property(GLOBAL APPEND PROPERTY WRENLO_TEST_LIBS_${label} ${ARGN})
endfunction()

# The shared real files; a checkout elsewhere (a worktree) names them with -DWRENLO_TESTDATA_DIR.
set(WRENLO_TESTDATA_DIR "${PROJECT_SOURCE_DIR}/../shared/testdata" CACHE PATH
    "The shared real test files (camera photos, a Lightroom catalog)")

# An object library with the checkout's paths (source tree, shared fixtures, Python) for tests
# and benchmarks; no other object depends on where the checkout lies.
function(wrenlo_checkout_paths name)
    add_library(${name} OBJECT ${PROJECT_SOURCE_DIR}/core/tests/support/test_paths.cpp)
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
    target_compile_definitions(${name} PRIVATE
        WRENLO_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
        WRENLO_TESTDATA_DIR="${WRENLO_TESTDATA_DIR}"
        WRENLO_PYTHON="/usr/bin/python3"
        WRENLO_TEST_FIXTURE_DIR="${PROJECT_BINARY_DIR}/test-fixtures")
endfunction()

# The index writer of core/tests/tools/usearch_fixture.hpp, for tests and benchmarks: the index
# library's header is compiled here once instead of in every file that writes a test index.
function(wrenlo_usearch_fixture name)
    add_library(${name} STATIC ${PROJECT_SOURCE_DIR}/core/tests/tools/usearch_fixture.cpp)
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PRIVATE usearch_headers)
    target_compile_options(${name} PRIVATE ${ARGN})
endfunction()

# The command prefix that runs a test other than a gtest case (node, bash, a filtered gtest run)
# through the CPU launcher, so that scripts/test-cost counts it under `label` and `name`; empty
# without the test executables.
function(wrenlo_cost_launch out label name)
    if(WRENLO_TESTS)
        set(${out} $<TARGET_FILE:wrenlo_test_launcher>
            ${PROJECT_BINARY_DIR}/Testing/Temporary/TestCpu.log --label=${label} --test=${name}
            PARENT_SCOPE)
    else()
        set(${out} "" PARENT_SCOPE)
    endif()
endfunction()

# Adds every test folder (one with a CMakeLists.txt) below `dir`.
function(wrenlo_add_test_folders dir)
    if(NOT WRENLO_TESTS)
        return()
    endif()
    file(GLOB_RECURSE lists CONFIGURE_DEPENDS ${dir}/*/CMakeLists.txt)
    foreach(list ${lists})
        get_filename_component(folder ${list} DIRECTORY)
        add_subdirectory(${folder})
    endforeach()
endfunction()

function(wrenlo_finish_test_suites)
    if(NOT WRENLO_TESTS)
        return()
    endif()
    # The only test object that knows where the checkout lies.
    wrenlo_checkout_paths(wrenlo_test_paths)
    # Linked into every test executable: the process starts in a private HOME.
    add_library(wrenlo_test_home OBJECT ${PROJECT_SOURCE_DIR}/core/tests/support/private_home.cpp)
    target_include_directories(wrenlo_test_home PRIVATE ${PROJECT_SOURCE_DIR})

    # The migrated template database that the fixtures copy (core/tests/support/
    # migrated_template.hpp): migrated once per build instead of once per fixture. It is made
    # again whenever the generator is relinked, that is whenever the core library changes.
    add_executable(wrenlo_test_template ${PROJECT_SOURCE_DIR}/core/tests/support/make_migrated_template.cpp
                   $<TARGET_OBJECTS:wrenlo_test_paths>)
    target_link_libraries(wrenlo_test_template PRIVATE wrenlo_core)
    target_include_directories(wrenlo_test_template PRIVATE ${PROJECT_SOURCE_DIR})
    set(template ${PROJECT_BINARY_DIR}/test-fixtures/migrated.duckdb)
    add_custom_command(OUTPUT ${template}
        COMMAND wrenlo_test_template ${template}
        DEPENDS wrenlo_test_template
        COMMENT "Migrating the test template database")
    add_custom_target(wrenlo_test_fixtures ALL DEPENDS ${template})

    wrenlo_usearch_fixture(wrenlo_test_usearch ${WRENLO_TEST_FLAGS})

    # The data folder the page's end-to-end checks start the program on (frontend/e2e).
    add_executable(page_fixture ${PROJECT_SOURCE_DIR}/core/tests/support/page_fixture.cpp
                   $<TARGET_OBJECTS:wrenlo_test_paths>)
    target_link_libraries(page_fixture PRIVATE wrenlo_core wrenlo_test_usearch)
    target_include_directories(page_fixture PRIVATE ${PROJECT_SOURCE_DIR})

    # ctest starts every test through this launcher, which logs the test's CPU time for
    # scripts/test-cost (`make test-cost`).
    add_executable(wrenlo_test_launcher ${PROJECT_SOURCE_DIR}/scripts/test_cpu_launcher.cpp)
    set(cost_log ${PROJECT_BINARY_DIR}/Testing/Temporary/TestCpu.log)

    # The test prelude, precompiled once with the flags of the test executables and shared by all.
    set(prelude_source ${PROJECT_BINARY_DIR}/prelude/tests.cpp)
    file(CONFIGURE OUTPUT ${prelude_source}
         CONTENT "// Generated by the build: the target that precompiles the test prelude.\n" @ONLY)
    add_library(wrenlo_test_prelude OBJECT ${prelude_source})
    target_link_libraries(wrenlo_test_prelude PRIVATE wrenlo_desktop GTest::gtest_main GTest::gmock)
    target_include_directories(wrenlo_test_prelude PRIVATE ${PROJECT_SOURCE_DIR})
    target_compile_options(wrenlo_test_prelude PRIVATE ${WRENLO_TEST_FLAGS})
    wrenlo_prelude(wrenlo_test_prelude tests)

    get_property(labels GLOBAL PROPERTY WRENLO_TEST_LABELS)
    list(REMOVE_DUPLICATES labels)
    foreach(label ${labels})
        get_property(sources GLOBAL PROPERTY WRENLO_TEST_SOURCES_${label})
        get_property(libs GLOBAL PROPERTY WRENLO_TEST_LIBS_${label})
        if(NOT sources)
            continue()
        endif()
        wrenlo_jumbo_sources(sources ${label}_tests ${WRENLO_TEST_GROUP_BATCH} ${sources})
        add_executable(${label}_tests ${sources} $<TARGET_OBJECTS:wrenlo_test_paths>
                       $<TARGET_OBJECTS:wrenlo_test_home>)
        target_link_libraries(${label}_tests PRIVATE wrenlo_desktop GTest::gtest_main GTest::gmock
                              wrenlo_test_usearch ${libs})
        target_include_directories(${label}_tests PRIVATE ${PROJECT_SOURCE_DIR})
        target_compile_options(${label}_tests PRIVATE ${WRENLO_TEST_FLAGS})
        wrenlo_prelude_from(${label}_tests wrenlo_test_prelude tests)
        # The link waits for the template and the launcher (which lists the tests after the
        # link), not the compiles: a target dependency would hold every test group back until the
        # core library is built, linked into the generator and the template migrated.
        set_property(TARGET ${label}_tests APPEND PROPERTY LINK_DEPENDS ${template}
                     $<TARGET_FILE:wrenlo_test_launcher>)
        set_property(TARGET ${label}_tests PROPERTY CROSSCOMPILING_EMULATOR
                     ${PROJECT_BINARY_DIR}/bin/wrenlo_test_launcher ${cost_log})
        gtest_discover_tests(${label}_tests
            PROPERTIES LABELS ${label}
            DISCOVERY_TIMEOUT 120
            WORKING_DIRECTORY ${PROJECT_BINARY_DIR})
    endforeach()

    # Last of the test folders: the known costs of the long tests (cmake/test_costs).
    add_subdirectory(${PROJECT_SOURCE_DIR}/cmake/test_costs ${PROJECT_BINARY_DIR}/test-costs)
endfunction()
