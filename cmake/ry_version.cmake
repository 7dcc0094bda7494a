# Version resources: ryhost and every module the build makes carry the project's version (the
# version of the root project() call, four numbers) as a version resource in an ELF note, written
# by tools/ryversion. The format is described in docs/version-resources.md.
#
#   ry_stamp_version(<target>
#     [FILE_VERSION <a.b.c.d>]            the four numbers (default: the project's version)
#     [TRANSLATIONS <LLLLCCCC>...]         translation list (default: 040904b0)
#     [STRINGS <LLLLCCCC/NAME=VALUE>...]   string tables (default: one, keyed by the first
#                                          translation, "FileVersion" = the four numbers)
#     [NO_STRING_FILE_INFO] [NO_VAR_FILE_INFO]
#     [BLOB <file>]                        the resource's bytes as they are, instead of a tree
#     [RESOURCE_NAME <n>] [RESOURCE_LANGUAGE <n>]   (default: 1 and 0)
#     [NONE])                              no resource
#
# VALUE is UTF-8 and may use the escapes \uXXXX and \\ (write "\\uD800" in CMake). The resource is
# generated once the calling directory has been processed, from the options of the last call, so
# a later call replaces an earlier one: ry_add_module stamps every module with the defaults, and a
# test fixture calls ry_stamp_version again after it to change or (NONE) remove its resource.

set(_ry_version_parts ${CMAKE_PROJECT_VERSION_MAJOR} ${CMAKE_PROJECT_VERSION_MINOR}
    ${CMAKE_PROJECT_VERSION_PATCH} ${CMAKE_PROJECT_VERSION_TWEAK})
list(LENGTH _ry_version_parts _ry_version_count)
if(NOT _ry_version_count EQUAL 4)
  message(FATAL_ERROR "the project version must have four numbers, not '${CMAKE_PROJECT_VERSION}'")
endif()
string(JOIN "." RY_FILE_VERSION ${_ry_version_parts})
# The tool that writes the resources: the build's own ryversion, or in a cross build the one the
# native tools build makes (CMakeLists.txt).
if(NOT DEFINED RY_RYVERSION)
  set(RY_RYVERSION ryversion)
  set(RY_RYVERSION_DEPENDS ryversion)
endif()
unset(_ry_version_parts)
unset(_ry_version_count)

function(ry_stamp_version target)
  set_property(TARGET ${target} PROPERTY RY_VERSION_OPTIONS "${ARGN}")
  get_property(scheduled TARGET ${target} PROPERTY RY_VERSION_SCHEDULED)
  if(NOT scheduled)
    set_property(TARGET ${target} PROPERTY RY_VERSION_SCHEDULED TRUE)
    # The target's name is bound now; the options are read when the call runs.
    cmake_language(EVAL CODE "cmake_language(DEFER CALL _ry_write_version_resource [[${target}]])")
  endif()
endfunction()

function(_ry_write_version_resource target)
  get_property(options TARGET ${target} PROPERTY RY_VERSION_OPTIONS)
  cmake_parse_arguments(V "NONE;NO_STRING_FILE_INFO;NO_VAR_FILE_INFO"
                        "FILE_VERSION;BLOB;RESOURCE_NAME;RESOURCE_LANGUAGE"
                        "TRANSLATIONS;STRINGS" ${options})
  if(V_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "ry_stamp_version(${target}): unknown arguments ${V_UNPARSED_ARGUMENTS}")
  endif()
  if(V_NONE)
    return()
  endif()

  if(NOT V_FILE_VERSION)
    set(V_FILE_VERSION ${RY_FILE_VERSION})
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    set(file_type app)
  else()
    set(file_type dll)
  endif()

  # The generated text is valid C and C++: it is compiled as C++ when the target has C++ sources
  # (whose options may not suit C), as C otherwise (so that a C module stays a C module).
  get_target_property(sources ${target} SOURCES)
  set(extension c)
  foreach(source IN LISTS sources)
    if(source MATCHES "\\.(cc|cpp|cxx)$")
      set(extension cc)
    endif()
  endforeach()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}.version.${extension})
  set(format note)
  if(WIN32)
    # A Windows image carries the same bytes in its resource section (the resource compiler's).
    set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}.version.rc)
    set(format rc)
  endif()
  set(args --output ${out} --format ${format} --file-version ${V_FILE_VERSION}
           --file-type ${file_type} --comment ${target})
  set(depends ${RY_RYVERSION_DEPENDS})
  foreach(t IN LISTS V_TRANSLATIONS)
    list(APPEND args --translation ${t})
  endforeach()
  foreach(s IN LISTS V_STRINGS)
    list(APPEND args --string ${s})
  endforeach()
  if(V_NO_STRING_FILE_INFO)
    list(APPEND args --no-string-file-info)
  endif()
  if(V_NO_VAR_FILE_INFO)
    list(APPEND args --no-var-file-info)
  endif()
  if(V_BLOB)
    get_filename_component(blob ${V_BLOB} ABSOLUTE)
    list(APPEND args --blob ${blob})
    list(APPEND depends ${blob})
  endif()
  if(DEFINED V_RESOURCE_NAME)
    list(APPEND args --resource-name ${V_RESOURCE_NAME})
  endif()
  if(DEFINED V_RESOURCE_LANGUAGE)
    list(APPEND args --resource-language ${V_RESOURCE_LANGUAGE})
  endif()

  add_custom_command(OUTPUT ${out}
                     COMMAND ${RY_RYVERSION} ${args}
                     DEPENDS ${depends}
                     COMMENT "Writing the version resource of ${target}"
                     VERBATIM)
  target_sources(${target} PRIVATE ${out})
endfunction()
