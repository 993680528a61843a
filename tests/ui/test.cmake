# The tray program driven as a user meets it: Tellurio.exe under Wine, its
# windows found and worked by this Win32 test program, its settings read
# back from the registry, and the real Dovecot and SMTP sink of the
# end-to-end tests for the checks it runs.
set(TEST_WINDOWS_ONLY ON)
set(TEST_SOURCES ${CMAKE_CURRENT_LIST_DIR}/../e2e/e2e_peers.cpp)
# A stand-in web browser that records how it was started.
if(WIN32)
  add_executable(ui_record_args ${CMAKE_CURRENT_LIST_DIR}/helper/record_args.cpp)
  set_target_properties(ui_record_args PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_compile_options(ui_record_args PRIVATE ${TELLURIO_WARNINGS})
endif()
set(TEST_DEPENDS Tellurio ui_record_args)
set(TEST_FIXTURES e2e_peers)
# The program's configuration key is the one the other registry tests use.
set(TEST_LOCKS wine_config_key)
set(TEST_LIBRARIES ntdll)
