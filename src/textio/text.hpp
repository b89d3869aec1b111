// Text: the run's strings of bytes (file names, limit texts, lines read),
// kept in the run's heap. An allocation that fails ends the run with the
// EOutOfMemory report, never with an exception.
#pragma once

#include <cstddef>
#include <string>

#include "platform/platform.hpp"
#include "textio/failure.hpp"

template <typename T>
struct RunHeapAllocator {
  using value_type = T;
  RunHeapAllocator() = default;
  template <typename U>
  RunHeapAllocator(const RunHeapAllocator<U>&) {}
  T* allocate(std::size_t count) {
    void* block = platform::Allocate(count * sizeof(T));
    if (block == nullptr) ReportOutOfMemory(__builtin_return_address(0));
    return static_cast<T*>(block);
  }
  void deallocate(T* block, std::size_t) { platform::Release(block); }
  friend bool operator==(RunHeapAllocator, RunHeapAllocator) { return true; }
};

using Text = std::basic_string<char, std::char_traits<char>, RunHeapAllocator<char>>;
