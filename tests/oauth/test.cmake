# Sign-in with OAuth against the run's own authorization server and the
# TLS Dovecot and SMTP sink that check its tokens (tests/peers/tls_peers);
# natively tellurio-cli runs the device flow as a user would.
set(TEST_FIXTURES tls_peers)
set(TEST_ENV "TELLURIO_TLS=${CMAKE_BINARY_DIR}/tls")
set(TEST_LOCKS wine_cert_store)
set(TEST_DEPENDS tellurio-cli)
