# Helpers shared by the project's CMake files.

# Host code: no exceptions, no RTTI; sources are every .cc of the folder.
function(ry_host_library name)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc)
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${RY_INCLUDE_DIRS})
  target_compile_options(${name} PRIVATE -fno-exceptions -fno-rtti)
  target_link_libraries(${name} PUBLIC ${ARGN})
endfunction()

# A unit-test binary made of every *_test.cc of a tests/ subfolder.
function(ry_test_binary name)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cc)
  if(WIN32)
    # Tests that need a POSIX facility (fork, /proc, signals), named by the folder in
    # RY_POSIX_ONLY_TESTS, and those that check against ICU, which needs the build machine's ICU,
    # are not built for Windows.
    foreach(source ${RY_POSIX_ONLY_TESTS})
      list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${source})
    endforeach()
    foreach(source ${sources})
      file(STRINGS ${source} icu_includes REGEX "^#include <unicode/")
      if(icu_includes)
        list(REMOVE_ITEM sources ${source})
      endif()
    endforeach()
  endif()
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_include_directories(${name} PRIVATE ${RY_INCLUDE_DIRS})
  target_link_libraries(${name} PRIVATE ${ARGN} GTest::gtest GTest::gmock GTest::gtest_main)
  # Test programs run from tests/, beside the system folder laid out there.
  if(TARGET ry_system_folder)
    add_dependencies(${name} ry_system_folder)
  endif()
  # Under an emulator (wine) a listing may take longer than the default few seconds.
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES ENVIRONMENT "RY_BIN_DIR=${CMAKE_BINARY_DIR}/bin")
endfunction()

# A module the build makes (an ELF shared object named like "bcryptprimitives.dll"): stamped with
# the project's version and signed with the build's key, when those steps are defined.
#   ry_add_module(<target> NAME <file name> DIRECTORY <output dir> SOURCES <...>)
function(ry_add_module target)
  cmake_parse_arguments(M "" "NAME;DIRECTORY" "SOURCES" ${ARGN})
  add_library(${target} MODULE ${M_SOURCES})
  target_include_directories(${target} PRIVATE ${RY_INCLUDE_DIRS})
  set_target_properties(${target} PROPERTIES PREFIX "" SUFFIX "" OUTPUT_NAME ${M_NAME}
                        LIBRARY_OUTPUT_DIRECTORY ${M_DIRECTORY})
  if(COMMAND ry_stamp_version)
    ry_stamp_version(${target})
  endif()
  if(COMMAND ry_sign_target)
    ry_sign_target(${target})
  endif()
endfunction()

# Adds the named subfolders in the order given; a subfolder with a CMakeLists.txt that the list
# leaves out stops the configure, so that nothing in the tree goes unbuilt unnoticed.
function(ry_add_folders)
  file(GLOB lists CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
  foreach(list ${lists})
    get_filename_component(dir ${list} DIRECTORY)
    get_filename_component(dir ${dir} NAME)
    if(NOT dir IN_LIST ARGN)
      message(FATAL_ERROR "${CMAKE_CURRENT_SOURCE_DIR}/${dir} is not in the list of folders to add")
    endif()
  endforeach()
  foreach(dir ${ARGN})
    add_subdirectory(${dir})
  endforeach()
endfunction()
