# The setup tests run the script interpreter against a recording command
# table everywhere; under Wine they also run the real commands and drive
# setup.exe, which write HKEY_LOCAL_MACHINE, services and the Start menu of
# the one prefix, and install from the release zip that the setup_package
# fixture packs and unpacks into the build tree.
set(TEST_LIBS setup_script)
if(WIN32)
  list(APPEND TEST_LIBS setup_win32)
  set(TEST_LOCKS wine_setup_machine)
  add_test(NAME setup_package COMMAND ${CMAKE_COMMAND} -DBUILD=${CMAKE_BINARY_DIR}
           -DCMAKE_CPACK_COMMAND=${CMAKE_CPACK_COMMAND} -P ${CMAKE_CURRENT_LIST_DIR}/package.cmake)
  set_tests_properties(setup_package PROPERTIES FIXTURES_SETUP setup_package TIMEOUT 120)
  set(TEST_FIXTURES setup_package)
endif()
