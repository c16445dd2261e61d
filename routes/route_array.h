// Storage that a route writes completely before it reads it.
#pragma once

#include <cstddef>
#include <memory>
#include <new>

namespace bubble::detail {

// Released as route_array allocated it.
struct ReleaseStorage {
    void operator()(void* values) const { ::operator delete(values); }
};

// Left uninitialised, so that its pages are first touched by the route's
// threads as they write it, instead of being zeroed beforehand on one
// thread, seconds for the gigabytes of a large lattice, with no stop point
// in them.  T is a trivially copyable number type (double, Complex).
template <typename T>
using RouteArray = std::unique_ptr<T[], ReleaseStorage>;

// count elements; throws std::bad_alloc when they do not fit.
template <typename T>
RouteArray<T> route_array(std::size_t count)
{
    if (count > static_cast<std::size_t>(-1) / sizeof(T)) {
        throw std::bad_alloc();
    }
    return RouteArray<T>(static_cast<T*>(::operator new(count * sizeof(T))));
}

}  // namespace bubble::detail
