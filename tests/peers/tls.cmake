# The servers of the TLS tests (tests/peers/tls_peers) as the ctest fixture
# "tls_peers"; tests find their state folder, with the test authority's
# certificates, in TELLURIO_TLS.
add_test(NAME tls_peers_start COMMAND ${CMAKE_CURRENT_LIST_DIR}/tls_peers start ${CMAKE_BINARY_DIR})
add_test(NAME tls_peers_stop COMMAND ${CMAKE_CURRENT_LIST_DIR}/tls_peers stop ${CMAKE_BINARY_DIR})
set_tests_properties(tls_peers_start PROPERTIES FIXTURES_SETUP tls_peers TIMEOUT 60)
set_tests_properties(tls_peers_stop PROPERTIES FIXTURES_CLEANUP tls_peers TIMEOUT 60)
