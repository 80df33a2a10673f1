// What the tests that call RunHashJob with the real progress dialog share: a request wired
// to buffers of its own, and a fixture with the window thread's apartment and a hidden
// owner window standing in for the main window.
#pragma once

#include <windows.h>
#include <objbase.h>

#include <gtest/gtest.h>

#include <string>

#include "app/app_state.h"
#include "tests/support/reference_digests.h"
#include "tests/support/temp_files.h"

struct RequestFixture {
    wchar_t path[PATH_CHARS] = {};
    wchar_t md5[TEXT_CHARS] = {};
    wchar_t sha1[TEXT_CHARS] = {};
    wchar_t sha256[TEXT_CHARS] = {};
    HashRequest request = {};

    RequestFixture(const std::wstring& file, HWND owner, HINSTANCE instance = GetModuleHandleW(nullptr))
    {
        lstrcpynW(path, file.c_str(), PATH_CHARS);
        request.instance = instance;
        request.mainWindow = owner;
        request.path = path;
        request.md5Text = md5;
        request.sha1Text = sha1;
        request.sha256Text = sha256;
    }
    DigestTexts Texts() const { return {md5, sha1, sha256}; }
};

class RunFixture : public testing::Test {
protected:
    // The window thread's apartment, as the program's create event makes it.
    static void SetUpTestSuite() { CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
    static void TearDownTestSuite() { CoUninitialize(); }
    void SetUp() override
    {
        owner = CreateWindowW(L"STATIC", L"owner", WS_OVERLAPPED, 0, 0, 100, 100, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(owner, nullptr);
    }
    void TearDown() override { DestroyWindow(owner); }

    TempFolder folder;
    HWND owner = nullptr;
};
