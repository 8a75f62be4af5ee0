#include "lzh_methods.h"

#include "module_caps.h"

#define HOSTS ((1u << QM_MODULE_LINUX) | (1u << QM_MODULE_WIN_GUI) | (1u << QM_MODULE_WIN_CONSOLE))
/* The DOS module's decoder, which the Win16 module extracts with too. */
#define ALL (HOSTS | (1u << QM_MODULE_DOS) | (1u << QM_MODULE_WIN16))

/* In the order of the ids, so that a report listing them reads in order. The Linux and Windows modules
 * extract every method a decoder here knows; the DOS decoder's window is 64 KB and it knows neither
 * liblhasa's -lhx- nor PMarc's compressed methods. */
static const qm_lzh_method_info methods[] = {
    {{'l', 'h', '0'}, QM_LZH_DEC_STORED, 0, QM_LHASA_NULL, 0, ALL},
    {{'l', 'h', '1'}, QM_LZH_DEC_LHASA, 0, QM_LHASA_LH1, 12, ALL},
    {{'l', 'h', '4'}, QM_LZH_DEC_LH, 4, QM_LHASA_LH4, 12, ALL},
    {{'l', 'h', '5'}, QM_LZH_DEC_LH, 5, QM_LHASA_LH5, 13, ALL},
    {{'l', 'h', '6'}, QM_LZH_DEC_LH, 6, QM_LHASA_LH6, 15, ALL},
    {{'l', 'h', '7'}, QM_LZH_DEC_LH, 7, QM_LHASA_LH7, 16, ALL},
    {{'l', 'h', 'd'}, QM_LZH_DEC_FOLDER, 0, QM_LHASA_NONE, 0, ALL},
    {{'l', 'h', 'x'}, QM_LZH_DEC_LHASA, 0, QM_LHASA_LHX, 19, HOSTS},
    {{'l', 'z', '4'}, QM_LZH_DEC_STORED, 0, QM_LHASA_NULL, 0, ALL},
    {{'l', 'z', '5'}, QM_LZH_DEC_LARC, 1, QM_LHASA_LZ5, 12, ALL},
    {{'l', 'z', 's'}, QM_LZH_DEC_LARC, 2, QM_LHASA_LZS, 11, ALL},
    {{'p', 'm', '0'}, QM_LZH_DEC_STORED, 0, QM_LHASA_NULL, 0, ALL},
    {{'p', 'm', '1'}, QM_LZH_DEC_LHASA, 0, QM_LHASA_PM1, 14, HOSTS},
    {{'p', 'm', '2'}, QM_LZH_DEC_LHASA, 0, QM_LHASA_PM2, 13, HOSTS},
};

const qm_lzh_method_info* qm_lzh_method_find(const char* id) {
    if (!id || id[0] != '-') return 0;
    /* The letters first: a shorter text ends at a zero, which no id holds, before id[4] is read. */
    for (unsigned i = 0; i < sizeof methods / sizeof *methods; i++)
        if (id[1] == methods[i].id[0] && id[2] == methods[i].id[1] && id[3] == methods[i].id[2])
            return id[4] == '-' ? &methods[i] : 0;
    return 0;
}

const qm_lzh_method_info* qm_lzh_methods(unsigned* n) {
    *n = sizeof methods / sizeof *methods;
    return methods;
}

int qm_lh_method(const char* name) {
    const qm_lzh_method_info* m = qm_lzh_method_find(name);
    return m && m->decoder == QM_LZH_DEC_LH ? m->number : 0;
}

int qm_larc_method(const char* name) {
    const qm_lzh_method_info* m = qm_lzh_method_find(name);
    return m && m->decoder == QM_LZH_DEC_LARC ? m->number : 0;
}
