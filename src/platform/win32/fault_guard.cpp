#include "platform/win32/fault_guard.h"

#include "platform/win32/windows_headers.h"

namespace kx {
namespace {

// Where a fault inside a guarded call lands: the __builtin_setjmp buffer of
// the guarded call and what has to be put back there.
struct Landing {
    void* jump[5] = {};
    Landing* outer = nullptr;
    void* handler_chain = nullptr;  // frame-based handler chain (x86) at entry
    uintptr_t resume_stack = 0;     // stack pointer the landing code runs on
    DWORD code = 0;
};

// A Win32 TLS slot rather than thread_local: the handler reads it on
// whatever thread faulted, and must not allocate there.
DWORD landing_slot() {
    static const DWORD slot = TlsAlloc();
    return slot;
}

bool is_fault(DWORD code) {
    switch (code) {
        case EXCEPTION_ACCESS_VIOLATION:
        case EXCEPTION_STACK_OVERFLOW:
        case EXCEPTION_IN_PAGE_ERROR:
        case EXCEPTION_ILLEGAL_INSTRUCTION:
        case EXCEPTION_PRIV_INSTRUCTION:
        case EXCEPTION_INT_DIVIDE_BY_ZERO:
        case EXCEPTION_INT_OVERFLOW:
        case EXCEPTION_FLT_DIVIDE_BY_ZERO:
        case EXCEPTION_FLT_INVALID_OPERATION:
        case EXCEPTION_FLT_OVERFLOW:
        case EXCEPTION_FLT_UNDERFLOW:
        case EXCEPTION_FLT_INEXACT_RESULT:
        case EXCEPTION_FLT_DENORMAL_OPERAND:
        case EXCEPTION_FLT_STACK_CHECK:
        case EXCEPTION_ARRAY_BOUNDS_EXCEEDED:
        case EXCEPTION_DATATYPE_MISALIGNMENT:
            return true;
        default:
            return false;
    }
}

// The head of the thread's chain of frame-based handlers (fs:[0]) on x86;
// x64 finds its handlers in tables and has no chain to put back.
#if defined(__i386__)
void* handler_chain() {
    void* head;
    __asm__ __volatile__("movl %%fs:0, %0" : "=r"(head));
    return head;
}
void set_handler_chain(void* head) { __asm__ __volatile__("movl %0, %%fs:0" : : "r"(head) : "memory"); }
#else
void* handler_chain() { return nullptr; }
void set_handler_chain(void*) {}
#endif

// The thread resumes here after the handler: out of the exception dispatch,
// on a stack of its own. The landing arrives in a register (ecx / rcx), so
// the handler never writes to a stack that the dispatch may still be using.
#if defined(__i386__)
__attribute__((fastcall, noinline, noreturn)) void land(Landing* landing) {
    __builtin_longjmp(landing->jump, 1);
}
#else
__attribute__((noinline, noreturn)) void land(Landing* landing) { __builtin_longjmp(landing->jump, 1); }
#endif

LONG CALLBACK on_exception(EXCEPTION_POINTERS* info) {
    const EXCEPTION_RECORD* record = info->ExceptionRecord;
    if (!is_fault(record->ExceptionCode) || (record->ExceptionFlags & EXCEPTION_NONCONTINUABLE) != 0) {
        return EXCEPTION_CONTINUE_SEARCH;
    }
    // TlsGetValue clears the last error; the faulting code's value stays.
    const DWORD last_error = GetLastError();
    auto* landing = static_cast<Landing*>(TlsGetValue(landing_slot()));
    SetLastError(last_error);
    if (landing == nullptr) return EXCEPTION_CONTINUE_SEARCH;  // another thread's fault

    landing->code = record->ExceptionCode;
    CONTEXT* context = info->ContextRecord;
#if defined(__i386__)
    context->Ecx = DWORD(reinterpret_cast<uintptr_t>(landing));
    context->Esp = DWORD(landing->resume_stack - 4);
    context->Eip = DWORD(reinterpret_cast<uintptr_t>(&land));
#else
    context->Rcx = DWORD64(reinterpret_cast<uintptr_t>(landing));
    context->Rsp = DWORD64(landing->resume_stack - 8);
    context->Rip = DWORD64(reinterpret_cast<uintptr_t>(&land));
#endif
    return EXCEPTION_CONTINUE_EXECUTION;
}

// Runs fn one frame below the guarded call. The landing code's stack starts
// inside this frame: it lies above wherever fn can fault, so the exception
// dispatch never uses it, and below the guarded call's own frame, which the
// landing returns to.
__attribute__((noinline)) void run_guarded(Landing* landing, void (*fn)(void*), void* context) {
    const auto frame = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    landing->resume_stack = (frame - 16) & ~uintptr_t(15);
    TlsSetValue(landing_slot(), landing);
    fn(context);
    // Keeps this call from becoming a tail call that would drop the frame.
    __asm__ __volatile__("" ::: "memory");
}

// Arms the handler for one guarded call; disarms it and brings back the
// enclosing guard's landing however the call ends, C++ exceptions included.
class GuardScope {
public:
    explicit GuardScope(Landing& landing) : landing_(landing) {
        landing_.outer = static_cast<Landing*>(TlsGetValue(landing_slot()));
        landing_.handler_chain = handler_chain();
        handler_ = AddVectoredExceptionHandler(1, on_exception);
    }
    ~GuardScope() {
        TlsSetValue(landing_slot(), landing_.outer);
        if (handler_ != nullptr) RemoveVectoredExceptionHandler(handler_);
    }
    bool armed() const { return handler_ != nullptr; }

