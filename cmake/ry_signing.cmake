# Module signing. The build's own Ed25519 key pair lives in the build tree (keys/), made once at
# configure time and never in the source tree; ry_sign_target() signs a module after every link
# and installs the signed file as it is (an install step that rewrote the file would break its
# signature).

set(RY_KEY_DIR ${CMAKE_BINARY_DIR}/keys)
set(RY_SIGNING_KEY ${RY_KEY_DIR}/build.key)
set(RY_SIGNING_PUBLIC_KEY ${RY_KEY_DIR}/build.pub)
set(RY_SIGNING_KEY_ID_FILE ${RY_KEY_DIR}/build.keyid)

# Makes the key pair with a small generator built from rysign's own key code, unless the build
# tree already has one.
function(ry_make_build_key)
  if(EXISTS ${RY_SIGNING_KEY} AND EXISTS ${RY_SIGNING_PUBLIC_KEY} AND EXISTS ${RY_SIGNING_KEY_ID_FILE})
    return()
  endif()
  file(REMOVE ${RY_SIGNING_KEY} ${RY_SIGNING_PUBLIC_KEY} ${RY_SIGNING_KEY_ID_FILE})
  file(MAKE_DIRECTORY ${RY_KEY_DIR})
  file(CHMOD ${RY_KEY_DIR} DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
  try_run(run_result compile_result ${CMAKE_BINARY_DIR}/CMakeFiles/ry_configure_keygen
          SOURCES ${PROJECT_SOURCE_DIR}/tools/rysign/configure_keygen.cc
                  ${PROJECT_SOURCE_DIR}/tools/rysign/key_files.cc
                  ${PROJECT_SOURCE_DIR}/src/platform/posix/signed_image_posix.cc
                  ${PROJECT_SOURCE_DIR}/src/platform/posix/trusted_files_posix.cc
          COMPILE_DEFINITIONS -I${PROJECT_SOURCE_DIR}/src -I${PROJECT_SOURCE_DIR}
          LINK_LIBRARIES OpenSSL::Crypto ${RY_SODIUM_ARCHIVE} ${RY_NETTLE_ARCHIVE}
          CXX_STANDARD 20
          CXX_STANDARD_REQUIRED ON
          COMPILE_OUTPUT_VARIABLE compile_output
          RUN_OUTPUT_VARIABLE key_id
          ARGS ${RY_SIGNING_KEY} ${RY_SIGNING_PUBLIC_KEY})
  if(NOT compile_result)
    message(FATAL_ERROR "Building the key generator failed:\n${compile_output}")
  endif()
  if(NOT run_result EQUAL 0 OR NOT key_id MATCHES "^[0-9a-f]+$")
    message(FATAL_ERROR "Making the build's signing key failed: ${key_id}")
  endif()
  file(WRITE ${RY_SIGNING_KEY_ID_FILE} ${key_id})
  message(STATUS "Made the build's signing key ${key_id}")
endfunction()

ry_make_build_key()
file(READ ${RY_SIGNING_KEY_ID_FILE} RY_SIGNING_KEY_ID)

# Permissions of the files the loader trusts only when nobody but their owner can write them:
# set outright, whatever the umask of the build.
set(RY_TRUSTED_FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

# Lays out a trust store holding the build's public key (named by its key id) in folder.
function(ry_trust_build_key folder)
  file(MAKE_DIRECTORY ${folder})
  file(CHMOD ${folder} DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
       GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  configure_file(${RY_SIGNING_PUBLIC_KEY} ${folder}/${RY_SIGNING_KEY_ID}.pub COPYONLY
                 FILE_PERMISSIONS ${RY_TRUSTED_FILE_PERMISSIONS})
endfunction()

# Signs target's file with the build's key after every link, and after every change of rysign. A
# module whose file lands in bin/ (beside ryhost) is installed at the same place below the host's
# private folder of the installed tree.
function(ry_sign_target target)
  add_custom_command(TARGET ${target} POST_BUILD
                     COMMAND $<TARGET_FILE:rysign> sign --key ${RY_SIGNING_KEY} $<TARGET_FILE:${target}>
                     COMMENT "Signing $<TARGET_FILE_NAME:${target}>"
                     VERBATIM)
  add_dependencies(${target} rysign)
  # A new rysign (a new block version, say) relinks and so signs the module again.
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS $<TARGET_FILE:rysign>)
  get_target_property(directory ${target} LIBRARY_OUTPUT_DIRECTORY)
  file(RELATIVE_PATH below_bin ${CMAKE_BINARY_DIR}/bin ${directory})
  if(NOT below_bin MATCHES "^\\.\\.")
    install(FILES $<TARGET_FILE:${target}> DESTINATION ${RY_INSTALL_PRIVATE_DIR}/${below_bin})
  endif()
endfunction()
