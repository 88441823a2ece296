/* A library whose code the code comparison tests patch in memory: a run of
 * known bytes inside its one function, jumped over. On 64-bit Windows the
 * code also holds its own absolute address, so that an image loaded away
 * from its linked base has a base relocation inside its code (32-bit code
 * has them anyway, from the counter's address). */
#if defined(_WIN32)
#define KX_FIXTURE_EXPORT __declspec(dllexport)
#else
#define KX_FIXTURE_EXPORT __attribute__((visibility("default")))
#endif

static volatile int kx_fixture_calls;

KX_FIXTURE_EXPORT int kx_code_fixture(int x) {
    __asm__ volatile("jmp 1f\n\t"
#if defined(_WIN64)
                     ".quad kx_code_fixture\n\t"
#endif
                     ".fill 256, 1, 0x90\n"
                     "1:\n\t");
    kx_fixture_calls = kx_fixture_calls + 1;
    return x * 3 + kx_fixture_calls;
}
