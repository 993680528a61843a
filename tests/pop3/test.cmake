# The mailbox tests talk to the private Dovecot server besides the scripted one.
set(TEST_FIXTURES dovecot)
set(TEST_ENV "TELLURIO_DOVECOT=${CMAKE_BINARY_DIR}/peers/dovecot")
