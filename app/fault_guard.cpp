// Ending the program on a fault inside file processing: a frame-based handler of its own,
// since the compiler offers no structured exception handling on this target.
#include "app/fault_guard.h"

#include "app/system_version.h"

static bool s_ending;

static const wchar_t FAULT_FORMAT[] =
    L"ファイルの処理中に予期しないエラー (例外 0x%08X) が起きたため、Sumbright を終了します。";

static BOOL CALLBACK HideWindow(HWND window, LPARAM)
{
    ShowWindow(window, SW_HIDE);
    return TRUE;
}

// Shows what happened and ends the process with the exception's code, as a crash ends it.
// The thread's windows go first: what they show is of a run that never ended, perhaps a
// new file's name above the last one's digests. The message box is task-modal, and the
// window procedure turns away what is sent meanwhile. TerminateProcess, not ExitProcess:
// after a fault nothing else of the process is run.
[[noreturn]] static void EndProgramAfterFault(DWORD code)
{
    s_ending = true;
    if (code != DWORD(STATUS_STACK_OVERFLOW)) {
        EnumThreadWindows(GetCurrentThreadId(), HideWindow, 0);
        wchar_t text[128];
        wsprintfW(text, FAULT_FORMAT, unsigned(code));
        MessageBoxW(nullptr, text, L"Sumbright", MB_OK | MB_ICONERROR | MB_TASKMODAL);
    }
    TerminateProcess(GetCurrentProcess(), code);
    for (;;)
        Sleep(INFINITE);
}

// Called by the system's dispatcher for an exception that nothing below the guard handled;
// also called again while the stack unwinds, which it lets pass.
static EXCEPTION_DISPOSITION __cdecl EndOnFault(EXCEPTION_RECORD* record, void*, CONTEXT*, void*)
{
    if (record->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND))
        return ExceptionContinueSearch;
    EndProgramAfterFault(record->ExceptionCode);
}

// The head of the thread's handler chain lives at fs:0 on 32-bit Windows.
static FaultGuard* ChainHead()
{
    FaultGuard* head;
    asm volatile("movl %%fs:0, %0" : "=r"(head));
    return head;
}

static void SetChainHead(FaultGuard* head)
{
    asm volatile("movl %0, %%fs:0" : : "r"(head) : "memory");
}

void EnterFaultGuard(FaultGuard* guard)
{
    guard->next = ChainHead();
    guard->handler = reinterpret_cast<void*>(EndOnFault);
    SetChainHead(guard);
}

void LeaveFaultGuard(FaultGuard* guard)
{
    SetChainHead(guard->next);
}

bool ProgramIsEndingAfterAFault()
{
    return s_ending;
}

void TurnOffCallbackExceptionFilter()
{
    constexpr DWORD CALLBACK_FILTER_ENABLED = 0x1;  // PROCESS_CALLBACK_FILTER_ENABLED
    BOOL(WINAPI * getPolicy)(DWORD*) = nullptr;
    BOOL(WINAPI * setPolicy)(DWORD) = nullptr;
    DWORD flags = 0;
    if (LookUpKernel32("GetProcessUserModeExceptionPolicy", &getPolicy) &&
        LookUpKernel32("SetProcessUserModeExceptionPolicy", &setPolicy) && getPolicy(&flags))
        setPolicy(flags & ~CALLBACK_FILTER_ENABLED);
}
