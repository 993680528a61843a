// The peer of the fuzz targets that read from a socket: it serves the input
// in receives whose sizes are drawn from a seed, then ends the connection,
// closed or failed as the seed says. Everything else succeeds; closes are
// counted, so a target can check that the socket was given back once.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/socket.h"

namespace fuzzing {

class ServedBytes final : public plat::Sockets {
 public:
  // The size of the next receive (at least 1) from the seed, which it moves on.
  using NextSize = size_t (*)(uint8_t* seed);

  ServedBytes(const uint8_t* data, size_t size, uint8_t seed, NextSize next)
      : data_(data), size_(size), seed_(seed), next_(next) {}
  bool Startup(uint32_t* e) override {
    *e = 0;
    return true;
  }
  plat::Socket Create() override { return 3; }
  bool Resolve(const std::string&, uint32_t* a) override {
    *a = 0x0100007f;
    return true;
  }
  bool Connect(plat::Socket, uint32_t, uint16_t) override { return true; }
  bool SetTimeouts(plat::Socket, uint32_t, uint32_t) override { return true; }
  int Send(plat::Socket, const void*, int n) override { return n; }
  int Receive(plat::Socket, void* buffer, int size) override {
    if (at_ == size_) return (seed_ & 0x80) ? -1 : 0;
    size_t n = next_(&seed_);
    if (n > size_ - at_) n = size_ - at_;
    if (n > static_cast<size_t>(size)) n = static_cast<size_t>(size);
    std::memcpy(buffer, data_ + at_, n);
    at_ += n;
    return static_cast<int>(n);
  }
  void Close(plat::Socket) override { ++closes; }
  uint32_t LastError() override { return 104; }

  int closes = 0;

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
  uint8_t seed_;
  NextSize next_;
};

}  // namespace fuzzing
