# Under Wine the COM port tests talk through a socat pty pair that these
# fixture steps start and stop, inside the build's private prefix.
if(WIN32)
  add_test(NAME modem_com_start COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/modem/com-pty start ${CMAKE_BINARY_DIR})
  add_test(NAME modem_com_stop COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/modem/com-pty stop ${CMAKE_BINARY_DIR})
  set_tests_properties(modem_com_start PROPERTIES FIXTURES_SETUP modem_com FIXTURES_REQUIRED wine_env)
  set_tests_properties(modem_com_stop PROPERTIES FIXTURES_CLEANUP modem_com FIXTURES_REQUIRED wine_env)
  set(TEST_FIXTURES modem_com)
endif()
