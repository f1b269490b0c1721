/*
 * The runner's own test: two threads at once, each of which must see its
 * own thread block (TEB) all along. With one GDT for all threads under
 * qemu, both found the last started thread's block, and Wine failed
 * ("wine client error: write: Bad file descriptor") or crashed.
 * Prints "two threads: ok" and exits 0, else says what differed.
 */
#include <windows.h>
#include <stdio.h>

static DWORD slot;
static volatile LONG started;

static DWORD WINAPI Work(void *parameter)
{
    DWORD own = GetCurrentThreadId();
    TlsSetValue(slot, (void *)(ULONG_PTR)own);
    InterlockedIncrement(&started);
    while (started < 2) Sleep(1); /* both run before either checks */
    for (int round = 0; round < 200; ++round) {
        if (GetCurrentThreadId() != own || (DWORD)(ULONG_PTR)TlsGetValue(slot) != own) {
            printf("thread %lu saw another thread's block in round %d\n", (unsigned long)own, round);
            return 1;
        }
        if (round % 20 == 0) Sleep(1);
    }
    (void)parameter;
    return 0;
}

int main(void)
{
    slot = TlsAlloc();
    HANDLE threads[2];
    for (int i = 0; i < 2; ++i) {
        threads[i] = CreateThread(NULL, 0, Work, NULL, 0, NULL);
        if (!threads[i]) { printf("CreateThread failed: %lu\n", GetLastError()); return 1; }
    }
    WaitForMultipleObjects(2, threads, TRUE, INFINITE);
    DWORD failed = 0;
    for (int i = 0; i < 2; ++i) {
        DWORD code = 1;
        GetExitCodeThread(threads[i], &code);
        failed |= code;
        CloseHandle(threads[i]);
    }
    if (failed) return 1;
    printf("two threads: ok\n");
    return 0;
}
