# Windows on Arm64 with clang and the mingw-w64 headers: compiles only. Debian ships no Arm64
# mingw runtime (CRT start files, import libraries, libc++ or libstdc++ for aarch64-w64-mingw32),
# so objects and static libraries are built and nothing is linked (see the README).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ARM64)

set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET aarch64-w64-mingw32)
set(CMAKE_CXX_COMPILER_TARGET aarch64-w64-mingw32)
# The mingw-w64 headers are one text for every target (Debian installs them for x64); the C++
# library's headers come from the x64 posix-threads GCC, whose configuration headers hold nothing
# x64-specific that the project uses. clang's own headers stay first.
file(GLOB ry_cxx_include /usr/lib/gcc/x86_64-w64-mingw32/*-posix/include/c++)
list(GET ry_cxx_include 0 ry_cxx_include)
# The x64 package's folder is the sysroot: clang's mingw driver takes its include/ and never the
# build machine's /usr/include.
set(CMAKE_SYSROOT /usr/x86_64-w64-mingw32)
set(CMAKE_CXX_FLAGS_INIT
    "-nostdinc++ -isystem ${ry_cxx_include} -isystem ${ry_cxx_include}/x86_64-w64-mingw32")
# Nothing links: CMake's compiler checks build a static library instead of a program, and the
# project's link steps only mark their target as made (CMakeLists.txt, RY_COMPILE_ONLY).
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(RY_COMPILE_ONLY ON CACHE BOOL "Build objects and static libraries only")
