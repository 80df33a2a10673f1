// The nine buffers and the request: allocation, emptiness, wiring, release, and a set-up
// whose allocation fails. A malloc spy on the COM task allocator watches every block.
#include "app/app_state.h"

#include <gtest/gtest.h>
#include <objbase.h>

#include <set>
#include <vector>

#include "tests/support/malloc_spy.h"

namespace {

struct BufferRow {
    const char* name;
    wchar_t* AppBuffers::*buffer;
    uint32_t chars;
};

const BufferRow BUFFER_ROWS[] = {
    {"path", &AppBuffers::path, 260},
    {"initial directory", &AppBuffers::initialDirectory, 260},
    {"scratch", &AppBuffers::scratch, 256},
    {"MD5 text", &AppBuffers::md5Text, 256},
    {"SHA-1 text", &AppBuffers::sha1Text, 256},
    {"SHA-256 text", &AppBuffers::sha256Text, 256},
    {"previous MD5", &AppBuffers::previousMd5, 256},
    {"previous SHA-1", &AppBuffers::previousSha1, 256},
    {"previous SHA-256", &AppBuffers::previousSha256, 256},
};

}  // namespace

TEST(AllocZeroedTest, GivesZeroFilledTaskMemory)
{
    for (uint32_t bytes : {1u, 520u, 4096u}) {
        auto* block = static_cast<uint8_t*>(AllocZeroed(bytes));
        ASSERT_NE(block, nullptr) << bytes << " bytes";
        for (uint32_t i = 0; i < bytes; ++i)
            ASSERT_EQ(block[i], 0) << bytes << " bytes: byte " << i;
        CoTaskMemFree(block);
    }
    EXPECT_EQ(AllocZeroed(0xFFFFFFF0u), nullptr) << "an allocation the heap refuses gives null";
}

// The set-up allocates each of the nine buffers once, in the table's order, all empty;
// the teardown gives each back exactly once.
TEST(AppStateTest, SetUpAllocatesNineEmptyBuffersAndTeardownReleasesEach)
{
    CountingSpy spy;
    SpyGuard guard(&spy);
    ASSERT_TRUE(guard.Registered());

    ASSERT_TRUE(SetUpAppState());
    EXPECT_EQ(spy.allocations, 9);
    std::set<void*> seen;
    std::vector<void*> tableOrder;
    for (const BufferRow& row : BUFFER_ROWS) {
        wchar_t* buffer = g_buffers.*row.buffer;
        ASSERT_NE(buffer, nullptr) << row.name;
        EXPECT_TRUE(spy.live.count(buffer)) << row.name << " is not a task-allocator block";
        EXPECT_TRUE(seen.insert(buffer).second) << row.name << " shares a block";
        for (uint32_t i = 0; i < row.chars; ++i)
            ASSERT_EQ(buffer[i], L'\0') << row.name << ": character " << i;
        // Writing the last character proves the block holds all of them.
        buffer[row.chars - 1] = L'x';
        tableOrder.push_back(buffer);
    }
    EXPECT_EQ(spy.allocatedInOrder, tableOrder) << "buffers are allocated in the table's order";

    TearDownAppState();
    EXPECT_EQ(spy.frees, 9);
    EXPECT_EQ(spy.freedInOrder, tableOrder) << "buffers are released in the table's order";
    EXPECT_TRUE(spy.live.empty()) << "a buffer was not released";
    for (const BufferRow& row : BUFFER_ROWS)
        EXPECT_EQ(g_buffers.*row.buffer, nullptr) << row.name << " still points at released memory";
}

// Any one buffer that cannot be allocated makes the set-up fail, so the window's
// creation can be refused; the teardown still releases the ones that exist.
TEST(AppStateTest, AnyBufferThatCannotBeAllocatedFailsTheSetUp)
{
    for (int failing = 0; failing < 9; ++failing) {
        CountingSpy spy;
        spy.shouldFail = [failing](SIZE_T, int index) { return index == failing; };
        {
            SpyGuard guard(&spy);
            ASSERT_TRUE(guard.Registered());
            EXPECT_FALSE(SetUpAppState()) << BUFFER_ROWS[failing].name << " could not be allocated";
            EXPECT_EQ(g_buffers.*BUFFER_ROWS[failing].buffer, nullptr) << BUFFER_ROWS[failing].name;
            TearDownAppState();
            EXPECT_TRUE(spy.live.empty()) << BUFFER_ROWS[failing].name << ": a buffer was not released";
        }
    }
}

// The wiring points the request at the buffers and leaves the runner's fields alone.
TEST(AppStateTest, WiringPointsTheRequestAtTheBuffers)
{
    ASSERT_TRUE(SetUpAppState());
    g_request.fileSizeHigh = 1;
    g_request.fileSizeLow = 2;
    g_request.errorCode = 3;
    g_request.aborted = 1;
    HWND window = HWND(0x1234);
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WireHashRequest(instance, window);

    EXPECT_EQ(g_request.instance, instance);
    EXPECT_EQ(g_request.mainWindow, window);
    EXPECT_EQ(g_request.path, g_buffers.path);
    EXPECT_EQ(g_request.md5Text, g_buffers.md5Text);
    EXPECT_EQ(g_request.sha1Text, g_buffers.sha1Text);
    EXPECT_EQ(g_request.sha256Text, g_buffers.sha256Text);
    EXPECT_EQ(g_request.previousMd5, g_buffers.previousMd5);
    EXPECT_EQ(g_request.previousSha1, g_buffers.previousSha1);
    EXPECT_EQ(g_request.previousSha256, g_buffers.previousSha256);
    EXPECT_EQ(g_request.fileSizeHigh, 1u);
    EXPECT_EQ(g_request.fileSizeLow, 2u);
    EXPECT_EQ(g_request.errorCode, 3u);
    EXPECT_EQ(g_request.aborted, 1);
    TearDownAppState();
    g_request = {};
}
