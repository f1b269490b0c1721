// The 32-bit Windows programs compute in SSE2 registers
// (cmake/mingw-w64-i686.cmake), so on a processor without SSE2 (before the
// Pentium 4 and the Athlon 64) their first floating-point instruction would
// end them. This check runs before any of the program's own code, in the
// first static constructor, and ends the program with one clear message
// instead: a message box for the window, a line on standard error for the
// console driver (whichever subsystem the program's own header names).
// It is linked into each program directly (app/CMakeLists.txt), not into
// the core library, from which an unreferenced object would be left out.
// Only plain calls of the system here, no C++ library code, which may
// itself be compiled with SSE2 instructions.
#include <windows.h>

#include <cpuid.h>

// Only the 32-bit build needs it: every x86-64 processor has SSE2.
#if defined(__i386__)
namespace {

constexpr wchar_t kTitle[] = L"imgbatch";
constexpr wchar_t kMessage[] = L"此电脑的处理器不支持 SSE2，本程序无法运行：需要支持 SSE2 的处理器（Pentium 4、Athlon 64 或更新的处理器）。";
constexpr char kLine[] = "imgbatch-cli: 此电脑的处理器不支持 SSE2，本程序无法运行：需要支持 SSE2 的处理器（Pentium 4、Athlon 64 或更新的处理器）。\n";

bool IsWindowProgram() {
    const auto* image = reinterpret_cast<const BYTE*>(GetModuleHandleW(nullptr));
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(image);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(image + dos->e_lfanew);
    return nt->OptionalHeader.Subsystem == IMAGE_SUBSYSTEM_WINDOWS_GUI;
}

void Refuse() {
    if (IsWindowProgram()) {
        MessageBoxW(nullptr, kMessage, kTitle, MB_OK | MB_ICONERROR);
    } else {
        const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
        DWORD mode = 0;
        DWORD written = 0;
        if (error && error != INVALID_HANDLE_VALUE && GetConsoleMode(error, &mode)) {
            // A console shows the wide text whatever its code page.
            WriteConsoleW(error, L"imgbatch-cli: ", 14, &written, nullptr);
            WriteConsoleW(error, kMessage, static_cast<DWORD>(sizeof kMessage / sizeof kMessage[0] - 1), &written,
                          nullptr);
            WriteConsoleW(error, L"\n", 1, &written, nullptr);
        } else if (error && error != INVALID_HANDLE_VALUE) {
            // A file or a pipe takes UTF-8, as every other line of the driver.
            WriteFile(error, kLine, sizeof kLine - 1, &written, nullptr);
        }
    }
    ExitProcess(1);
}

// The processor's own answer. The system's (IsProcessorFeaturePresent) is
// the documented one, but Wine gives every process the features of the
// processor its first process ran on, so an emulated processor without SSE2
// would pass that check alone.
bool ProcessorHasSse2() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    return __get_cpuid(1, &eax, &ebx, &ecx, &edx) && (edx & bit_SSE2) != 0;
}

// Priority 101, the first the compiler allows: before every other static
// constructor of the program.
__attribute__((constructor(101))) void RequireSse2() {
    if (!IsProcessorFeaturePresent(PF_XMMI64_INSTRUCTIONS_AVAILABLE) || !ProcessorHasSse2()) Refuse();
}

}  // namespace
#endif
