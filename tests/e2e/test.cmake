# End to end: the check cycle and tellurio-cli against a Dovecot and an SMTP
# sink of their own (tests/e2e/peers), started once for the run by the
# e2e_peers fixture. The tests find both, and the program, in the build tree.
add_test(NAME e2e_peers_start COMMAND ${CMAKE_CURRENT_LIST_DIR}/peers start ${CMAKE_BINARY_DIR})
add_test(NAME e2e_peers_stop COMMAND ${CMAKE_CURRENT_LIST_DIR}/peers stop ${CMAKE_BINARY_DIR})
set_tests_properties(e2e_peers_start PROPERTIES FIXTURES_SETUP e2e_peers TIMEOUT 60)
set_tests_properties(e2e_peers_stop PROPERTIES FIXTURES_CLEANUP e2e_peers TIMEOUT 60)
set(TEST_FIXTURES e2e_peers tls_peers fake_provider)
set(TEST_ENV "TELLURIO_TLS=${CMAKE_BINARY_DIR}/tls;TELLURIO_PROVIDER=${CMAKE_BINARY_DIR}/peers/provider")
# Under Wine tellurio-cli.exe reads its configuration from the registry key
# that the configuration tests write and clean.
set(TEST_LOCKS wine_config_key wine_cert_store)
# The GSM way under Wine reaches its scripted modem through a COM port pair.
if(WIN32)
  list(APPEND TEST_FIXTURES gsm_com)
endif()
