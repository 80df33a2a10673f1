// The main window's procedure and the application events. What arrives during a run or
// while the open dialog is up is handed to the one-file-at-a-time rule (file_arrival).
#include "app/window_proc.h"

#include <shellapi.h>

#include "app/app_state.h"
#include "app/command_line.h"
#include "app/commands.h"
#include "app/drop_handle.h"
#include "app/fault_guard.h"
#include "app/file_arrival.h"
#include "app/main_window.h"
#include "hashing/job_runner.h"

// Kept in the window's user data from WM_CREATE on; never released.
struct AppWindowData {
    int32_t ready;              // the buffers exist (from the create event to the teardown)
    int32_t sessionEnding;      // WM_ENDSESSION with TRUE has arrived
    uint32_t registeredMessage; // "SUMBRIGHTMSG"
};

static AppWindowData* WindowData(HWND window)
{
    return reinterpret_cast<AppWindowData*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

static void TearDown(HWND window, AppWindowData* data, uint32_t event)
{
    if (!data->ready)
        return;
    AppEvent(event, 0, 0, window);
    data->ready = 0;
    DeleteBackgroundBrush();
}

// The end of the session, carried out now or after the run it had to wait for.
static void EndSession(HWND window)
{
    if (AppWindowData* data = WindowData(window))
        TearDown(window, data, APPEV_ENDSESSION);
}

static void TakeForwardedCommandLine(WPARAM, LPARAM lParam)
{
    // Outside input: read only within its byte count, whatever it holds.
    const auto* copy = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
    ExtractPathArgument(static_cast<const wchar_t*>(copy->lpData), copy->cbData / sizeof(wchar_t));
}

// Puts the first file of the drop into the path buffer (empty when its path does not fit)
// and ends the drop; returns the number of files dropped. A handle that holds no
// well-formed drop names no file and is left alone.
static uint32_t TakeDroppedFile(HDROP drop)
{
    DropHandleCheck check = CheckDropHandle(drop);
    if (!check.wellFormed)
        return 0;
    uint32_t count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
    // Read from the last to the first, so the first file of the drop is what remains.
    for (uint32_t index = count; index-- > 0;) {
        // A path too long for the buffer would come back cut, naming another file.
        if (DragQueryFileW(drop, index, nullptr, 0) >= PATH_CHARS) {
            g_buffers.path[0] = L'\0';
            continue;
        }
        wchar_t dropped[PATH_CHARS] = {};
        DragQueryFileW(drop, index, dropped, PATH_CHARS);
        lstrcpynW(g_buffers.path, dropped, PATH_CHARS);
    }
    if (check.releasable)
        DragFinish(drop);
    return count;
}

static void TakeDrop(WPARAM wParam, LPARAM)
{
    TakeDroppedFile(reinterpret_cast<HDROP>(wParam));
}

static bool IsCommandLineCopy(LPARAM lParam)
{
    const auto* copy = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
    return copy && copy->dwData == COPYDATA_COMMANDLINE && copy->lpData && copy->cbData >= sizeof(wchar_t);
}

int32_t AppEvent(uint32_t code, WPARAM wParam, LPARAM lParam, HWND window)
{
    switch (code) {
    case APPEV_CREATE:
        return SetUpAppState() ? 0 : -1;
    case APPEV_COMMAND: {
        int32_t answer = int32_t(HandleCommand(window, wParam, lParam));
        CarryOutWorkKeptForAfterTheRun(window, EndSession);
        return answer;
    }
    case APPEV_START:
        RunStartEvent(window);
        CarryOutWorkKeptForAfterTheRun(window, EndSession);
        return 0;
    case APPEV_DROPFILES:
        TakeArrivingPath(TakeDrop, wParam, lParam);
        CarryOutWorkKeptForAfterTheRun(window, EndSession);
        return 0;
    case APPEV_COPYDATA:
        if (IsCommandLineCopy(lParam))
            TakeArrivingPath(TakeForwardedCommandLine, wParam, lParam);
        CarryOutWorkKeptForAfterTheRun(window, EndSession);
        return 0;
    case APPEV_DESTROY:
    case APPEV_ENDSESSION:
        TearDownAppState();
        return 0;
    case APPEV_CLOSE:
    case APPEV_QUERYENDSESSION:
        return 1;
    }
    return 0;
}

static LRESULT OnCreate(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Taken once in the window's life. Another process can send WM_CREATE again; a second
    // set-up would leave the request wired to the first buffers and leak the new ones.
    if (WindowData(window))
        return 0;
    auto* data = static_cast<AppWindowData*>(GlobalAlloc(GPTR, sizeof(AppWindowData)));
    if (!data)
        return -1;
    data->registeredMessage = RegisterWindowMessageW(L"SUMBRIGHTMSG");
    if (AppEvent(APPEV_CREATE, wParam, lParam, window) != 0) {
        // No window without its buffers: release what was made and refuse the creation.
        TearDownAppState();
        GlobalFree(data);
        return -1;
    }
    data->ready = 1;
    StartTakingFiles();
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(data));
    return DefWindowProcW(window, message, wParam, lParam);
}

