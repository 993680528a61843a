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
  # The wizard once more with the display at 144 DPI, alone, since every
  # program started meanwhile would get that resolution too.
  add_test(NAME win_setup_144dpi COMMAND ${CMAKE_SOURCE_DIR}/scripts/wine-dpi 144
    $<TARGET_FILE:test_setup> --gtest_filter=SetupProgram.WizardAt144Dpi --gtest_brief=1)
  set_tests_properties(win_setup_144dpi PROPERTIES FIXTURES_REQUIRED "wine_env;setup_package"
    RUN_SERIAL TRUE ENVIRONMENT "TELLURIO_WINE_STATE=${CMAKE_BINARY_DIR}/wine-state;TELLURIO_TEST_DPI=144"
    RESOURCE_LOCK "wine_setup_machine;wine_config_key" TIMEOUT 300)
endif()
cmake_language(EVAL CODE
  "cmake_language(DEFER CALL target_link_libraries test_setup PRIVATE ${_setup_test_libs})")
