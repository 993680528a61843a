# The private Dovecot POP3 server of a test run: fixture tests that start and
# stop it (FIXTURES_SETUP/CLEANUP "dovecot"). Tests that need it name the
# fixture and read its state folder from TELLURIO_DOVECOT (see
# tests/peers/dovecot for the users, the port file and the mail folders).
set(TELLURIO_DOVECOT_DIR ${CMAKE_BINARY_DIR}/peers/dovecot)
add_test(NAME dovecot_start COMMAND ${CMAKE_CURRENT_LIST_DIR}/dovecot start ${CMAKE_BINARY_DIR})
add_test(NAME dovecot_stop COMMAND ${CMAKE_CURRENT_LIST_DIR}/dovecot stop ${CMAKE_BINARY_DIR})
set_tests_properties(dovecot_start PROPERTIES FIXTURES_SETUP dovecot TIMEOUT 60)
set_tests_properties(dovecot_stop PROPERTIES FIXTURES_CLEANUP dovecot TIMEOUT 60)
# A server of its own, started from a build tree inside a folder only its
# owner can enter (once per run: the native one).
if(NOT WIN32)
  add_test(NAME dovecot_private_folder COMMAND ${CMAKE_CURRENT_LIST_DIR}/dovecot_private_test)
  set_tests_properties(dovecot_private_folder PROPERTIES TIMEOUT 60)
endif()
