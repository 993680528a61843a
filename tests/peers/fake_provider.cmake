# The fake SMS providers of the HTTP tests (tests/peers/fake_provider.py) as
# the ctest fixture "fake_provider", with the certificates of the TLS tests'
# authority (so it starts after "tls_peers"). Tests find its state folder in
# TELLURIO_PROVIDER and the authority in TELLURIO_TLS.
set(FAKE_PROVIDER_STATE ${CMAKE_BINARY_DIR}/peers/provider)
add_test(NAME fake_provider_start COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/fake_provider.py
  start ${FAKE_PROVIDER_STATE} ${CMAKE_BINARY_DIR}/tls/ca)
add_test(NAME fake_provider_stop COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/fake_provider.py
  stop ${FAKE_PROVIDER_STATE})
set_tests_properties(fake_provider_start PROPERTIES FIXTURES_SETUP fake_provider
  FIXTURES_REQUIRED tls_peers TIMEOUT 30)
set_tests_properties(fake_provider_stop PROPERTIES FIXTURES_CLEANUP fake_provider TIMEOUT 30)
