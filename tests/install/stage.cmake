# Installs the build tree into STAGE/root, with DESTDIR so that nothing is
# written into the system, and packages it into STAGE/package.
#   cmake -DBUILD_DIR=... -DSTAGE=... -P stage.cmake
file(REMOVE_RECURSE "${STAGE}")
set(ENV{DESTDIR} "${STAGE}/root")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix /usr
  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
unset(ENV{DESTDIR})
execute_process(COMMAND "${CMAKE_CPACK_COMMAND}" -G DEB --config "${BUILD_DIR}/CPackConfig.cmake" -B "${STAGE}/package"
  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
