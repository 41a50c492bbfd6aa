// Pixel bytes whose fresh storage is left uninitialised: every decoder and filter writes each
// byte of the buffers it sizes, so the zero-fill (and its page faults) would be thrown away.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <vector>

namespace common {

/// `std::allocator` that default-initialises on a bare `resize` or sized construction.
template <class T> struct UninitAllocator : std::allocator<T> {
    template <class U> struct rebind { using other = UninitAllocator<U>; };
    UninitAllocator() = default;
    template <class U> UninitAllocator(const UninitAllocator<U>&) noexcept {}
    template <class U> void construct(U* p) noexcept(noexcept(::new (p) U)) { ::new (p) U; }
    template <class U, class... Args> void construct(U* p, Args&&... args) {
        std::construct_at(p, std::forward<Args>(args)...);
    }
};

/// Packed 8-bit pixel bytes; `resize(n)` leaves new bytes for the caller to write.
using PixelBytes = std::vector<std::uint8_t, UninitAllocator<std::uint8_t>>;

} // namespace common
