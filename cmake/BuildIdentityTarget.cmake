# The release name and source revision compiled into every program's
# version line, and the base library's own version text. Regenerated at
# each build (see BuildIdentity.cmake).
set(LUMORA_RELEASE "R25.9" CACHE STRING "Release name shown in the version line")
set(build_identity_dir "${CMAKE_BINARY_DIR}/generated")
set(build_identity_sources "${build_identity_dir}/build_identity.cc" "${build_identity_dir}/library_version.cc")
add_custom_target(build_identity
  BYPRODUCTS ${build_identity_sources}
  COMMAND "${CMAKE_COMMAND}" "-DSOURCE_DIR=${CMAKE_SOURCE_DIR}" "-DOUTPUT_DIR=${build_identity_dir}"
          "-DRELEASE=${LUMORA_RELEASE}" -P "${CMAKE_SOURCE_DIR}/cmake/BuildIdentity.cmake"
  COMMENT "Build identity"
  VERBATIM)
target_sources(utility PRIVATE "${build_identity_dir}/library_version.cc")
add_dependencies(utility build_identity)
target_sources(lumora PRIVATE "${build_identity_dir}/build_identity.cc")
add_dependencies(lumora build_identity)
