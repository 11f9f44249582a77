# One warnings target, shared by every target of ours.
add_library(larkspan_warnings INTERFACE)
target_compile_options(larkspan_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion
  $<$<BOOL:${LARKSPAN_WERROR}>:-Werror>
  # g++ 12 reports moves out of a std::variant held in a local (our TRY results) as freeing a
  # non-heap object at -O2; the report is wrong, so it stays a warning.
  $<$<AND:$<CXX_COMPILER_ID:GNU>,$<BOOL:${LARKSPAN_WERROR}>>:-Wno-error=free-nonheap-object>)

add_library(larkspan_sanitize INTERFACE)
if(LARKSPAN_FUZZ)
  # Libraries under fuzzing carry coverage instrumentation and the sanitizers.
  target_compile_options(larkspan_sanitize INTERFACE
    -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  target_link_options(larkspan_sanitize INTERFACE -fsanitize=address,undefined)
elseif(LARKSPAN_SANITIZE)
  target_compile_options(larkspan_sanitize INTERFACE
    -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(larkspan_sanitize INTERFACE -fsanitize=address,undefined)
endif()

set(LARKSPAN_SOURCE_ROOT ${CMAKE_CURRENT_LIST_DIR}/../src)
set(LARKSPAN_TEST_ROOT ${CMAKE_CURRENT_LIST_DIR}/../tests)

# larkspan_library(<name> SOURCES ... [PUBLIC_DEPS ...] [PRIVATE_DEPS ...])
# A static library whose headers are included as "platform/<x>/..." or "lib/<x>/...".
function(larkspan_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  # Eight sources to a unit, as the test programs: a library's sources share most of their
  # headers too, and a unit takes about half their CPU at -O2. g++ then takes a class that one
  # source defines for itself (a parser's builder, holding that source's own types) for one
  # defined in a header, and warns that its members' types are local: they are, to that source.
  set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  target_compile_options(${name} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  target_include_directories(${name} PUBLIC ${LARKSPAN_SOURCE_ROOT})
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_DEPS} larkspan_sanitize
                        PRIVATE ${ARG_PRIVATE_DEPS} larkspan_warnings)
endfunction()

# larkspan_test(<name> SOURCES ... DEPS ... [LABELS ...] [WRAPPER <program>])
# A GoogleTest executable; each test case becomes one CTest test. With WRAPPER, every case runs
# as `<program> <test binary> <arguments>` (for example inside a private session bus).
function(larkspan_test name)
  cmake_parse_arguments(ARG "" "WRAPPER" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  # A test program's sources are compiled eight to a unit: most of a test source's cost is the
  # headers it shares with the others (GoogleTest, the JSON and record templates), so a third of
  # the CPU builds them. Helpers of one file therefore need names no other file of the program
  # uses; shared ones live in the folder's headers.
  set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  target_include_directories(${name} PRIVATE ${LARKSPAN_SOURCE_ROOT} ${LARKSPAN_TEST_ROOT})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main
                        larkspan_warnings larkspan_sanitize)
  target_compile_definitions(${name} PRIVATE
    LARKSPAN_FIXTURES="${LARKSPAN_TEST_ROOT}/fixtures"
    LARKSPAN_CONFORMANCE="${CMAKE_SOURCE_DIR}/../shared/conformance")
  if(NOT ARG_LABELS)
    set(ARG_LABELS core)
  endif()
  if(ARG_WRAPPER)
    # gtest_discover_tests runs the cases through the target's emulator.
    set_property(TARGET ${name} PROPERTY CROSSCOMPILING_EMULATOR ${ARG_WRAPPER})
  endif()
  # A hung case fails after this long instead of holding up the run. The sanitizer build runs
  # the hostile-input cases several times slower (near three minutes each on a loaded
  # machine), so it gets three times the bound.
  if(LARKSPAN_SANITIZE)
    set(timeout 900)
  else()
    set(timeout 300)
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT ${timeout})
endfunction()

# larkspan_bench(<name> SOURCES ... DEPS ...): a Google Benchmark executable under bench/.
function(larkspan_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${LARKSPAN_SOURCE_ROOT} ${CMAKE_CURRENT_LIST_DIR}/..)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark larkspan_warnings)
  target_compile_definitions(${name} PRIVATE
    LARKSPAN_FIXTURES="${LARKSPAN_TEST_ROOT}/fixtures")
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench-bin)
endfunction()

# larkspan_fuzz(<name> SOURCES ... DEPS ...): a libFuzzer target named fuzz_<name>; seeds, if
# any, live in tests/fuzz/seeds/<name>/. scripts/test runs each for a fixed short time.
function(larkspan_fuzz name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(fuzz_${name} ${ARG_SOURCES})
  target_include_directories(fuzz_${name} PRIVATE ${LARKSPAN_SOURCE_ROOT})
  target_compile_options(fuzz_${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(fuzz_${name} PRIVATE ${ARG_DEPS})
  set_target_properties(fuzz_${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz-bin)
endfunction()

# larkspan_folder_library(<name> [DEPS ...] [APP_ONLY_GLOB <pattern>])
# A library made of every .cpp of the current folder, so that several people can add files to
# one subsystem without editing its CMakeLists. Files matching APP_ONLY_GLOB (relative pattern)
# are compiled only when the desktop layer is built.
function(larkspan_folder_library name)
  cmake_parse_arguments(ARG "" "APP_ONLY_GLOB" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(ARG_APP_ONLY_GLOB)
    file(GLOB app_only CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_APP_ONLY_GLOB})
    if(app_only)
      list(REMOVE_ITEM sources ${app_only})
    endif()
    if(TARGET platform_desktop)
      # Each stays an object of its own: they need the application's embedded files, which
      # only the application links, so a program without them must be able to leave them out.
      set_source_files_properties(${app_only} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      list(APPEND sources ${app_only})
      list(APPEND ARG_DEPS platform_desktop)
    endif()
  endif()
  set(present_deps)
  foreach(dep IN LISTS ARG_DEPS)
    if(TARGET ${dep} OR dep MATCHES "::")
      list(APPEND present_deps ${dep})
    endif()
  endforeach()
  if(sources)
    larkspan_library(${name} SOURCES ${sources} PUBLIC_DEPS ${present_deps})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${LARKSPAN_SOURCE_ROOT})
    target_link_libraries(${name} INTERFACE ${present_deps})
  endif()
endfunction()

# larkspan_folder_test(<name> DEPS ...): one test executable from every *_test.cpp of the
# current folder.
function(larkspan_folder_test name)
  cmake_parse_arguments(ARG "" "" "DEPS;LABELS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  file(GLOB helpers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_support.cpp)
  if(sources)
    larkspan_test(${name} SOURCES ${sources} ${helpers} DEPS ${ARG_DEPS} LABELS ${ARG_LABELS})
  endif()
endfunction()
