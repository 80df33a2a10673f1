// The nine buffers and the request: allocation, emptiness, release, a set-up whose
// allocation fails, and what the wiring achieves (a file processed through the request). A malloc spy on the COM task allocator watches every block.
#include "app/app_state.h"

#include <gtest/gtest.h>
#include <objbase.h>

#include <set>
#include <vector>

#include "app/main_window_class.h"
#include "hashing/process_file.h"
#include "res/resource_ids.h"
#include "tests/support/malloc_spy.h"
#include "tests/support/reference_digests.h"
#include "tests/support/temp_files.h"
#include "tests/support/window_text.h"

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

// The create event puts the window thread into a single-threaded apartment, where the Open
// dialog and the shell link belong; the teardown leaves COM again. Asking again for the
// same apartment answers S_FALSE; RPC_E_CHANGED_MODE would mean another apartment.
TEST(AppStateTest, TheWindowThreadIsASingleThreadedApartment)
{
    ASSERT_TRUE(SetUpAppState());
    HRESULT sameApartment = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    EXPECT_EQ(sameApartment, S_FALSE) << "the create event did not make this thread a single-threaded apartment";
    if (SUCCEEDED(sameApartment))
        CoUninitialize();
    HRESULT multithreaded = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    EXPECT_EQ(multithreaded, RPC_E_CHANGED_MODE);
    if (SUCCEEDED(multithreaded))
        CoUninitialize();
    TearDownAppState();

    HRESULT afterTeardown = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    EXPECT_EQ(afterTeardown, S_OK) << "the teardown did not leave COM";
    if (SUCCEEDED(afterTeardown))
        CoUninitialize();
}

LRESULT CALLBACK PlainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcW(window, message, wParam, lParam);
}

// What the wiring is for: a file processed through the wired request is hashed from the
// path buffer, its digests land in the digest buffers and on the window the request names,
// and they move into the previous-value buffers when the next file comes. The runner's
// fields are the runner's: the wiring leaves them as they were.
TEST(AppStateTest, AFileProcessedThroughTheWiredRequestLandsInTheBuffers)
{
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = PlainWindowProc;
    windowClass.cbWndExtra = DLGWINDOWEXTRA;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = MAIN_WINDOW_CLASS;
    ASSERT_NE(RegisterClassW(&windowClass), 0);
    HWND window = CreateDialogParamW(instance, L"Sumbright", nullptr, nullptr, 0);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(SetUpAppState());
    g_request.errorCode = 3;
    g_request.aborted = 1;
    WireHashRequest(instance, window);
    EXPECT_EQ(g_request.errorCode, 3u);
    EXPECT_EQ(g_request.aborted, 1);

    TempFolder folder;
    const std::wstring first = folder.WritePatternFile(L"first.bin", 3000);
    const std::wstring second = folder.WritePatternFile(L"second.bin", 10);
    const DigestTexts firstDigests = OneCallDigests(PatternBytes(0, 3000));
    const DigestTexts secondDigests = OneCallDigests(PatternBytes(0, 10));
    lstrcpynW(g_buffers.path, first.c_str(), PATH_CHARS);
    ProcessFile(&g_request);
    EXPECT_EQ(ControlText(window, IDC_PATH), first) << "the path buffer's file was hashed";
    EXPECT_EQ(g_request.fileSizeLow, 3000u);
    const struct {
        const char* name;
        int valueId;
        wchar_t* AppBuffers::*text;
        wchar_t* AppBuffers::*previous;
        std::wstring DigestTexts::*digest;
    } rows[] = {
        {"MD5", IDC_MD5_VALUE, &AppBuffers::md5Text, &AppBuffers::previousMd5, &DigestTexts::md5},
        {"SHA-1", IDC_SHA1_VALUE, &AppBuffers::sha1Text, &AppBuffers::previousSha1, &DigestTexts::sha1},
        {"SHA-256", IDC_SHA256_VALUE, &AppBuffers::sha256Text, &AppBuffers::previousSha256, &DigestTexts::sha256},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(std::wstring(g_buffers.*row.text), firstDigests.*row.digest) << row.name << ": digest buffer";
        EXPECT_EQ(ControlText(window, row.valueId), firstDigests.*row.digest) << row.name << ": on the window";
    }
    lstrcpynW(g_buffers.path, second.c_str(), PATH_CHARS);
    ProcessFile(&g_request);
    for (const auto& row : rows) {
        EXPECT_EQ(std::wstring(g_buffers.*row.text), secondDigests.*row.digest) << row.name << ": next digest";
        EXPECT_EQ(std::wstring(g_buffers.*row.previous), firstDigests.*row.digest) << row.name << ": previous value";
    }

    DestroyWindow(window);
    TearDownAppState();
    g_request = {};
    UnregisterClassW(MAIN_WINDOW_CLASS, instance);
}
