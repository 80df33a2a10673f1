// Ending the program on a fault inside file processing: a frame-based handler of its own,
// since the compiler offers no structured exception handling on this target.
#include "app/fault_guard.h"

#include "app/system_version.h"

// Set by the first fault that reaches the handler; from then on the program is ending.
static volatile LONG s_ending;

static const wchar_t FAULT_FORMAT[] =
    L"ファイルの処理中に予期しないエラー (例外 0x%08X) が起きたため、Sumbright を終了します。";

// The message is shown by a thread of its own, and the faulting thread waits for it a
// bounded time: the faulting code may hold a lock that the message needs (the heap's, the
// loader's), and a message that never comes must not keep the program from ending. A user
// who has not answered after FAULT_MESSAGE_ANSWER_MS finds the program ended, as the
// message said it would be.
constexpr DWORD FAULT_MESSAGE_SHOWS_MS = 5000;
constexpr DWORD FAULT_MESSAGE_ANSWER_MS = 120000;

// Static, not on the faulting thread's stack: the message thread reads them.
static wchar_t s_messageText[128];
static HANDLE s_messageShown;

// RaiseFailFastException's flags; 0 keeps the exception's own address and context.
constexpr DWORD FAIL_FAST_KEEP_RECORD = 0;

static LRESULT CALLBACK NoticeMessageShown(int code, WPARAM wParam, LPARAM lParam)
{
    if (code == HCBT_ACTIVATE)
        SetEvent(s_messageShown);
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

static DWORD WINAPI ShowFaultMessage(void*)
{
    HHOOK hook = SetWindowsHookExW(WH_CBT, NoticeMessageShown, nullptr, GetCurrentThreadId());
    if (!hook)
        SetEvent(s_messageShown);  // nothing can tell; the wait for the answer still ends
    MessageBoxW(nullptr, s_messageText, L"Sumbright", MB_OK | MB_ICONERROR | MB_SETFOREGROUND | MB_TOPMOST);
    if (hook)
        UnhookWindowsHookEx(hook);
    return 0;
}

// The message from a thread of its own. The faulting thread dispatches nothing meanwhile,
// so nothing of its windows runs while the message is up.
static void ShowFaultMessageAndWait(DWORD code)
{
    wsprintfW(s_messageText, FAULT_FORMAT, unsigned(code));
    s_messageShown = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE thread = s_messageShown ? CreateThread(nullptr, 0, ShowFaultMessage, nullptr, 0, nullptr) : nullptr;
    if (thread && WaitForSingleObject(s_messageShown, FAULT_MESSAGE_SHOWS_MS) == WAIT_OBJECT_0)
        WaitForSingleObject(thread, FAULT_MESSAGE_ANSWER_MS);
}

// Every window of the thread answers through DefWindowProcW from now on, so none of the
// program's code behind them (the progress dialog's timer and drawing, the main window's
// events) runs again; then the windows go: what they show is of a run that never ended,
// perhaps a new file's name above the last one's digests.
static BOOL CALLBACK StopWindowProcedure(HWND window, LPARAM)
{
    SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(DefWindowProcW));
    return TRUE;
}

static BOOL CALLBACK StopAndHideWindow(HWND window, LPARAM)
{
    EnumChildWindows(window, StopWindowProcedure, 0);
    StopWindowProcedure(window, 0);
    ShowWindow(window, SW_HIDE);
    return TRUE;
}

[[noreturn]] static void EndAtOnce(DWORD code)
{
    TerminateProcess(GetCurrentProcess(), code);
    for (;;)
        Sleep(INFINITE);
}

// Windows 7 and later record the crash for the user's error reports (the faulting module
// and address, from the exception's own record and context) and end the process; where
// the function is missing this returns.
static void EndThroughErrorReporting(EXCEPTION_RECORD* record, CONTEXT* context)
{
    void(WINAPI * raiseFailFast)(EXCEPTION_RECORD*, CONTEXT*, DWORD) = nullptr;
    if (LookUpKernel32("RaiseFailFastException", &raiseFailFast))
        raiseFailFast(record, context, FAIL_FAST_KEEP_RECORD);
}

// Shows what happened and ends the process with the exception's code, as a crash ends it.
// Nothing else of the process is run: no ExitProcess, no clean-up. A stack that overflowed
// has no room for the message.
[[noreturn]] static void EndProgramAfterFault(EXCEPTION_RECORD* record, CONTEXT* context)
{
    DWORD code = record->ExceptionCode;
    if (code != DWORD(STATUS_STACK_OVERFLOW)) {
        EnumThreadWindows(GetCurrentThreadId(), StopAndHideWindow, 0);
        ShowFaultMessageAndWait(code);
        EndThroughErrorReporting(record, context);
    }
    EndAtOnce(code);
}

// Called by the system's dispatcher for an exception that nothing below the guard handled;
// also called again while the stack unwinds, which it lets pass. A fault while the program
// is already ending (while its windows are hidden, or while the message is up, or inside
// another handler) ends it at once: handled again, it would hide the first message under
// a second, and a third.
static EXCEPTION_DISPOSITION __cdecl EndOnFault(EXCEPTION_RECORD* record, void*, CONTEXT* context, void*)
{
    if (record->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND))
        return ExceptionContinueSearch;
    if (InterlockedExchange(&s_ending, 1) != 0 || (record->ExceptionFlags & EXCEPTION_NESTED_CALL))
        EndAtOnce(record->ExceptionCode);
    EndProgramAfterFault(record, context);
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
    return s_ending != 0;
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