// The close and query events decide whether the message goes on to DefWindowProcW.
static LRESULT AllowedByEvent(uint32_t event, HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (AppEvent(event, wParam, lParam, window) == 0)
        return 0;
    return DefWindowProcW(window, message, wParam, lParam);
}

static LRESULT OnClose(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // The window must outlive a run that uses it: stop the run, close afterwards.
    if (KeepCloseForAfterTheRun())
        return 0;
    return AllowedByEvent(APPEV_CLOSE, window, message, wParam, lParam);
}

static LRESULT OnEndSession(HWND window, WPARAM wParam)
{
    AppWindowData* data = WindowData(window);
    if (!data || !wParam)
        return 0;
    data->sessionEnding = 1;
    // The runner and the dialog still use the buffers and COM: tear down after the run.
    if (KeepEndSessionForAfterTheRun())
        return 0;
    TearDown(window, data, APPEV_ENDSESSION);
    return 0;
}

static LRESULT OnDestroy(HWND window)
{
    AppWindowData* data = WindowData(window);
    if (!data)
        return 0;
    // A WM_DESTROY while a run or the open dialog holds the path buffer was posted or sent
    // from outside: the window still stands, and the runner still writes into the buffers
    // and uses COM. It is taken as a close: the run stops, the window goes afterwards.
    if (KeepCloseForAfterTheRun())
        return 0;
    if (!data->sessionEnding)
        TearDown(window, data, APPEV_DESTROY);
    PostQuitMessage(0);
    return 0;
}

// While a run waits for a worker that has not come back from its read, the window answers
// and can be moved and closed, but takes no file and no command: the wait cursor over its
// client area says so, while its frame keeps the cursors that say it can be moved.
static bool ShowWaitCursor(LPARAM lParam)
{
    if (LOWORD(lParam) != HTCLIENT || !RunIsWaitingForItsWorker())
        return false;
    SetCursor(LoadCursorW(nullptr, IDC_WAIT));
    return true;
}

// Messages that reach the buffers are answered 0 once the buffers are gone.
static bool StateIsReady(HWND window)
{
    AppWindowData* data = WindowData(window);
    return data && data->ready;
}

// The window can be found, and sent files, from its creation on; files are taken only
// once the start event has wired the request, as commands are.
static bool TakesFiles(HWND window)
{
    return StateIsReady(window) && RequestIsWired();
}

LRESULT CALLBACK MainWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (ProgramIsEndingAfterAFault())
        return DefWindowProcW(window, message, wParam, lParam);
    switch (message) {
    case WM_CREATE:
        return OnCreate(window, message, wParam, lParam);
    case WM_CLOSE:
        return OnClose(window, message, wParam, lParam);
    case WM_QUERYENDSESSION:
        return AllowedByEvent(APPEV_QUERYENDSESSION, window, message, wParam, lParam);
    case WM_ENDSESSION:
        return OnEndSession(window, wParam);
    case WM_DESTROY:
        return OnDestroy(window);
    case WM_COPYDATA:
        if (TakesFiles(window))
            AppEvent(APPEV_COPYDATA, wParam, lParam, window);
        return 0;
    case WM_DROPFILES:
        if (TakesFiles(window))
            AppEvent(APPEV_DROPFILES, wParam, lParam, window);
        else
            ReleaseDropHandle(reinterpret_cast<HDROP>(wParam));
        return 0;
    case WM_COMMAND:
        if (!StateIsReady(window))
            return DefWindowProcW(window, message, wParam, lParam);
        return AppEvent(APPEV_COMMAND, wParam, lParam, window);
    case WM_KEYDOWN:
        return 0;
    case WM_SETCURSOR:
        if (ShowWaitCursor(lParam))
            return TRUE;
        break;
    }
    AppWindowData* data = WindowData(window);
    if (data && message == data->registeredMessage)
        return 0;
    return DefWindowProcW(window, message, wParam, lParam);
}
