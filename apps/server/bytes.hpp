#pragma once
// The bytes of one message, read piece by piece or made by the service. Grown with realloc:
// the allocator keeps large buffers in mappings of their own (see main), so a large message
// grows without being copied and its memory goes back to the system once it is freed. A
// finished message holds no spare capacity, so what the memory budget counts is what it takes.

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <utility>

namespace orvanel_server {

class Bytes {
 public:
  Bytes() = default;
  explicit Bytes(std::string_view s) { append(s); }
  ~Bytes() { std::free(data_); }
  Bytes(Bytes&& o) noexcept
      : data_(std::exchange(o.data_, nullptr)), size_(std::exchange(o.size_, 0)), cap_(std::exchange(o.cap_, 0)) {}
  Bytes& operator=(Bytes&& o) noexcept {
    if (this != &o) {
      std::free(data_);
      data_ = std::exchange(o.data_, nullptr);
      size_ = std::exchange(o.size_, 0);
      cap_ = std::exchange(o.cap_, 0);
    }
    return *this;
  }
  Bytes(const Bytes&) = delete;
  Bytes& operator=(const Bytes&) = delete;

  void append(std::string_view s) {
    if (s.empty()) return;
    if (size_ + s.size() > cap_) grow(size_ + s.size() > 2 * cap_ ? size_ + s.size() : 2 * cap_);
    std::memcpy(data_ + size_, s.data(), s.size());
    size_ += s.size();
  }
  // Gives back the spare capacity once the message is complete.
  void shrink_to_fit() {
    if (cap_ > size_ && size_ > 0) grow(size_);
  }
  // Frees everything.
  void clear() { *this = Bytes(); }

  const char* data() const { return data_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::string_view view() const { return {data_, size_}; }

 private:
  void grow(std::size_t cap) {
    void* p = std::realloc(data_, cap);
    if (p == nullptr) throw std::bad_alloc();
    data_ = static_cast<char*>(p);
    cap_ = cap;
  }

  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t cap_ = 0;
};

}  // namespace orvanel_server
