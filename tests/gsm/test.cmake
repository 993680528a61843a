# Under Wine tellurio-cli.exe talks to the scripted GSM modem of the
# end-to-end tests through a socat pty pair of its own (COM23, COM24), which
# these fixture steps start and stop inside the build's private prefix.
if(WIN32)
  add_test(NAME gsm_com_start COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/gsm/com-pty start ${CMAKE_BINARY_DIR})
  add_test(NAME gsm_com_stop COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/gsm/com-pty stop ${CMAKE_BINARY_DIR})
  set_tests_properties(gsm_com_start PROPERTIES FIXTURES_SETUP gsm_com FIXTURES_REQUIRED wine_env)
  set_tests_properties(gsm_com_stop PROPERTIES FIXTURES_CLEANUP gsm_com FIXTURES_REQUIRED wine_env)
endif()
