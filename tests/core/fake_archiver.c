/* A stand-in archiver library for the binding tests: reports FAKE_VERSION and counts its calls. */
#include <string.h>

#ifndef FAKE_PREFIX_LZH
#define CMD Cab
#define CHECK CabCheckArchive
#define RUNNING CabGetRunning
#define VERSION CabGetVersion
#define BACKGROUND CabSetBackGroundMode
#else
#define CMD Unlha
#define CHECK UnlhaCheckArchive
#define RUNNING UnLhaGetRunning
#define VERSION UnlhaGetVersion
#define BACKGROUND UnlhaSetBackGroundMode
#endif

/* Holds the last mode passed to BACKGROUND, so a test can read it back through FakeBackgroundMode. */
static int background;

int CMD(void* w, const char* cmd, char* out, int size) {
    (void)w;
    if (size > 0) {
        strncpy(out, cmd, (size_t)size - 1);
        /* strncpy adds no terminator when cmd fills the room: with size 4, "abcdef" copies as
           "abc" and this line ends it. */
        out[size - 1] = 0;
    }
    return 0;
}
/* The ".lzh" match is case-sensitive and may sit anywhere in the path. */
int CHECK(const char* path, int mode) { return mode == 1 && strstr(path, ".lzh") ? 1 : 0; }
int RUNNING(void) { return 0; }
int VERSION(void) { return FAKE_VERSION; }
#ifndef FAKE_MISSING_BACKGROUND
int BACKGROUND(int on) {
    background = on;
    return 0;
}
#endif
int FakeBackgroundMode(void) { return background; }
