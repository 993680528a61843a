# TLS streams against the run's own Dovecot with STLS and POP3S and the
# certificates of a test authority made for the run (tests/peers/tls_peers).
set(TEST_FIXTURES tls_peers)
set(TEST_ENV "TELLURIO_TLS=${CMAKE_BINARY_DIR}/tls")
# Under Wine the test authority goes into the prefix's ROOT store.
set(TEST_LOCKS wine_cert_store)
