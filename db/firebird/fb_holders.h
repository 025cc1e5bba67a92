#pragma once
// One owner per Firebird interface. Ref holds one reference of a reference-counted interface
// (attachment, transaction, statement, result set, blob, metadata); Disposable holds an
// interface that is disposed (status, XPB builder). Both move, never copy, and never throw
// when they let go.
#include <memory>
#include <utility>

namespace kestrane::db::firebird {

template <typename T>
class Ref {
 public:
  Ref() = default;
  // Takes over the reference the API handed out with `p`.
  explicit Ref(T* p) noexcept : p_(p) {}
  Ref(Ref&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  Ref& operator=(Ref&& other) noexcept {
    if (this != &other) {
      reset();
      p_ = std::exchange(other.p_, nullptr);
    }
    return *this;
  }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  ~Ref() { reset(); }

  T* get() const noexcept { return p_; }
  T* operator->() const noexcept { return p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }

  void reset() noexcept {
    if (T* p = std::exchange(p_, nullptr)) p->release();
  }

  // Firebird 3 releases the interface itself when commit, rollback, detach, close or free
  // succeeds: call this right after such a call, so the reference is not released twice.
  void ended() noexcept { p_ = nullptr; }

 private:
  T* p_ = nullptr;
};

struct DisposeInterface {
  template <typename T>
  void operator()(T* p) const noexcept {
    p->dispose();
  }
};

template <typename T>
using Disposable = std::unique_ptr<T, DisposeInterface>;

}  // namespace kestrane::db::firebird
