#include "tests/support/malloc_spy.h"

#include <gtest/gtest.h>

CountingSpy::~CountingSpy()
{
    for (void* block : withheld_)
        CoTaskMemFree(block);
}

HRESULT STDMETHODCALLTYPE CountingSpy::QueryInterface(REFIID iid, void** object)
{
    if (iid == IID_IUnknown || iid == IID_IMallocSpy) {
        *object = this;
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

SIZE_T STDMETHODCALLTYPE CountingSpy::PreAlloc(SIZE_T bytes)
{
    pendingBytes_ = bytes;
    return bytes;
}

void* STDMETHODCALLTYPE CountingSpy::PostAlloc(void* actual)
{
    int index = allocations++;
    if (actual && shouldFail && shouldFail(pendingBytes_, index)) {
        withheld_.push_back(actual);
        return nullptr;
    }
    live.insert(actual);
    allocatedInOrder.push_back(actual);
    return actual;
}

void* STDMETHODCALLTYPE CountingSpy::PreFree(void* request, BOOL)
{
    if (request) {
        ++frees;
        freedInOrder.push_back(request);
        EXPECT_EQ(live.erase(request), 1u) << "freed a block that was not live";
    }
    return request;
}

SIZE_T STDMETHODCALLTYPE CountingSpy::PreRealloc(void* request, SIZE_T bytes, void** newRequest, BOOL)
{
    *newRequest = request;
    return bytes;
}
