# dalvo_add_test: the one way a test program joins the suite.
#
#   dalvo_add_test(<target>
#     [SOURCES <file>...]          default: <target>.cpp
#     [LIBS <library>...]          linked privately, besides GoogleTest and its main
#     [DEFINITIONS <NAME=value>...] compile definitions (generator expressions allowed)
#     [INCLUDES <dir>...]          include directories besides tests/ and src/
#     [RUNS <target>...]           programs the tests start: built before the test
#     [ENVIRONMENT <VAR=value>]    set for every test of the program
#     [TIMEOUT <seconds>]          for every test of the program
#     [RESOURCE_LOCK <name>])      no two tests holding the name run at once
#
# The program links GoogleTest, GoogleMock and gmock's main (which runs gtest
# as well), and its tests are discovered when ctest runs them, so that a
# build under a sanitizer never runs a test program at build time.
function(dalvo_add_test target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "ENVIRONMENT;TIMEOUT;RESOURCE_LOCK"
                        "SOURCES;LIBS;DEFINITIONS;INCLUDES;RUNS")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "dalvo_add_test(${target}): unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT arg_SOURCES)
    set(arg_SOURCES ${target}.cpp)
  endif()
  add_executable(${target} ${arg_SOURCES})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/src
                             ${arg_INCLUDES})
  target_link_libraries(${target} PRIVATE ${arg_LIBS} GTest::gmock GTest::gmock_main)
  if(arg_DEFINITIONS)
    target_compile_definitions(${target} PRIVATE ${arg_DEFINITIONS})
  endif()
  if(arg_RUNS)
    add_dependencies(${target} ${arg_RUNS})
  endif()
  set(properties "")
  if(arg_ENVIRONMENT)
    list(APPEND properties ENVIRONMENT "${arg_ENVIRONMENT}")
  endif()
  if(arg_TIMEOUT)
    list(APPEND properties TIMEOUT ${arg_TIMEOUT})
  endif()
  if(arg_RESOURCE_LOCK)
    list(APPEND properties RESOURCE_LOCK ${arg_RESOURCE_LOCK})
  endif()
  if(properties)
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST PROPERTIES ${properties})
  else()
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST)
  endif()
endfunction()

# What a test program that draws with cairo sets for LeakSanitizer:
# fontconfig's caches live until exit by design.
set(DALVO_FONTCONFIG_LSAN_ENV
    "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/support/lsan_fontconfig.supp:print_suppressions=0")
