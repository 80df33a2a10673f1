// The main window's procedure and the application events.
#include "app/window_proc.h"

#include "app/app_state.h"
#include "app/command_line.h"
#include "app/commands.h"
#include "app/file_arrival.h"
#include "app/main_window.h"
#include "hashing/job_runner.h"

// Asked for while a run was in progress; carried out once it has ended.
static bool s_closeAfterRun;
static bool s_endSessionAfterRun;

static AppWindowData* WindowData(HWND window)
{
    return reinterpret_cast<AppWindowData*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

// Stops the running job as the progress dialog's Cancel does.
static void CancelRunningJob()
{
    HWND dialog = g_hashJob.dialogWindow;
    if (g_hashJob.chunked && dialog && IsWindow(dialog))
        PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
}

static void TearDown(HWND window, AppWindowData* data, uint32_t event)
{
    if (!data->ready)
        return;
    AppEvent(event, 0, 0, window);
    data->ready = 0;
    DeleteBackgroundBrush();
}

// A path arriving from outside goes through `take`, which fills the path buffer. While a
// run is in progress the path buffer belongs to it: the new path is kept for later and
// the buffer gets its text back.
static void TakeArrivingPath(void (*take)(WPARAM, LPARAM), WPARAM wParam, LPARAM lParam)
{
    if (!IsRunInProgress()) {
        g_buffers.path[0] = L'\0';
        take(wParam, lParam);
        if (g_buffers.path[0] != L'\0')
            ProcessPathBuffer(&g_request);
        return;
    }
    wchar_t running[PATH_CHARS];
    lstrcpynW(running, g_buffers.path, PATH_CHARS);
    g_buffers.path[0] = L'\0';
    take(wParam, lParam);
    if (g_buffers.path[0] != L'\0')
        DeferPath(g_buffers.path);
    lstrcpynW(g_buffers.path, running, PATH_CHARS);
}

static void TakeForwardedCommandLine(WPARAM, LPARAM lParam)
{
    // Outside input: read only within its byte count, whatever it holds.
    const auto* copy = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
    ExtractPathArgument(static_cast<const wchar_t*>(copy->lpData), copy->cbData / 2);
}

static void TakeDrop(WPARAM wParam, LPARAM)
{
    TakeDroppedFile(reinterpret_cast<HDROP>(wParam));
}

uint32_t TakeDroppedFile(HDROP drop)
{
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
    DragFinish(drop);
    return count;
}

static bool IsCommandLineCopy(LPARAM lParam)
{
    const auto* copy = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
    return copy && copy->dwData == COPYDATA_COMMANDLINE && copy->lpData && copy->cbData >= 2;
}

// What a run's end lets happen: the close or the teardown that arrived during it.
static void CarryOutWorkKeptForAfterTheRun(HWND window)
{
    if (IsRunInProgress())
        return;
    if (s_endSessionAfterRun) {
        s_endSessionAfterRun = false;
        if (AppWindowData* data = WindowData(window))
            TearDown(window, data, APPEV_ENDSESSION);
    }
    if (s_closeAfterRun) {
        s_closeAfterRun = false;
        DestroyWindow(window);
    }
}

int32_t AppEvent(uint32_t code, WPARAM wParam, LPARAM lParam, HWND window)
{
    switch (code) {
    case APPEV_CREATE:
        return SetUpAppState() ? 0 : -1;
    case APPEV_COMMAND: {
        int32_t answer = int32_t(HandleCommand(window, wParam, lParam));
        CarryOutWorkKeptForAfterTheRun(window);
        return answer;
    }
    case APPEV_START:
        RunStartEvent(window);
        CarryOutWorkKeptForAfterTheRun(window);
        return 0;
    case APPEV_DROPFILES:
        TakeArrivingPath(TakeDrop, wParam, lParam);
        CarryOutWorkKeptForAfterTheRun(window);
        return 0;
    case APPEV_COPYDATA:
        if (IsCommandLineCopy(lParam))
            TakeArrivingPath(TakeForwardedCommandLine, wParam, lParam);
        CarryOutWorkKeptForAfterTheRun(window);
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
    if (IsRunInProgress()) {
        StopTakingFiles();
        s_closeAfterRun = true;
        CancelRunningJob();
        return 0;
    }
    return AllowedByEvent(APPEV_CLOSE, window, message, wParam, lParam);
}

static LRESULT OnEndSession(HWND window, WPARAM wParam)
{
    AppWindowData* data = WindowData(window);
    if (!data || !wParam)
        return 0;
    data->sessionEnding = 1;
    // The runner and the dialog still use the buffers and COM: tear down after the run.
    if (IsRunInProgress()) {
        StopTakingFiles();
        s_endSessionAfterRun = true;
        CancelRunningJob();
        return 0;
    }
    TearDown(window, data, APPEV_ENDSESSION);
    return 0;
}

static LRESULT OnDestroy(HWND window)
{
    AppWindowData* data = WindowData(window);
    if (!data)
        return 0;
    if (!data->sessionEnding)
        TearDown(window, data, APPEV_DESTROY);
    PostQuitMessage(0);
    return 0;
}

// Messages that reach the buffers are answered 0 once the buffers are gone.
static bool StateIsReady(HWND window)
{
    AppWindowData* data = WindowData(window);
    return data && data->ready;
}

LRESULT CALLBACK MainWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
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
        if (StateIsReady(window))
            AppEvent(APPEV_COPYDATA, wParam, lParam, window);
        return 0;
    case WM_DROPFILES:
        if (StateIsReady(window))
            AppEvent(APPEV_DROPFILES, wParam, lParam, window);
        else
            DragFinish(reinterpret_cast<HDROP>(wParam));
        return 0;
    case WM_COMMAND:
        if (!StateIsReady(window))
            return DefWindowProcW(window, message, wParam, lParam);
        return AppEvent(APPEV_COMMAND, wParam, lParam, window);
    case WM_KEYDOWN:
        return 0;
    }
    AppWindowData* data = WindowData(window);
    if (data && message == data->registeredMessage)
        return 0;
    return DefWindowProcW(window, message, wParam, lParam);
}
