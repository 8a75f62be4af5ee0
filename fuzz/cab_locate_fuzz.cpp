// Cabinet locating over hostile bytes: no read outside the buffer (ASan), and a cabinet that is reported
// lies inside the bytes and checks again, on its own bytes, to the same description.
#include "cab_walk.h"
#include "fuzz_check.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qm_cab_span span;
    std::memset(&span, 0, sizeof span);
    int found = qm_cab_locate(data, size, &span);
    FUZZ_CHECK(found == QM_CAB_FOUND || found == QM_CAB_NONE || found == QM_CAB_DAMAGED);
    if (found == QM_CAB_DAMAGED) FUZZ_CHECK(span.problem != nullptr && span.problem[0] != 0);
    if (found != QM_CAB_FOUND) return 0;

    FUZZ_CHECK(span.start < size && span.length <= size - span.start);
    FUZZ_CHECK(span.length >= 36); // the fixed part of a cabinet header
    FUZZ_CHECK(std::memcmp(data + span.start, "MSCF", 4) == 0);

    qm_cab_span again;
    std::memset(&again, 0, sizeof again);
    FUZZ_CHECK(qm_cab_check(data, span.start + span.length, span.start, &again) == QM_CAB_FOUND);
    FUZZ_CHECK(again.start == span.start && again.length == span.length);
    FUZZ_CHECK(again.folders == span.folders && again.files == span.files && again.flags == span.flags);
    return 0;
}
