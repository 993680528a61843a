# Under Wine the platform tests load a stand-in remote access library from
# the folder of the test program, to see the records the platform fills.
if(WIN32)
  add_library(fake_rasapi32 SHARED ${CMAKE_CURRENT_LIST_DIR}/fake_rasapi32/fake_rasapi32.cpp)
  # The entry points keep their plain names, as the system's library has them.
  set_target_properties(fake_rasapi32 PROPERTIES PREFIX "" OUTPUT_NAME fake_rasapi32)
  target_link_options(fake_rasapi32 PRIVATE -Wl,--kill-at)
  target_compile_options(fake_rasapi32 PRIVATE ${TELLURIO_WARNINGS})
  set(TEST_DEPENDS fake_rasapi32)
endif()
