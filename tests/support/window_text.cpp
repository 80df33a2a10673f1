/*
 * Fetches control text through a fixed buffer, and converts wide text by measuring before writing.
 */
#include "tests/support/window_text.h"

std::wstring ControlText(HWND window, int id)
{
    wchar_t text[600] = {};
    GetDlgItemTextW(window, id, text, 600);
    return text;
}

std::string Utf8(const std::wstring& text)
{
    // With an explicit length no terminator is counted; empty text gives 0, so the second call is
    // skipped.
    int bytes = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(size_t(bytes > 0 ? bytes : 0), '\0');
    if (bytes > 0)
        WideCharToMultiByte(CP_UTF8, 0, text.c_str(), int(text.size()), out.data(), bytes, nullptr, nullptr);
    return out;
}
