# Warnings as errors for our own targets only; system headers (Qt, FFmpeg)
# come in through -isystem and are not held to them.
function(fluvora_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Werror
    -Wno-missing-field-initializers)
endfunction()

# A library of ours: warnings on, includes rooted at the project's top so
# that every include names its layer ("platform/com/com.h").
function(fluvora_library name)
  add_library(${name} ${ARGN})
  fluvora_warnings(${name})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
endfunction()

# One test executable, discovered test by test, each with a timeout so that
# a deadlock fails the run instead of hanging it.
function(fluvora_test name)
  # LAUNCHER: a command the test runs under, before the environment.
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS;LAUNCHER" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 60)
  endif()
  add_executable(${name} ${T_SOURCES})
  fluvora_warnings(${name})
  target_link_libraries(${name} PRIVATE ${T_LIBS} fluvora_test_support GTest::gtest GTest::gtest_main)
  # The environment goes in through env(1) as the test launcher: a list
  # value in gtest_discover_tests' PROPERTIES loses all but its first item,
  # and an empty LABELS value would swallow the next property's name (for
  # the same reason a test takes one label).
  set_property(TARGET ${name} PROPERTY CROSSCOMPILING_EMULATOR ${T_LAUNCHER} /usr/bin/env
    QT_QPA_PLATFORM=offscreen SDL_AUDIODRIVER=dummy FLUVORA_TEST_MEDIA=${PROJECT_BINARY_DIR}/test-media)
  set(properties TIMEOUT ${T_TIMEOUT})
  if(T_LABELS)
    list(APPEND properties LABELS ${T_LABELS})
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES ${properties})
endfunction()
