#include "tests/support/older_system.h"

DWORD RunCopyAsWindowsXp(const TempFolder& folder, const std::wstring& copyName, const std::wstring& gtestFilter)
{
    wchar_t self[MAX_PATH];
    if (!GetModuleFileNameW(nullptr, self, MAX_PATH))
        return 1;
    const std::wstring copy = folder.File(copyName);
    if (!CopyFileW(self, copy.c_str(), FALSE))
        return 1;

    const std::wstring key = L"Software\\Wine\\AppDefaults\\" + copyName;
    HKEY settings;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &settings, nullptr) !=
        ERROR_SUCCESS)
        return 1;
    const wchar_t version[] = L"winxp";
    RegSetValueExW(settings, L"Version", 0, REG_SZ, reinterpret_cast<const BYTE*>(version), sizeof(version));
    RegCloseKey(settings);

    SetEnvironmentVariableW(L"SUMBRIGHT_EXPECT_MAJOR_VERSION", L"5");
    std::wstring commandLine = L"\"" + copy + L"\" --gtest_filter=" + gtestFilter;
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    BOOL started = CreateProcessW(copy.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                  &startup, &process);
    SetEnvironmentVariableW(L"SUMBRIGHT_EXPECT_MAJOR_VERSION", nullptr);
    DWORD exitCode = 1;
    if (started) {
        if (WaitForSingleObject(process.hProcess, 60000) == WAIT_OBJECT_0)
            GetExitCodeProcess(process.hProcess, &exitCode);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    RegDeleteKeyW(HKEY_CURRENT_USER, key.c_str());
    return exitCode;
}
