# Windows on Arm64 with clang and the mingw-w64 headers: compiles only. Debian ships no Arm64
# mingw runtime (CRT start files, import libraries, libc++ or libstdc++ for aarch64-w64-mingw32),
# so objects and static libraries are built and nothing is linked (see the README).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ARM64)

set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET aarch64-w64-mingw32)
set(CMAKE_CXX_COMPILER_TARGET aarch64-w64-mingw32)
# The x64 package's headers are the same text for every mingw target; the C++ library's headers
# come from the x64 posix-threads GCC, whose configuration headers hold nothing x64-specific that
# the project uses.
set(ry_mingw /usr/x86_64-w64-mingw32)
file(GLOB ry_gcc_dirs /usr/lib/gcc/x86_64-w64-mingw32/*-posix)
list(GET ry_gcc_dirs 0 ry_gcc_dir)
get_filename_component(ry_gcc_version ${ry_gcc_dir} NAME)
string(REPLACE "-posix" "" ry_gcc_version ${ry_gcc_version})
set(ry_cxx_include /usr/lib/gcc/x86_64-w64-mingw32/${ry_gcc_version}-posix/include/c++)
set(CMAKE_C_FLAGS_INIT "-nostdinc -isystem ${ry_gcc_dir}/include -isystem ${ry_mingw}/include")
set(CMAKE_CXX_FLAGS_INIT
    "-nostdinc -nostdinc++ -isystem ${ry_cxx_include} -isystem ${ry_cxx_include}/x86_64-w64-mingw32 -isystem ${ry_cxx_include}/backward -isystem ${ry_gcc_dir}/include -isystem ${ry_mingw}/include")
# Nothing links: CMake's compiler checks build a static library instead of a program.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(RY_COMPILE_ONLY ON CACHE BOOL "Build objects and static libraries only")
