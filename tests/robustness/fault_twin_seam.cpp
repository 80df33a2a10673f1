// Linked into sumbright_fault_twin, the program's twin for fault_end_test: the program's
// own objects, plus faults made on purpose inside file processing. The shipped program
// has none of this. SUMBRIGHT_FAULT_TWIN says what the twin does, as words joined by
// commas:
//   timer       every tick of the progress dialog's timer faults (the first one, inside
//               the run, is the fault the program ends on)
//   box         once the fault's message is up, another thread of the twin faults
//               inside a guard of its own
//   no-fail-fast  RaiseFailFastException is not found, as on Windows XP and Vista
// Reads wait, so the run lasts long enough for its dialog to come up and its timer to tick.
// When SUMBRIGHT_FAULT_TWIN_REPORT names a file, RaiseFailFastException is stood in for: it
// writes there the code it was given and whether the context is the fault's own, and ends
// the process with that code.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "app/fault_guard.h"
#include "app/main_window_class.h"
#include "hashing/hash_job.h"
#include "tests/support/dialog_finder.h"

extern "C" FARPROC __real__Z16Kernel32FunctionPKc(const char* name);

namespace {

constexpr DWORD READ_WAIT_MS = 40;

bool s_faultInTimer;
bool s_faultWhileMessageUp;
bool s_noFailFast;
char s_reportPath[MAX_PATH];
DWORD s_windowThread;
WNDPROC s_dialogProcedure;

int* volatile s_nowhere = nullptr;

void Fault()
{
    *s_nowhere = 1;
}

BOOL WINAPI WaitingRead(HANDLE file, LPVOID buffer, DWORD requested, LPDWORD read, LPOVERLAPPED overlapped)
{
    Sleep(READ_WAIT_MS);
    return ReadFile(file, buffer, requested, read, overlapped);
}

LRESULT CALLBACK FaultingDialogProcedure(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_TIMER && s_faultInTimer)
        Fault();
    return CallWindowProcW(s_dialogProcedure, dialog, message, wParam, lParam);
}

// The progress dialog: a dialog owned by the main window, made on the window thread.
LRESULT CALLBACK TakeProgressDialog(int code, WPARAM wParam, LPARAM lParam)
{
    if (code == HCBT_CREATEWND && !s_dialogProcedure) {
        auto* create = reinterpret_cast<CBT_CREATEWNDW*>(lParam);
        wchar_t owner[32] = {};
        if (create->lpcs->hwndParent)
            GetClassNameW(create->lpcs->hwndParent, owner, 32);
        if (ULONG_PTR(create->lpcs->lpszClass) == DIALOG_CLASS_ATOM && lstrcmpW(owner, MAIN_WINDOW_CLASS) == 0) {
            HWND dialog = HWND(wParam);
            s_dialogProcedure = WNDPROC(
                SetWindowLongPtrW(dialog, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(FaultingDialogProcedure)));
        }
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

// The fault's message: a dialog of this process that the window thread did not make, since
// the message has a thread of its own.
bool FaultMessageIsUp()
{
    return FindDialog({.processId = GetCurrentProcessId(), .holds = [](HWND dialog) {
                           return GetWindowThreadProcessId(dialog, nullptr) != s_windowThread;
                       }}) != nullptr;
}

DWORD WINAPI FaultOnceTheMessageIsUp(void*)
{
    while (!ProgramIsEndingAfterAFault() || !FaultMessageIsUp())
        Sleep(20);
    Sleep(1000);  // the message stays up a moment first, where the test sees it
    FaultGuard guard;
    EnterFaultGuard(&guard);
    Fault();
    LeaveFaultGuard(&guard);
    return 0;
}

void WINAPI ReportFailFast(EXCEPTION_RECORD* record, CONTEXT* context, DWORD flags)
{
    if (FILE* report = fopen(s_reportPath, "w")) {
        fprintf(report, "code %08lX\ncontext is the fault's %d\nflags %lu\n", record->ExceptionCode,
                int(context && reinterpret_cast<void*>(context->Eip) == record->ExceptionAddress), flags);
        fclose(report);
    }
    TerminateProcess(GetCurrentProcess(), record->ExceptionCode);
}

struct InstallSeam {
    InstallSeam()
    {
        char mode[128] = {};
        GetEnvironmentVariableA("SUMBRIGHT_FAULT_TWIN", mode, sizeof(mode));
        GetEnvironmentVariableA("SUMBRIGHT_FAULT_TWIN_REPORT", s_reportPath, sizeof(s_reportPath));
        for (char* word = strtok(mode, ","); word; word = strtok(nullptr, ",")) {
            s_faultInTimer |= strcmp(word, "timer") == 0;
            s_faultWhileMessageUp |= strcmp(word, "box") == 0;
            s_noFailFast |= strcmp(word, "no-fail-fast") == 0;
        }
        s_windowThread = GetCurrentThreadId();  // the program's window thread runs WinMain
        g_readFile = WaitingRead;
        SetWindowsHookExW(WH_CBT, TakeProgressDialog, nullptr, s_windowThread);
        if (s_faultWhileMessageUp)
            CloseHandle(CreateThread(nullptr, 0, FaultOnceTheMessageIsUp, nullptr, 0, nullptr));
    }
} s_installSeam;

}  // namespace

// The program's look-up of newer kernel32 functions (app/system_version.cpp), wrapped at
// link time.
extern "C" FARPROC __wrap__Z16Kernel32FunctionPKc(const char* name)
{
    if (name && strcmp(name, "RaiseFailFastException") == 0) {
        if (s_noFailFast)
            return nullptr;
        if (s_reportPath[0])
            return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(ReportFailFast));
    }
    return __real__Z16Kernel32FunctionPKc(name);
}
