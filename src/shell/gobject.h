// Ownership of GLib, GTK and WebKit objects: one reference held by a
// unique_ptr whose deleter is the object's own release function, so no path
// out of a function forgets an unref.
#pragma once

#include <glib-object.h>

#include <memory>

namespace mv {

template <auto Release>
struct ReleaseWith {
  template <typename T>
  void operator()(T* object) const {
    if (object) Release(object);
  }
};

// Any object whose release function is `Release`.
template <typename T, auto Release>
using GOwned = std::unique_ptr<T, ReleaseWith<Release>>;

// A GObject of any class: one reference, dropped with g_object_unref.
template <typename T>
using GObjectPtr = GOwned<T, g_object_unref>;

// Takes a reference the caller already holds (a *_new result).
template <typename T>
GObjectPtr<T> adopt(T* object) {
  return GObjectPtr<T>(object);
}

using GErrorPtr = GOwned<GError, g_error_free>;
using GCharPtr = GOwned<char, g_free>;

}  // namespace mv
