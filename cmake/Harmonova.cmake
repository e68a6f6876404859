# Build rules shared by every folder of the project.

# IEEE floating point stays exact: no fast-math, no flush-to-zero.
set(HARMONOVA_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Werror -fno-fast-math)
# GCC 12's optimiser reports a false -Wrestrict inside libstdc++'s string code
# (`"text" + std::string(...)`: GCC bug 105329, fixed in GCC 13). It fires in
# optimised builds only, so those leave that one warning out; the Debug and
# sanitizer builds keep it as an error.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  list(APPEND HARMONOVA_WARNINGS $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-Wno-restrict>)
endif()

if(HARMONOVA_SANITIZE)
  add_compile_options(-fsanitize=${HARMONOVA_SANITIZE} -fno-sanitize-recover=all -fno-omit-frame-pointer -O1)
  add_link_options(-fsanitize=${HARMONOVA_SANITIZE})
  # WebKit is built without RTTI, and the dynamic linker binds its calls into
  # libstdc++'s out-of-line shared_ptr code to our instrumented copies, whose
  # vptr check then fails on WebKit's own objects (when its JavaScript VM goes,
  # for one). GCC's runtime takes no suppression for that check.
  if(HARMONOVA_SANITIZE MATCHES "undefined")
    add_compile_options(-fno-sanitize=vptr)
  endif()
endif()

# Builds every test binary that holds a *Stress suite (the ThreadSanitizer pass).
add_custom_target(stress_tests)

# harmonova_module(<name> [DEPS <targets>...] [TEST_DEPS <targets>...] [FOLDERS <subfolders>...])
#
# One static library per folder: every *.cpp of the current folder except *_test.cpp.
# FOLDERS names subfolders whose files join the same library and test binary (a
# framework's glue grouped in a folder of its own, built with its neighbours).
# The *_test.cpp files beside it form `<name>_tests`, whose cases CTest lists as
# "<name>.<Suite>.<Case>". Tests whose suite name ends in "Stress" get the label tsan,
# and their binary joins `stress_tests`.
function(harmonova_module name)
  cmake_parse_arguments(ARG "" "" "DEPS;TEST_DEPS;FOLDERS" ${ARGN})
  set(source_globs ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  set(test_globs ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  foreach(folder IN LISTS ARG_FOLDERS)
    list(APPEND source_globs ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp)
    list(APPEND test_globs ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*_test.cpp)
  endforeach()
  file(GLOB sources CONFIGURE_DEPENDS ${source_globs})
  file(GLOB tests CONFIGURE_DEPENDS ${test_globs})
  if(tests)
    list(REMOVE_ITEM sources ${tests})
  endif()
  if(sources)
    add_library(${name} STATIC ${sources})
    target_compile_options(${name} PRIVATE ${HARMONOVA_WARNINGS})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_BINARY_DIR}/src/generated)
  else()
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src ${PROJECT_BINARY_DIR}/src/generated)
  endif()
  if(tests)
    add_executable(${name}_tests ${tests})
    target_compile_options(${name}_tests PRIVATE ${HARMONOVA_WARNINGS})
    target_link_libraries(${name}_tests PRIVATE ${name} ${ARG_TEST_DEPS} harmonova_testing GTest::gmock GTest::gtest_main)
    foreach(t IN LISTS tests)
      file(STRINGS ${t} stress REGEX "^TEST(_F|_P)?\\([A-Za-z0-9_]*Stress,")
      if(stress)
        add_dependencies(stress_tests ${name}_tests)
        break()
      endif()
    endforeach()
    gtest_discover_tests(${name}_tests TEST_PREFIX "${name}." DISCOVERY_TIMEOUT 60)
    # Label the stress suites so the ThreadSanitizer build can pick them out.
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
    file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake
      "foreach(t IN LISTS ${name}_tests_TESTS)\n"
      "  if(t MATCHES \"^${name}\\\\.[A-Za-z0-9_]*Stress\\\\.\")\n"
      "    set_tests_properties(\${t} PROPERTIES LABELS tsan)\n"
      "  endif()\n"
      "endforeach()\n")
  endif()
endfunction()
