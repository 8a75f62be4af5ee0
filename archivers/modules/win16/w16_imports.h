/* The Windows functions the Win16 extractor calls, by module and ordinal. Included by the program (one far
 * pointer slot per line, in this order, at the start of its data segment) and by qm_mkne, which writes a
 * loader fixup for every slot. Columns: module, ordinal, name. Ordinal 0: no fixup; the program fills the
 * slot itself (functions that only some versions of Windows have: the calls into 32-bit code). */
#ifndef W16_MODULES
#define W16_MODULES(M) M(KERNEL) M(USER) M(GDI) M(COMMDLG)
#endif

#define W16_IMPORTS(X)                                                                                       \
    X(KERNEL, 91, InitTask)                                                                                  \
    X(KERNEL, 30, WaitEvent)                                                                                 \
    X(USER, 5, InitApp)                                                                                      \
    X(KERNEL, 132, GetWinFlags)                                                                              \
    X(KERNEL, 49, GetModuleFileName)                                                                         \
    X(KERNEL, 15, GlobalAlloc)                                                                               \
    X(KERNEL, 18, GlobalLock)                                                                                \
    X(KERNEL, 207, IsDBCSLeadByte)                                                                           \
    X(KERNEL, 3, GetVersion)                                                                                 \
    X(USER, 1, MessageBox)                                                                                   \
    X(USER, 57, RegisterClass)                                                                               \
    X(USER, 41, CreateWindow)                                                                                \
    X(USER, 42, ShowWindow)                                                                                  \
    X(USER, 124, UpdateWindow)                                                                               \
    X(USER, 108, GetMessage)                                                                                 \
    X(USER, 109, PeekMessage)                                                                                \
    X(USER, 113, TranslateMessage)                                                                           \
    X(USER, 114, DispatchMessage)                                                                            \
    X(USER, 90, IsDialogMessage)                                                                             \
    X(USER, 107, DefWindowProc)                                                                              \
    X(USER, 6, PostQuitMessage)                                                                              \
    X(USER, 37, SetWindowText)                                                                               \
    X(USER, 36, GetWindowText)                                                                               \
    X(USER, 111, SendMessage)                                                                                \
    X(USER, 53, DestroyWindow)                                                                               \
    X(USER, 173, LoadCursor)                                                                                 \
    X(USER, 34, EnableWindow)                                                                                \
    X(USER, 22, SetFocus)                                                                                    \
    X(USER, 179, GetSystemMetrics)                                                                           \
    X(GDI, 87, GetStockObject)                                                                               \
    X(COMMDLG, 1, GetOpenFileName)                                                                           \
    X(KERNEL, 47, GetModuleHandle)                                                                           \
    X(KERNEL, 50, GetProcAddress)                                                                            \
    X(KERNEL, 0, LoadLibraryEx32W)                                                                           \
    X(KERNEL, 0, GetProcAddress32W)                                                                          \
    X(KERNEL, 0, CallProc32W)
