// Fields that one thread writes and another reads without a lock (the job's count and
// flags, the feed's counts): each access is one atomic load or store of the whole field,
// so a reader sees the old value or the new one, never a torn one, also for a 64-bit
// count on a 32-bit target. Only values that the target accesses without a lock.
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
