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
  ${CMAKE_SOURCE_DIR}/ui/filter_dialogs.cpp
  ${CMAKE_SOURCE_DIR}/resources/tellurio.rc)
set_source_files_properties(${CMAKE_SOURCE_DIR}/resources/tellurio.rc PROPERTIES
  INCLUDE_DIRECTORIES ${CMAKE_SOURCE_DIR}/resources)
set(TEST_DEPENDS Tellurio)
set(TEST_FIXTURES e2e_peers)
set(TEST_LOCKS wine_config_key)
set(TEST_LIBRARIES ntdll comctl32 gdi32 user32 shell32 advapi32)
