// The entry point of vekpslink.dll.
//
// There is nothing to do at any notification: the link object is a constinit static, so it is
// in place before the loader calls anyone, and its destructor, which closes nothing, runs when
// the DLL is unloaded. Opening the link is left to Init, as the loader lock forbids waiting for
// other processes' objects here.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    static_cast<void>(instance);
    static_cast<void>(reason);
    static_cast<void>(reserved);
    return TRUE;
}
