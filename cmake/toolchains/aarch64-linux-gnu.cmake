# Cross build for aarch64 Linux with Debian's g++-aarch64-linux-gnu. The arm64 libraries the
# project links against (OpenSSL, ICU, GoogleTest, Google Benchmark) and the runtimes its programs
# run with are unpacked from Debian's arm64 packages into RY_SYSROOT (aarch64-sysroot.sh beside
# this file); the programs the build and the tests run go through qemu-user with that sysroot.
#
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/aarch64-linux-gnu.cmake [-DRY_SYSROOT=DIR] ...
# RY_SYSROOT defaults to sysroot/ in the build tree.

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

if(NOT RY_SYSROOT)
  if(DEFINED ENV{RY_SYSROOT})
    set(RY_SYSROOT $ENV{RY_SYSROOT})
  else()
    set(RY_SYSROOT ${CMAKE_BINARY_DIR}/sysroot)
  endif()
endif()
set(RY_SYSROOT ${RY_SYSROOT} CACHE PATH "arm64 libraries from Debian's packages")
# The toolchain file is read again for every try_compile, from another binary folder: the
# folder must be the same one, and the environment carries it there.
set(ENV{RY_SYSROOT} ${RY_SYSROOT})
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES RY_SYSROOT)

# The script does nothing when the sysroot already holds its list of packages.
execute_process(COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/aarch64-sysroot.sh ${RY_SYSROOT}
                RESULT_VARIABLE sysroot_result)
if(NOT sysroot_result EQUAL 0)
  message(FATAL_ERROR "Laying out the arm64 sysroot in ${RY_SYSROOT} failed")
endif()

# Libraries and headers from the sysroot (and the cross compiler's own folder); programs from the
# machine. CMake packages from the sysroot first, then from the prefixes named: a plugin built
# against an installed aarch64 ryhost finds it by CMAKE_PREFIX_PATH.
set(CMAKE_FIND_ROOT_PATH ${RY_SYSROOT} /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

# Debian puts the configuration headers of some libraries (OpenSSL's) in a folder of the
# architecture, which the cross compiler does not search by itself.
string(APPEND CMAKE_C_FLAGS_INIT " -idirafter ${RY_SYSROOT}/usr/include/aarch64-linux-gnu")
string(APPEND CMAKE_CXX_FLAGS_INIT " -idirafter ${RY_SYSROOT}/usr/include/aarch64-linux-gnu")

# The sysroot's libraries name the C and C++ runtimes they need; the linker finds those there.
set(ry_sysroot_libs ${RY_SYSROOT}/lib/aarch64-linux-gnu ${RY_SYSROOT}/usr/lib/aarch64-linux-gnu)
foreach(dir ${ry_sysroot_libs})
  string(APPEND CMAKE_EXE_LINKER_FLAGS_INIT " -Wl,-rpath-link,${dir}")
  string(APPEND CMAKE_SHARED_LINKER_FLAGS_INIT " -Wl,-rpath-link,${dir}")
  string(APPEND CMAKE_MODULE_LINKER_FLAGS_INIT " -Wl,-rpath-link,${dir}")
endforeach()

# qemu-user runs what the build and the tests start directly; the programs those start in turn
# run through binfmt_misc (tools/qemu_namespace.sh), with QEMU_LD_PREFIX naming the same sysroot.
find_program(RY_QEMU_AARCH64 NAMES qemu-aarch64 qemu-aarch64-static REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${RY_QEMU_AARCH64} -L ${RY_SYSROOT})
