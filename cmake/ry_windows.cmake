# What a Windows build needs beyond the compiler: the resource compiler, GoogleTest built from
# Debian's source package with the cross compiler, and the code generators built natively.
# OpenSSL, ICU and Google Benchmark are not used: signed loads and tracing are the system's own,
# and the case folding table is generated on the build machine.
enable_language(RC)
include(ExternalProject)

# Windows images of this build need no DLL of the compiler's beside them; the stack protector's
# runtime (libssp) is linked in by naming the option at the link too.
add_link_options(-static -fstack-protector-strong)
# The trace points' format checks and the formatter use the C99 printf forms.
add_compile_definitions(__USE_MINGW_ANSI_STDIO=1 UNICODE _UNICODE)

if(NOT RY_COMPILE_ONLY)
  set(ry_googletest_source /usr/src/googletest)
  if(NOT EXISTS ${ry_googletest_source}/CMakeLists.txt)
    message(FATAL_ERROR "GoogleTest's sources are missing (Debian package googletest)")
  endif()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  # Its targets come with the aliases the tests link (GTest::gtest, GTest::gmock, ...). Its own
  # sources are not held to this project's warnings.
  add_subdirectory(${ry_googletest_source} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  foreach(t gtest gtest_main gmock gmock_main)
    target_compile_options(${t} PRIVATE -Wno-error)
  endforeach()
endif()

# The tests that link ICU for their reference checks are not built (cmake/ry.cmake); the others
# name it among their libraries, which on Windows is nothing.
add_library(ICU::uc INTERFACE IMPORTED)

set(ry_native_tools_dir ${CMAKE_BINARY_DIR}/native-tools)
ExternalProject_Add(ry_native_tools
  SOURCE_DIR ${PROJECT_SOURCE_DIR}/cmake/native_tools
  BINARY_DIR ${ry_native_tools_dir}
  CMAKE_ARGS -DRY_SOURCE_DIR=${PROJECT_SOURCE_DIR} -DRY_VERSION=${PROJECT_VERSION}
             -DCMAKE_BUILD_TYPE=Release
             -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ -G Ninja
  BUILD_BYPRODUCTS ${ry_native_tools_dir}/ryversion ${ry_native_tools_dir}/case_fold_table
  INSTALL_COMMAND ""
  BUILD_ALWAYS ON)
set(RY_RYVERSION ${ry_native_tools_dir}/ryversion)
set(RY_RYVERSION_DEPENDS ry_native_tools)
set(RY_CASE_FOLD_TABLE ${ry_native_tools_dir}/case_fold_table)
set(RY_CASE_FOLD_TABLE_DEPENDS ry_native_tools)
