# Shared helpers for declaring the project's libraries and test executables.

find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(GTest REQUIRED)
include(${CMAKE_CURRENT_LIST_DIR}/OrvekTestSuites.cmake)

set(ORVEK_WARNINGS -Wall -Wextra)
# GCC 12's optimiser reports uses of uninitialised members inside libstdc++'s std::optional, and
# out-of-range or overlapping memcpy/memcmp bounds inside std::string's concatenation ("#" + id),
# on code where neither can happen (GCC bugs 80635, 105329, 105651): 88 of them in a Release
# build, none in a Debug build, where these checks do not run. Off in GCC 12's optimised builds
# only; Clang's sanitizer build (CI's) keeps every check.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  list(APPEND ORVEK_WARNINGS
    $<$<NOT:$<CONFIG:Debug>>:-Wno-maybe-uninitialized;-Wno-restrict;-Wno-array-bounds;-Wno-stringop-overflow;-Wno-stringop-overread>)
endif()

# Unity builds: a library compiles its sources in batches of ORVEK_UNITY_BATCH_SIZE files, one
# compiler run per batch, so the headers, Asio's coroutine machinery and the templates a batch
# shares are parsed, instantiated and generated once instead of once per file (an incremental build
# recompiles the edited file's batch). The files of a batch share one translation unit: names in
# anonymous namespaces and file-level using-declarations must be unique within the library. GCC's
# -Wsubobject-linkage (a class in an included file with a member of an anonymous-namespace type)
# is meant for headers; in a batch the included files are the library's own sources.
# Test executables are batched the same way: their file-local helpers have names unique within
# the executable, and gtest's namespace is named `::testing` where `orvek::testing` is visible.
# Test files share more per batch than library files (GoogleTest, the fixtures, the same
# coroutine and actor instantiations emitted again in every batch), so their batches are larger:
# at 16 files a batch the DictationCore tests compile with 12 % less CPU than at 8, for about 30 %
# more peak memory per compiler run.
# Batches and the precompiled headers (Platform/Async/Asio.h) can hide a file that does not
# include what it uses. A build that compiles every file on its own, without either, shows such a
# file: -DORVEK_UNITY_BUILD=OFF -DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON (CMake's own switch).
option(ORVEK_UNITY_BUILD "Compile each library's sources in batches" ON)
set(ORVEK_UNITY_BATCH_SIZE 8 CACHE STRING "Source files per batch of a unity build")
set(ORVEK_TEST_UNITY_BATCH_SIZE 16 CACHE STRING "Source files per batch of a test executable's unity build")

function(orvek_unity target)
  if(ORVEK_UNITY_BUILD)
    get_target_property(type ${target} TYPE)
    set(batch ${ORVEK_UNITY_BATCH_SIZE})
    if(type STREQUAL "EXECUTABLE")
      set(batch ${ORVEK_TEST_UNITY_BATCH_SIZE})
    endif()
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${batch})
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    endif()
  endif()
endfunction()

# orvek_library(<name> [DEPENDS <targets>...] [PUBLIC_DEPENDS <targets>...] [PCH <headers>...]
#   [EXCLUDE_DIRS <folders>...])
# Builds Sources/<name> from every .cpp below it (picked up at configure time), except a file named
# main.cpp, which is the entry of the library's executable, and the files below EXCLUDE_DIRS
# (folders relative to the library's, which build libraries of their own).
function(orvek_library name)
  cmake_parse_arguments(ARG "" "" "DEPENDS;PUBLIC_DEPENDS;PCH;EXCLUDE_DIRS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  foreach(dir IN LISTS ARG_EXCLUDE_DIRS)
    list(FILTER sources EXCLUDE REGEX "^${CMAKE_CURRENT_SOURCE_DIR}/${dir}/")
  endforeach()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/Sources)
  target_compile_options(${name} PRIVATE ${ORVEK_WARNINGS})
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_DEPENDS} PRIVATE ${ARG_DEPENDS})
  if(ARG_PCH)
    target_precompile_headers(${name} PRIVATE ${ARG_PCH})
  endif()
  orvek_unity(${name})
endfunction()

# orvek_test(<library> [DEPENDS <targets>...] [PCH <headers>...])
# Builds Tests/<library>Tests from every .cpp below it into one GoogleTest executable.
function(orvek_test library)
  cmake_parse_arguments(ARG "" "" "DEPENDS;PCH" ${ARGN})
  set(name ${library}Tests)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_executable(${name} ${sources} ${CMAKE_SOURCE_DIR}/Tests/TestSupport/SanitizerDefaults.cpp)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/Tests ${CMAKE_CURRENT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${ORVEK_WARNINGS})
  target_compile_definitions(${name} PRIVATE ORVEK_FIXTURES_DIR="${CMAKE_CURRENT_SOURCE_DIR}/Fixtures"
    ORVEK_TEST_SUPPORT_DIR="${CMAKE_SOURCE_DIR}/Tests/TestSupport")
  target_link_libraries(${name} PRIVATE ${library} ${ARG_DEPENDS} GTest::gtest GTest::gmock GTest::gtest_main)
  if(ARG_PCH)
    target_precompile_headers(${name} PRIVATE ${ARG_PCH})
  endif()
  orvek_unity(${name})
  orvek_add_test_suites(${name})
endfunction()
