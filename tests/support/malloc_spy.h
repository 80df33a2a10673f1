// A spy on the COM task allocator: counts the blocks handed out and given back, and can
// make chosen allocations fail (the real block is kept and freed when the spy goes).
#pragma once

#include <objbase.h>

#include <functional>
#include <set>
#include <vector>

struct CountingSpy : IMallocSpy {
    std::set<void*> live;
    std::vector<void*> allocatedInOrder;
    std::vector<void*> freedInOrder;
    int allocations = 0;
    int frees = 0;
    // Asked for every allocation (its size and 0-based index); true makes it fail.
    std::function<bool(SIZE_T bytes, int index)> shouldFail;

    ~CountingSpy();
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    SIZE_T STDMETHODCALLTYPE PreAlloc(SIZE_T bytes) override;
    void* STDMETHODCALLTYPE PostAlloc(void* actual) override;
    void* STDMETHODCALLTYPE PreFree(void* request, BOOL) override;
    void STDMETHODCALLTYPE PostFree(BOOL) override {}
    SIZE_T STDMETHODCALLTYPE PreRealloc(void* request, SIZE_T bytes, void** newRequest, BOOL) override;
    void* STDMETHODCALLTYPE PostRealloc(void* actual, BOOL) override { return actual; }
    void* STDMETHODCALLTYPE PreGetSize(void* request, BOOL) override { return request; }
    SIZE_T STDMETHODCALLTYPE PostGetSize(SIZE_T bytes, BOOL) override { return bytes; }
    void* STDMETHODCALLTYPE PreDidAlloc(void* request, BOOL) override { return request; }
    int STDMETHODCALLTYPE PostDidAlloc(void*, BOOL, int actual) override { return actual; }
    void STDMETHODCALLTYPE PreHeapMinimize() override {}
    void STDMETHODCALLTYPE PostHeapMinimize() override {}

private:
    SIZE_T pendingBytes_ = 0;
    std::vector<void*> withheld_;
};

// Registers the spy for its lifetime.
class SpyGuard {
public:
    explicit SpyGuard(CountingSpy* spy) { registered_ = SUCCEEDED(CoRegisterMallocSpy(spy)); }
    ~SpyGuard()
    {
        if (registered_)
            CoRevokeMallocSpy();
    }
    bool Registered() const { return registered_; }

private:
    bool registered_;
};
