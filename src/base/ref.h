#pragma once
// Owning handles for GLib/GObject/GStreamer objects.
//
// Ref<T>: one strong reference. Ref<T>::adopt(p) takes a reference we were given (transfer full);
// Ref<T>::retain(p) adds one (transfer none). Floating references are sunk only through take_floating().
// WeakRef<T>: a GWeakRef; lock() gives a possibly empty Ref<T>.
// Owned<T, free_fn>: unique_ptr with a C deleter, for plain C resources (g_free, pcre2_code_free, ...).

#include <glib-object.h>

#include <memory>
#include <utility>

namespace ostrivo {

// How to add and drop a reference for T. GObject types are the default; GstMiniObject types
// (GstCaps, GstMessage, ...) get their own traits in the media layer.
template <typename T>
struct GObjectRefTraits {
    static void ref(T* p) { g_object_ref(p); }
    static void unref(T* p) { g_object_unref(p); }
};

template <typename T, typename Traits = GObjectRefTraits<T>>
class Ref {
public:
    Ref() = default;
    Ref(std::nullptr_t) {}
    ~Ref() { reset(); }

    static Ref adopt(T* p) { return Ref(p); }
    static Ref retain(T* p) {
        if (p) Traits::ref(p);
        return Ref(p);
    }

    Ref(const Ref& o) : p_(o.p_) {
        if (p_) Traits::ref(p_);
    }
    Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    Ref& operator=(const Ref& o) {
        if (this != &o) *this = retain(o.p_);
        return *this;
    }
    Ref& operator=(Ref&& o) noexcept {
        if (this != &o) {
            reset();
            p_ = std::exchange(o.p_, nullptr);
        }
        return *this;
    }

    void reset() {
        if (auto* p = std::exchange(p_, nullptr)) Traits::unref(p);
    }
    // Gives up ownership: the caller now holds the reference.
    [[nodiscard]] T* release() { return std::exchange(p_, nullptr); }

    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    friend bool operator==(const Ref& a, const Ref& b) { return a.p_ == b.p_; }

private:
    explicit Ref(T* p) : p_(p) {}
    T* p_ = nullptr;
};

// Sinks a floating reference (a freshly made widget or GstElement we keep outside any parent).
template <typename T>
Ref<T> take_floating(T* p) {
    return Ref<T>::adopt(static_cast<T*>(g_object_ref_sink(p)));
}

template <typename T>
class WeakRef {
public:
    WeakRef() { g_weak_ref_init(&w_, nullptr); }
    explicit WeakRef(T* p) { g_weak_ref_init(&w_, p); }
    WeakRef(const Ref<T>& r) : WeakRef(r.get()) {}
    ~WeakRef() { g_weak_ref_clear(&w_); }
    WeakRef(const WeakRef& o) {
        auto strong = o.lock();
        g_weak_ref_init(&w_, strong.get());
    }
    WeakRef& operator=(const WeakRef& o) {
        if (this != &o) {
            auto strong = o.lock();
            g_weak_ref_set(&w_, strong.get());
        }
        return *this;
    }

    Ref<T> lock() const { return Ref<T>::adopt(static_cast<T*>(g_weak_ref_get(const_cast<GWeakRef*>(&w_)))); }

private:
    GWeakRef w_;
};

template <auto free_fn>
struct CDeleter {
    template <typename T>
    void operator()(T* p) const {
        if (p) free_fn(p);
    }
};

template <typename T, auto free_fn>
using Owned = std::unique_ptr<T, CDeleter<free_fn>>;

using GCharPtr = Owned<gchar, g_free>;
using GErrorPtr = Owned<GError, g_error_free>;

// A signal connection, disconnected on destruction when the instance is still alive.
class SignalGuard {
public:
    SignalGuard() = default;
    SignalGuard(gpointer instance, gulong id) : instance_(static_cast<GObject*>(instance)), id_(id) {}
    ~SignalGuard() { disconnect(); }
    SignalGuard(SignalGuard&& o) noexcept : instance_(std::move(o.instance_)), id_(std::exchange(o.id_, 0)) {}
    SignalGuard& operator=(SignalGuard&& o) noexcept {
        if (this != &o) {
            disconnect();
            instance_ = std::move(o.instance_);
            id_ = std::exchange(o.id_, 0);
        }
        return *this;
    }
    void disconnect() {
        if (id_ == 0) return;
        if (auto obj = instance_.lock()) g_signal_handler_disconnect(obj.get(), id_);
        id_ = 0;
    }

private:
    WeakRef<GObject> instance_;
    gulong id_ = 0;
};

// A main-loop source id (timeout, idle, bus watch), removed on destruction.
class SourceGuard {
public:
    SourceGuard() = default;
    explicit SourceGuard(guint id) : id_(id) {}
    ~SourceGuard() { remove(); }
    SourceGuard(SourceGuard&& o) noexcept : id_(std::exchange(o.id_, 0)) {}
    SourceGuard& operator=(SourceGuard&& o) noexcept {
        if (this != &o) {
            remove();
            id_ = std::exchange(o.id_, 0);
        }
        return *this;
    }
    void remove() {
        if (id_ != 0) g_source_remove(std::exchange(id_, 0));
    }
    // The source ended by itself (its callback returned G_SOURCE_REMOVE): forget the id.
    void forget() { id_ = 0; }
    guint id() const { return id_; }

private:
    guint id_ = 0;
};

} // namespace ostrivo
