// Data pages followed by one PAGE_NOACCESS page: a block placed with EndAligned ends
// exactly where the guard page begins, so reading or writing one unit past it faults.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

class GuardedPages {
public:
    explicit GuardedPages(size_t dataPages)
    {
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        capacity_ = dataPages * info.dwPageSize;
        base_ = static_cast<uint8_t*>(
            VirtualAlloc(nullptr, capacity_ + info.dwPageSize, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        DWORD old = 0;
        if (!base_ || !VirtualProtect(base_ + capacity_, info.dwPageSize, PAGE_NOACCESS, &old))
            ADD_FAILURE() << "guard pages could not be set up, error " << GetLastError();
    }
    ~GuardedPages() { VirtualFree(base_, 0, MEM_RELEASE); }
    GuardedPages(const GuardedPages&) = delete;
    GuardedPages& operator=(const GuardedPages&) = delete;

    size_t Capacity() const { return capacity_; }
    uint8_t* Base() const { return base_; }
    // A block of `bytes` whose last byte is the last one before the guard page.
    template <typename T = uint8_t>
    T* EndAligned(size_t bytes) const
    {
        return reinterpret_cast<T*>(base_ + capacity_ - bytes);
    }

private:
    uint8_t* base_ = nullptr;
    size_t capacity_ = 0;
};
