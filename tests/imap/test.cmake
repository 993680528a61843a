# The IMAP client against the TLS tests' own Dovecot (tests/peers/tls_peers),
# which speaks IMAP plain, with STARTTLS and as IMAPS, with and without IDLE.
set(TEST_FIXTURES tls_peers)
set(TEST_ENV "TELLURIO_TLS=${CMAKE_BINARY_DIR}/tls")
# Under Wine the test authority goes into the prefix's ROOT store.
set(TEST_LOCKS wine_cert_store)
