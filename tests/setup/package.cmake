# Packs the release zip of a built Windows tree and unpacks it into
# BUILD/package-test, as a user unpacks it, for the installation tests.
#   cmake -DBUILD=<build dir> -P package.cmake
execute_process(COMMAND ${CMAKE_CPACK_COMMAND} --config ${BUILD}/CPackConfig.cmake
                WORKING_DIRECTORY ${BUILD} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cpack failed: ${rc}")
endif()
file(GLOB zips ${BUILD}/package/Tellurio-*-win32.zip)
list(LENGTH zips n)
if(NOT n EQUAL 1)
  message(FATAL_ERROR "expected one release zip, found: ${zips}")
endif()
file(REMOVE_RECURSE ${BUILD}/package-test)
file(MAKE_DIRECTORY ${BUILD}/package-test)
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${zips} WORKING_DIRECTORY ${BUILD}/package-test
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "unpacking ${zips} failed")
endif()
