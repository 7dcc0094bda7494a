# The Windows backend: platform/win32/ over the system's calls, with the code every backend
# shares. Only these files include the system's headers, through the generated windows_system.h.
file(GLOB ry_win32_common CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/common/*.cc)
file(GLOB ry_win32_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/win32/*.cc)

set(ry_generated ${CMAKE_CURRENT_BINARY_DIR}/generated)
file(MAKE_DIRECTORY ${ry_generated})
execute_process(COMMAND ${CMAKE_COMMAND} -DPLATFORM_DIR=${CMAKE_CURRENT_SOURCE_DIR}
                        -DOUTPUT_DIR=${ry_generated}
                        -P ${CMAKE_CURRENT_SOURCE_DIR}/win32/windows_system.cmake
                COMMAND_ERROR_IS_FATAL ANY)
# Regenerated when a platform header changes.
file(GLOB ry_platform_headers ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ry_platform_headers}
             ${CMAKE_CURRENT_SOURCE_DIR}/win32/windows_system.cmake)

# The case folding table, generated on the build machine from its ICU.
set(ry_case_fold_table ${ry_generated}/case_fold_table.inc)
add_custom_command(OUTPUT ${ry_case_fold_table}
                   COMMAND ${RY_CASE_FOLD_TABLE} ${ry_case_fold_table}
                   DEPENDS ${RY_CASE_FOLD_TABLE_DEPENDS}
                   COMMENT "Generating the case folding table")

add_library(ry_platform STATIC ${ry_win32_sources} ${ry_win32_common} ${ry_case_fold_table}
            ${ry_generated}/windows_constants_check.cc)
target_include_directories(ry_platform PUBLIC ${RY_INCLUDE_DIRS})
target_include_directories(ry_platform PRIVATE ${ry_generated})
target_link_libraries(ry_platform PUBLIC Threads::Threads ntdll synchronization psapi advapi32)

# The stand-in random-number module for a system without one (the wine prefix of the tests).
add_library(ry_bcryptprimitives SHARED ${CMAKE_CURRENT_SOURCE_DIR}/system/bcryptprimitives_win32.c)
set_target_properties(ry_bcryptprimitives PROPERTIES PREFIX "" OUTPUT_NAME bcryptprimitives
                      RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin/system)
target_link_libraries(ry_bcryptprimitives PRIVATE bcrypt)
# The wine prefix the tests run in, made once the stand-in exists, so that no test waits for it.
add_custom_target(ry_system_folder ALL
                  COMMAND ${PROJECT_SOURCE_DIR}/cmake/wine_run.sh --prepare ${CMAKE_BINARY_DIR}
                  COMMENT "Preparing the wine prefix of the tests"
                  VERBATIM)
add_dependencies(ry_system_folder ry_bcryptprimitives)
