# End to end: the check cycle and tellurio-cli against the private Dovecot
# and the recording SMTP sink of the test run.
set(TEST_FIXTURES "dovecot;smtp_sink")
set(TEST_ENV "TELLURIO_DOVECOT=${CMAKE_BINARY_DIR}/peers/dovecot;TELLURIO_SMTP_SINK=${CMAKE_BINARY_DIR}/peers/smtp;TELLURIO_CLI=${CMAKE_BINARY_DIR}/tellurio-cli${CMAKE_EXECUTABLE_SUFFIX}")
