# The gateway tests talk to the recording SMTP sink as well as to scripted
# servers of their own.
set(TEST_FIXTURES smtp_sink)
set(TEST_ENV "TELLURIO_SMTP_SINK=${SMTP_SINK_STATE}")
