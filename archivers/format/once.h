/* Runs a process-wide set-up once, whichever thread comes first. */
#pragma once

/* state: 0 not run, 1 running, 2 done. A thread that comes while another runs init waits the few
 * microseconds it takes; every caller sees what init wrote. */
static inline void qm_once(int* state, void (*init)(void)) {
    if (__atomic_load_n(state, __ATOMIC_ACQUIRE) == 2) return;
    int none = 0;
    if (__atomic_compare_exchange_n(state, &none, 1, 0, __ATOMIC_ACQUIRE, __ATOMIC_ACQUIRE)) {
        init();
        __atomic_store_n(state, 2, __ATOMIC_RELEASE);
        return;
    }
    while (__atomic_load_n(state, __ATOMIC_ACQUIRE) != 2) {
    }
}
