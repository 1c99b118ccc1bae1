#pragma once

#include <atomic>

namespace Vexmor {

// Base of every reference-counted host object. The counting operations are
// const so that pointers to const objects can be shared as well.
class IRefCountable {
public:
    virtual ~IRefCountable() = default;
    virtual unsigned AddRef() const = 0;
    virtual unsigned GetRefCount() const = 0;
    virtual unsigned Release() const = 0;
};

// A counter member for IRefCountable implementations. A new object starts at 0,
// so its first intrusive_ptr holds the only reference.
class RefCountImpl {
public:
    RefCountImpl() = default;
    RefCountImpl(const RefCountImpl&) : m_count(0) {}  // a copy is a new object
    RefCountImpl& operator=(const RefCountImpl&) { return *this; }

    unsigned AddRefImpl() const { return m_count.fetch_add(1, std::memory_order_relaxed) + 1; }
    // Acquire-release so that the thread deleting the object sees every write
    // other owners made before dropping their reference.
    unsigned ReleaseImpl() const { return m_count.fetch_sub(1, std::memory_order_acq_rel) - 1; }
    unsigned GetRefCountImpl() const { return m_count.load(std::memory_order_relaxed); }

private:
    mutable std::atomic<unsigned> m_count{0};
};

void intrusive_ptr_add_ref(const IRefCountable* object);
void intrusive_ptr_release(const IRefCountable* object);

// Implements the three counting operations for a concrete class; Release
// deletes the object when the last reference goes.
#define VEXMOR_IMPLEMENT_REFCOUNT()                                                     \
public:                                                                                 \
    unsigned AddRef() const override { return m_refCount.AddRefImpl(); }                \
    unsigned GetRefCount() const override { return m_refCount.GetRefCountImpl(); }      \
    unsigned Release() const override {                                                 \
        const unsigned count = m_refCount.ReleaseImpl();                                \
        if (count == 0) delete this;                                                    \
        return count;                                                                   \
    }                                                                                   \
                                                                                        \
private:                                                                                \
    ::Vexmor::RefCountImpl m_refCount

}  // namespace Vexmor

#include <boost/intrusive_ptr.hpp>
