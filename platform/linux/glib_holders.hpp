#pragma once

// Owning holders for what GLib, GObject and the libraries built on them hand
// out, so that every path out of a function lets go of it exactly once.

#include <glib-object.h>

#include <memory>
#include <utility>

namespace velmor::platform::glib {

struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct Free {
  void operator()(gpointer memory) const { g_free(memory); }
};
struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
struct BytesUnref {
  void operator()(GBytes* bytes) const { g_bytes_unref(bytes); }
};
struct VariantUnref {
  void operator()(GVariant* variant) const { g_variant_unref(variant); }
};
struct HashTableUnref {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
struct UriUnref {
  void operator()(GUri* uri) const { g_uri_unref(uri); }
};
struct StrvFree {
  void operator()(gchar** strings) const { g_strfreev(strings); }
};
// A boxed type's own release (an unref for the reference-counted ones),
// named by its type function so that no library's header is needed here.
template <GType (*type)()>
struct BoxedFree {
  void operator()(gpointer boxed) const { g_boxed_free(type(), boxed); }
};

// One reference to a GObject.
template <class T>
using Object = std::unique_ptr<T, ObjectUnref>;
using Text = std::unique_ptr<gchar, Free>;
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;
using Bytes = std::unique_ptr<GBytes, BytesUnref>;
using Variant = std::unique_ptr<GVariant, VariantUnref>;
using HashTable = std::unique_ptr<GHashTable, HashTableUnref>;
using Uri = std::unique_ptr<GUri, UriUnref>;
using Strv = std::unique_ptr<gchar*, StrvFree>;
template <class T, GType (*type)()>
using Boxed = std::unique_ptr<T, BoxedFree<type>>;

// A source attached to the default main context (a timeout, an idle task, a
// signal watch), removed when let go so that its callback never runs after
// what it was given is gone. A source whose callback ended it is forgotten by
// `ended()`, from inside that callback.
class SourceId {
 public:
  SourceId() = default;
  explicit SourceId(guint id) : id_(id) {}
  SourceId(SourceId&& other) noexcept : id_(std::exchange(other.id_, 0)) {}
  SourceId& operator=(SourceId&& other) noexcept {
    if (this != &other) reset(std::exchange(other.id_, 0));
    return *this;
  }
  SourceId(const SourceId&) = delete;
  SourceId& operator=(const SourceId&) = delete;
  ~SourceId() { reset(); }

  void reset(guint id = 0) {
    if (id_) g_source_remove(id_);
    id_ = id;
  }
  void ended() { id_ = 0; }
  guint get() const { return id_; }
  explicit operator bool() const { return id_ != 0; }

 private:
  guint id_ = 0;
};

// A further reference to `object`, which the caller keeps its own of.
template <class T>
Object<T> add_ref(T* object) {
  return Object<T>(object ? static_cast<T*>(g_object_ref(object)) : nullptr);
}

// A further reference to a reference-counted boxed value.
template <GType (*type)(), class T>
Boxed<T, type> add_boxed_ref(T* boxed) {
  return Boxed<T, type>(boxed ? static_cast<T*>(g_boxed_copy(type(), boxed)) : nullptr);
}

// Takes a new object whose first reference may be floating (a widget).
template <class T>
Object<T> adopt_sunk(T* object) {
  return Object<T>(object ? static_cast<T*>(g_object_ref_sink(object)) : nullptr);
}

// Lets a C function fill a holder through an out-parameter:
// `Text uri(g_filename_to_uri(path, nullptr, out(error)))`.
template <class Holder>
class OutParam {
 public:
  explicit OutParam(Holder& holder) : holder_(holder) {}
  OutParam(const OutParam&) = delete;
  OutParam& operator=(const OutParam&) = delete;
  ~OutParam() {
    if (raw_) holder_.reset(raw_);
  }
  operator typename Holder::pointer *() { return &raw_; }

 private:
  Holder& holder_;
  typename Holder::pointer raw_ = nullptr;
};

template <class Holder>
OutParam<Holder> out(Holder& holder) {
  return OutParam<Holder>(holder);
}

}  // namespace velmor::platform::glib
