# Under Wine the configuration tests write and clean the program's registry
# key, which the end-to-end tests also use.
set(TEST_LOCKS wine_config_key)
