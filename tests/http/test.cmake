# The HTTP service and the HTTP providers' sender against the fake providers
# (tests/peers/fake_provider.py), whose certificates come from the TLS tests'
# authority.
set(TEST_FIXTURES "tls_peers;fake_provider")
set(TEST_ENV "TELLURIO_TLS=${CMAKE_BINARY_DIR}/tls;TELLURIO_PROVIDER=${CMAKE_BINARY_DIR}/peers/provider")
# Under Wine the test authority goes into the prefix's ROOT store.
set(TEST_LOCKS wine_cert_store)
