// Fields that one thread writes and another reads without a lock (the job's count, flags
// and dialog window, the feed's counts and stop flag): each access is one atomic load or
// store of the whole field, so a reader sees the old value or the new one, never a torn
// one, also for a 64-bit count on a 32-bit target. Only types that the processor loads and
// stores atomically without a lock are allowed, and each needs its natural alignment
// (HashJob's static_assert on bytesDone).
#pragma once

#include <atomic>

template <typename Value>
inline Value LoadShared(const Value* value)
{
    static_assert(std::atomic_ref<Value>::is_always_lock_free, "a shared field must be one plain atomic access");
    return std::atomic_ref<Value>(*const_cast<Value*>(value)).load();
}

template <typename Value>
inline void StoreShared(Value* value, Value newValue)
{
    static_assert(std::atomic_ref<Value>::is_always_lock_free, "a shared field must be one plain atomic access");
    std::atomic_ref<Value>(*value).store(newValue);
}
