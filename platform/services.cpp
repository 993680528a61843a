// The service in use for each platform service: the real one unless a test
// installed another. Common to all platforms; each platform provides only
// its real service.
#include <atomic>

#include "platform/dialup.h"
#include "platform/files.h"
#include "platform/http.h"
#include "platform/registry.h"
#include "platform/secrets.h"
#include "platform/serial.h"
#include "platform/socket.h"
#include "platform/thread.h"
#include "platform/tls.h"

namespace plat {

namespace {

// Installing nullptr goes back to the real service; Set returns the service
// that was in use before, so a caller can put it back.
template <typename T>
class InUse {
 public:
  T& Get(T& real) const {
    T* s = installed_.load();
    return s != nullptr ? *s : real;
  }
  T* Set(T* service, T& real) {
    T* before = installed_.exchange(service);
    return before != nullptr ? before : &real;
  }

 private:
  std::atomic<T*> installed_{nullptr};
};

InUse<FileSystem> g_files;
InUse<Registry> g_registry;
InUse<Sockets> g_sockets;
InUse<SerialPorts> g_serial;
InUse<RasLibrary> g_ras;
InUse<Clock> g_clock;
InUse<Tls> g_tls;
InUse<SecretStore> g_secrets;
InUse<Http> g_http;

}  // namespace

FileSystem& Files() {
  return g_files.Get(RealFiles());
}
FileSystem* SetFiles(FileSystem* files) {
  return g_files.Set(files, RealFiles());
}

Registry& Reg() {
  return g_registry.Get(RealRegistry());
}
Registry* SetRegistry(Registry* registry) {
  return g_registry.Set(registry, RealRegistry());
}

Sockets& Net() {
  return g_sockets.Get(RealSockets());
}
Sockets* SetSockets(Sockets* sockets) {
  return g_sockets.Set(sockets, RealSockets());
}

SerialPorts& Serial() {
  return g_serial.Get(RealSerial());
}
SerialPorts* SetSerial(SerialPorts* serial) {
  return g_serial.Set(serial, RealSerial());
}

RasLibrary& Ras() {
  return g_ras.Get(RealRasLibrary());
}
RasLibrary* SetRasLibrary(RasLibrary* library) {
  return g_ras.Set(library, RealRasLibrary());
}

Clock& CurrentClock() {
  return g_clock.Get(SystemClock());
}
Clock* SetClock(Clock* clock) {
  return g_clock.Set(clock, SystemClock());
}

Tls& Secure() {
  return g_tls.Get(RealTls());
}
Tls* SetTls(Tls* tls) {
  return g_tls.Set(tls, RealTls());
}

SecretStore& Secrets() {
  return g_secrets.Get(RealSecrets());
}
SecretStore* SetSecrets(SecretStore* store) {
  return g_secrets.Set(store, RealSecrets());
}

Http& Web() {
  return g_http.Get(RealHttp());
}
Http* SetHttp(Http* http) {
  return g_http.Set(http, RealHttp());
}

}  // namespace plat
