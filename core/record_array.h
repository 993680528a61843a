// A growable array of fixed-size records that grows 20 records at a time.
// Appending reports -1 and leaves the array as it was when memory runs out.
#pragma once
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

namespace core {

template <typename T>
class RecordArray {
  static_assert(std::is_trivially_copyable<T>::value, "records are plain data");

 public:
  static constexpr int kGrowth = 20;

  RecordArray() = default;
  RecordArray(const RecordArray& other) { CopyFrom(other); }
  RecordArray& operator=(const RecordArray& other) {
    if (this != &other) CopyFrom(other);
    return *this;
  }
  ~RecordArray() { Free(); }

  // Index of the new record, or -1 when the array could not grow.
  int Append(const T& record) {
    if (count_ == capacity_) {
      void* grown = std::realloc(records_, sizeof(T) * static_cast<size_t>(capacity_ + kGrowth));
      if (grown == nullptr) return -1;
      records_ = static_cast<T*>(grown);
      capacity_ += kGrowth;
    }
    std::memcpy(&records_[count_], &record, sizeof(T));
    return count_++;
  }
  int Count() const { return count_; }
  int Capacity() const { return capacity_; }
  T& At(int index) { return records_[index]; }
  const T& At(int index) const { return records_[index]; }
  void SetCountZero() { count_ = 0; }
  void Free() {
    std::free(records_);
    records_ = nullptr;
    count_ = capacity_ = 0;
  }

 private:
  void CopyFrom(const RecordArray& other) {
    // Keeps the old contents when memory runs out: a snapshot is then stale
    // rather than broken.
    if (other.count_ > capacity_) {
      int want = (other.count_ + kGrowth - 1) / kGrowth * kGrowth;
      void* grown = std::realloc(records_, sizeof(T) * static_cast<size_t>(want));
      if (grown == nullptr) return;
      records_ = static_cast<T*>(grown);
      capacity_ = want;
    }
    if (other.count_ > 0)
      std::memcpy(records_, other.records_, sizeof(T) * static_cast<size_t>(other.count_));
    count_ = other.count_;
  }

  T* records_ = nullptr;
  int capacity_ = 0;
  int count_ = 0;
};

}  // namespace core
