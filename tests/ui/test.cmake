# The tray program driven as a user meets it: Tellurio.exe under Wine, its
# windows found and worked by this Win32 test program, its settings read
# back from the registry, and the real Dovecot and SMTP sink of the
# end-to-end tests for the checks it runs.
set(TEST_WINDOWS_ONLY ON)
set(TEST_SOURCES ${CMAKE_CURRENT_LIST_DIR}/../e2e/e2e_peers.cpp)
set(TEST_DEPENDS Tellurio)
set(TEST_FIXTURES e2e_peers)
# The program's configuration key is the one the other registry tests use.
set(TEST_LOCKS wine_config_key)
set(TEST_LIBRARIES ntdll)
