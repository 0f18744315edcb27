// Owning reference to an engine object: releases on every exit.
#pragma once

#include <utility>

template <class T>
class ComPtr {
public:
    ComPtr() = default;
    // Takes an additional reference to `object`.
    explicit ComPtr(T* object) : m_object(object) {
        if (m_object != nullptr) {
            m_object->AddRef();
        }
    }
    ComPtr(const ComPtr& other) : ComPtr(other.m_object) {}
    ComPtr(ComPtr&& other) noexcept : m_object(std::exchange(other.m_object, nullptr)) {}
    ComPtr& operator=(ComPtr other) noexcept {
        std::swap(m_object, other.m_object);
        return *this;
    }
    ~ComPtr() { reset(); }

    // Adopts a reference the caller already owns (a factory's out value).
    static ComPtr adopt(T* object) {
        ComPtr result;
        result.m_object = object;
        return result;
    }

    void reset() {
        if (T* object = std::exchange(m_object, nullptr)) {
            object->Release();
        }
    }

    // Gives up ownership of the reference without releasing it.
    T* detach() { return std::exchange(m_object, nullptr); }

    // Out parameter for a factory: releases what is held first.
    T** put() {
        reset();
        return &m_object;
    }
    void** putVoid() { return reinterpret_cast<void**>(put()); }

    T* get() const { return m_object; }
    T* operator->() const { return m_object; }
    explicit operator bool() const { return m_object != nullptr; }

private:
    T* m_object = nullptr;
};
