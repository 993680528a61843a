# The recording SMTP sink (aiosmtpd) as a ctest fixture: smtp_sink_start runs
# it in the background on a free loopback port (written to <state>/port) and
# returns once it greets; smtp_sink_stop ends exactly that process. Tests find
# the state folder in TELLURIO_SMTP_SINK.
set(SMTP_SINK_STATE ${CMAKE_BINARY_DIR}/peers/smtp)
set(SMTP_SINK_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/smtp_sink.py)
# Debian's own interpreter: it is the one that has python3-aiosmtpd.
set(SMTP_SINK_PYTHON /usr/bin/python3)
add_test(NAME smtp_sink_start COMMAND ${SMTP_SINK_PYTHON} ${SMTP_SINK_SCRIPT} start ${SMTP_SINK_STATE})
add_test(NAME smtp_sink_stop COMMAND ${SMTP_SINK_PYTHON} ${SMTP_SINK_SCRIPT} stop ${SMTP_SINK_STATE})
set_tests_properties(smtp_sink_start PROPERTIES FIXTURES_SETUP smtp_sink TIMEOUT 30)
set_tests_properties(smtp_sink_stop PROPERTIES FIXTURES_CLEANUP smtp_sink TIMEOUT 30)