    GuardScope(const GuardScope&) = delete;
    GuardScope& operator=(const GuardScope&) = delete;

private:
    Landing& landing_;
    void* handler_ = nullptr;
};

}  // namespace

bool restore_stack_guard() {
    SYSTEM_INFO system{};
    GetSystemInfo(&system);
    const uintptr_t page = system.dwPageSize;
    MEMORY_BASIC_INFORMATION region{};
    if (VirtualQuery(&region, &region, sizeof region) == 0) return false;
    const auto here = reinterpret_cast<uintptr_t>(&region) & ~(page - 1);

    // The stack's lowest pages are reserved or inaccessible; the first
    // accessible page above them is where the guard belongs.
    auto at = reinterpret_cast<uintptr_t>(region.AllocationBase);
    while (at < here) {
        if (VirtualQuery(reinterpret_cast<void*>(at), &region, sizeof region) == 0) return false;
        if (region.State == MEM_COMMIT && (region.Protect & (PAGE_NOACCESS | PAGE_GUARD)) != PAGE_NOACCESS) break;
        at = reinterpret_cast<uintptr_t>(region.BaseAddress) + region.RegionSize;
    }
    if (at >= here) return false;
    if ((region.Protect & PAGE_GUARD) != 0) return true;
    // Too close to where this code runs: a guard here would fault at once.
    if (at + 2 * page > here) return false;
    DWORD previous = 0;
    return VirtualProtect(reinterpret_cast<void*>(at), page, PAGE_READWRITE | PAGE_GUARD, &previous) != 0;
}

GuardOutcome win32_guarded_call(void (*fn)(void*), void* context, uint32_t* code) {
    if (code != nullptr) *code = 0;
    Landing landing;
    GuardScope scope(landing);
    if (!scope.armed() || landing_slot() == TLS_OUT_OF_INDEXES) {
        fn(context);  // no handler to be had: run unguarded rather than not at all
        return GuardOutcome::completed;
    }
    if (__builtin_setjmp(landing.jump) != 0) {
        // The abandoned frames may have pushed frame-based handlers (x86).
        set_handler_chain(landing.handler_chain);
        if (landing.code == EXCEPTION_STACK_OVERFLOW) restore_stack_guard();
        if (code != nullptr) *code = landing.code;
        return GuardOutcome::fault;
    }
    run_guarded(&landing, fn, context);
    return GuardOutcome::completed;
}

}  // namespace kx
