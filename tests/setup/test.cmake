# The setup tests run the script interpreter against a recording command
# table everywhere; under Wine they also run the real commands and drive
# setup.exe, which write HKEY_LOCAL_MACHINE, services and the Start menu of
# the one prefix, and install from the release zip that the setup_package
# fixture packs and unpacks into the build tree.
# The test program is made after this file is read: its libraries are
# added once the folder is done.
set(_setup_test_libs setup_script)
if(WIN32)
  list(APPEND _setup_test_libs setup_win32)
  # They also open and look for the tray program's window ("Tellurio!"),
  # which the tests of the program and of its configuration start.
  set(TEST_LOCKS "wine_setup_machine;wine_config_key")
  add_test(NAME setup_package COMMAND ${CMAKE_COMMAND} -DBUILD=${CMAKE_BINARY_DIR}
           -DCMAKE_CPACK_COMMAND=${CMAKE_CPACK_COMMAND} -P ${CMAKE_CURRENT_LIST_DIR}/package.cmake)
  set_tests_properties(setup_package PROPERTIES FIXTURES_SETUP setup_package TIMEOUT 120)
  set(TEST_FIXTURES setup_package)
endif()
cmake_language(EVAL CODE
  "cmake_language(DEFER CALL target_link_libraries test_setup PRIVATE ${_setup_test_libs})")
