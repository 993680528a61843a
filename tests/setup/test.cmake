# The setup tests run the script interpreter against a recording command
# table everywhere; under Wine they also run the real commands and drive
# setup.exe, which write HKEY_LOCAL_MACHINE, services and the Start menu of
# the one prefix.
set(TEST_LIBS setup_script)
if(WIN32)
  list(APPEND TEST_LIBS setup_win32)
  set(TEST_LOCKS wine_setup_machine)
endif()
