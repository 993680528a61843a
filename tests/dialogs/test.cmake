# The settings and filter dialogs as the user meets them: Tellurio.exe under
# Wine, its dialogs opened from the Settings page's buttons by this Win32
# test program, their effects read from the registry and seen in real
# check cycles against the Dovecot and SMTP sink of the end-to-end tests.
# The connection dialog also runs inside this program, on the dialog code
# and templates of the tray program, with a scripted dial-up library.
set(TEST_WINDOWS_ONLY ON)
set(TEST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/../ui/driver.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../e2e/e2e_peers.cpp
  ${CMAKE_SOURCE_DIR}/ui/framework.cpp
  ${CMAKE_SOURCE_DIR}/ui/config_page.cpp
  ${CMAKE_SOURCE_DIR}/ui/dialogs.cpp
  ${CMAKE_SOURCE_DIR}/ui/settings_dialogs.cpp
  ${CMAKE_SOURCE_DIR}/ui/sign_in.cpp
  ${CMAKE_SOURCE_DIR}/ui/filter_dialogs.cpp
  ${CMAKE_SOURCE_DIR}/ui/provider_dialog.cpp
  ${CMAKE_SOURCE_DIR}/ui/limits_dialog.cpp
  ${CMAKE_SOURCE_DIR}/resources/tellurio.rc)
set_source_files_properties(${CMAKE_SOURCE_DIR}/resources/tellurio.rc PROPERTIES
  INCLUDE_DIRECTORIES ${CMAKE_SOURCE_DIR}/resources)
# A stand-in web browser for "Sign in...": it plays the user at the run's
# own authorization server (tests/peers/oauth_server.py).
if(WIN32)
  add_executable(dialogs_browser ${CMAKE_CURRENT_LIST_DIR}/helper/sign_in_browser.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../support/scripted_browser.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../support/test_util.cpp)
  set_target_properties(dialogs_browser PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_include_directories(dialogs_browser PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)
  target_link_libraries(dialogs_browser PRIVATE tellurio_logic)
  target_compile_options(dialogs_browser PRIVATE ${TELLURIO_WARNINGS})
endif()
set(TEST_DEPENDS Tellurio dialogs_browser)
set(TEST_FIXTURES e2e_peers tls_peers gsm_com fake_provider)
# The provider dialog's test button reaches the fake providers over HTTPS.
set(TEST_ENV "TELLURIO_TLS=${CMAKE_BINARY_DIR}/tls;TELLURIO_PROVIDER=${CMAKE_BINARY_DIR}/peers/provider")
set(TEST_LOCKS wine_config_key wine_cert_store)
set(TEST_LIBRARIES ntdll comctl32 gdi32 user32 shell32 advapi32)
# The dialogs' arrangement once more with the display at 144 DPI, where
# fonts grow by more than the dialog units do.
if(WIN32)
  add_test(NAME win_dialogs_144dpi COMMAND ${CMAKE_SOURCE_DIR}/scripts/wine-dpi 144
    $<TARGET_FILE:test_dialogs> --gtest_filter=ArrangementTest.*:LimitsArrangementTest.* --gtest_brief=1)
  set_tests_properties(win_dialogs_144dpi PROPERTIES FIXTURES_REQUIRED wine_env RUN_SERIAL TRUE
    ENVIRONMENT "TELLURIO_WINE_STATE=${CMAKE_BINARY_DIR}/wine-state;TELLURIO_TEST_DPI=144"
    RESOURCE_LOCK wine_config_key TIMEOUT 300)
endif()
