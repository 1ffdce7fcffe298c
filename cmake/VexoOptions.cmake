# Compiler settings shared by every target of the project.
add_library(vexo_options INTERFACE)
target_compile_options(vexo_options INTERFACE -Wall -Wextra -Wshadow -Wno-unused-parameter)
target_include_directories(vexo_options INTERFACE ${PROJECT_SOURCE_DIR})
if(VEXO_WERROR)
  target_compile_options(vexo_options INTERFACE -Werror)
endif()
if(VEXO_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
if(VEXO_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# vexo_module(NAME SOURCES...) declares library vexo_NAME for folder NAME/.
function(vexo_module name)
  add_library(vexo_${name} STATIC ${ARGN})
  target_link_libraries(vexo_${name} PUBLIC vexo_options)
endfunction()

# vexo_test(NAME SOURCES... LIBS ...) declares one GoogleTest binary whose
# cases CTest lists one by one.
function(vexo_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} vexo_options GTest::gtest GTest::gtest_main Threads::Threads)
  if(CMAKE_CROSSCOMPILING)
    # Listing the cases would run the binary at build time; one test per
    # binary, run through CMAKE_CROSSCOMPILING_EMULATOR.
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()
