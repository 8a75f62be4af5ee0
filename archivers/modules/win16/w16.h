/* Calls into 16-bit Windows from the Win16 extractor's C code (start.S: w16_call, w16_wndproc).
 *
 *   W16(GetVersion)                         no arguments
 *   W16(MessageBox, hwnd, FP(text), FP(caption), MB_OK)
 *
 * The arguments are 16-bit words in the order of the Pascal declaration; FP(p) is a far pointer to a
 * near object (DGROUP:p), L(v) a 32-bit value. The result is DX:AX. */
#ifndef QM_W16_H
#define QM_W16_H

#include <stdint.h>

#include "w16_imports.h"

enum w16_slot {
#define X(mod, ord, name) W16_##name,
    W16_IMPORTS(X)
#undef X
};

uint32_t w16_call(unsigned slot, unsigned nwords, const uint16_t* words);
void w16_wndproc(void);

extern uint16_t w16_instance, w16_show, w16_fs, w16_gs;

static inline uint16_t w16_ds(void) {
    uint16_t v;
    __asm__ volatile("mov %%ds, %0" : "=r"(v));
    return v;
}
static inline uint16_t w16_cs(void) {
    uint16_t v;
    __asm__ volatile("mov %%cs, %0" : "=r"(v));
    return v;
}

#define FP(p) w16_ds(), (uint16_t)(uintptr_t)(p)
#define L(v) (uint16_t)((uint32_t)(v) >> 16), (uint16_t)(uint32_t)(v)
#define W16(name, ...)                                                                                       \
    w16_call(W16_##name, sizeof((uint16_t[]){0, ##__VA_ARGS__}) / 2 - 1,                                     \
             (const uint16_t[]){0, ##__VA_ARGS__} + 1)

#endif
