#pragma once

// An owning pointer to a GObject, for members that outlive one scope (g_autoptr covers locals).

#include <glib-object.h>

#include <memory>

namespace mivon::platform::gtk {

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};

template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

}  // namespace mivon::platform::gtk
