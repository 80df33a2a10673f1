#include "tests/support/real_input.h"

#include "tests/support/test_helpers.h"

constexpr DWORD TARGET_WAIT_MS = 5000;

static INPUT MouseInput(LONG x, LONG y, DWORD flags)
{
    // Absolute mouse coordinates run from 0 to 65535 across the primary screen.
    INPUT input = {};
    input.type = INPUT_MOUSE;
    input.mi.dx = x * 65535 / (GetSystemMetrics(SM_CXSCREEN) - 1);
    input.mi.dy = y * 65535 / (GetSystemMetrics(SM_CYSCREEN) - 1);
    input.mi.dwFlags = flags | MOUSEEVENTF_ABSOLUTE;
    return input;
}

bool ClickMiddleOf(HWND window)
{
    RECT place = {};
    if (!GetWindowRect(window, &place) || GetSystemMetrics(SM_CXSCREEN) <= 1 || GetSystemMetrics(SM_CYSCREEN) <= 1)
        return false;
    POINT middle = {(place.left + place.right) / 2, (place.top + place.bottom) / 2};
    // As a hand does: the pointer arrives first, and the button is pressed where it is.
    // (Pressed at once, the first click of a session under Wine can land before the
    // move has taken effect.)
    INPUT move = MouseInput(middle.x, middle.y, MOUSEEVENTF_MOVE);
    if (SendInput(1, &move, sizeof(INPUT)) != 1)
        return false;
    if (!WaitUntil([&] { return WindowFromPoint(middle) == window; }, TARGET_WAIT_MS))
        return false;
    INPUT click[2] = {MouseInput(middle.x, middle.y, MOUSEEVENTF_LEFTDOWN),
                      MouseInput(middle.x, middle.y, MOUSEEVENTF_LEFTUP)};
    return SendInput(2, click, sizeof(INPUT)) == 2;
}

bool PressKeyIn(HWND window, WORD virtualKey)
{
    // Another program's window may have taken the front meanwhile; a user would bring the
    // window back first.
    auto inFront = [&] { return GetForegroundWindow() == window; };
    if (!WaitUntil(inFront, 200)) {
        SetForegroundWindow(window);
        if (!WaitUntil(inFront, TARGET_WAIT_MS))
            return false;
    }
    INPUT inputs[2] = {};
    for (INPUT& input : inputs) {
        input.type = INPUT_KEYBOARD;
        input.ki.wVk = virtualKey;
    }
    inputs[1].ki.dwFlags = KEYEVENTF_KEYUP;
    return SendInput(2, inputs, sizeof(INPUT)) == 2;
}

bool DragByCaption(HWND window, int dx, int dy)
{
    RECT place = {};
    if (!GetWindowRect(window, &place) || GetSystemMetrics(SM_CXSCREEN) <= 1 || GetSystemMetrics(SM_CYSCREEN) <= 1)
        return false;
    POINT grip = {(place.left + place.right) / 2,
                  place.top + GetSystemMetrics(SM_CYFRAME) + GetSystemMetrics(SM_CYCAPTION) / 2};
    INPUT move = MouseInput(grip.x, grip.y, MOUSEEVENTF_MOVE);
    if (SendInput(1, &move, sizeof(INPUT)) != 1)
        return false;
    if (!WaitUntil([&] { return WindowFromPoint(grip) == window; }, TARGET_WAIT_MS))
        return false;
    // At a hand's pace: the system's move loop starts only once the press has been taken,
    // and a release that comes before it would leave that loop waiting for another.
    INPUT press = MouseInput(grip.x, grip.y, MOUSEEVENTF_LEFTDOWN);
    if (SendInput(1, &press, sizeof(INPUT)) != 1)
        return false;
    Sleep(200);
    constexpr int STEPS = 8;
    for (int step = 1; step <= STEPS; ++step) {
        INPUT along = MouseInput(grip.x + dx * step / STEPS, grip.y + dy * step / STEPS, MOUSEEVENTF_MOVE);
        SendInput(1, &along, sizeof(INPUT));
        Sleep(50);
    }
    Sleep(200);
    INPUT release = MouseInput(grip.x + dx, grip.y + dy, MOUSEEVENTF_LEFTUP);
    return SendInput(1, &release, sizeof(INPUT)) == 1;
}

bool GiveCancel(HWND dialog, const UserCancel& cancel)
{
    Sleep(cancel.delayMs);
    return cancel.byMouse ? ClickMiddleOf(GetDlgItem(dialog, IDCANCEL)) : PressKeyIn(dialog, VK_ESCAPE);
}
