/* MSZIP folders decoded with zlib's raw inflate instead of libmspack's own, which is about a third slower.
 *
 * libmspack's CAB decompressor reaches its MSZIP decoder through three functions (mszipd_init,
 * mszipd_decompress, mszipd_free) and touches nothing inside the decoder's state. This file defines
 * those three, so a static link takes them from here and never pulls libmspack's inflate in; cabd still
 * reads the folder's data blocks (checksums, sizes, reserved fields) and hands us their contents back to
 * back. Each block there is "CK" and a deflate stream that ends with a final block; the streams of a
 * folder share one 32 KB history, which zlib keeps across inflateResetKeep. A block never expands to more
 * than 32 KB: more is damage. */
#include <mspack.h>
#include <string.h>
#include <zlib.h>

#define FRAME_SIZE 32768

struct mszipd_stream {
    struct mspack_system* sys;
    struct mspack_file* input;
    struct mspack_file* output;
    unsigned char* inbuf;
    int inbuf_size;
    int error;
    int started; /* a deflate stream of this folder has been decoded: keep its history */
    z_stream z;
    unsigned char *o_ptr, *o_end;        /* decoded bytes of the current block not yet written */
    unsigned char frame[FRAME_SIZE + 1]; /* one byte over: a block that expands past 32 KB shows */
};

struct mszipd_stream* mszipd_init(struct mspack_system* sys, struct mspack_file* input,
                                  struct mspack_file* output, int input_buffer_size, int repair_mode);
int mszipd_decompress(struct mszipd_stream* zip, off_t out_bytes);
void mszipd_free(struct mszipd_stream* zip);

struct mszipd_stream* mszipd_init(struct mspack_system* sys, struct mspack_file* input,
                                  struct mspack_file* output, int input_buffer_size, int repair_mode) {
    (void)repair_mode; /* damaged blocks are errors here, never patched with zeros */
    if (!sys || input_buffer_size < 2) return NULL;
    struct mszipd_stream* zip = sys->alloc(sys, sizeof *zip);
    if (!zip) return NULL;
    memset(zip, 0, sizeof *zip);
    zip->inbuf = sys->alloc(sys, (size_t)input_buffer_size);
    if (!zip->inbuf || inflateInit2(&zip->z, -15) != Z_OK) {
        sys->free(zip->inbuf);
        sys->free(zip);
        return NULL;
    }
    zip->sys = sys;
    zip->input = input;
    zip->output = output;
    zip->inbuf_size = input_buffer_size;
    zip->z.next_in = zip->inbuf;
    zip->z.avail_in = 0;
    return zip;
}

/* Refills the input from cabd's block reader. 0 when there is more; an error when the folder's blocks
 * have run out (cabd then reports why) or could not be read. */
static int refill(struct mszipd_stream* zip) {
    int got = zip->sys->read(zip->input, zip->inbuf, zip->inbuf_size);
    if (got <= 0) return MSPACK_ERR_READ;
    zip->z.next_in = zip->inbuf;
    zip->z.avail_in = (uInt)got;
    return 0;
}

/* Skips to just past the next "CK", the mark that starts every block's deflate stream. */
static int find_mark(struct mszipd_stream* zip) {
    int seen_c = 0;
    for (;;) {
        if (zip->z.avail_in == 0) {
            int err = refill(zip);
            if (err) return err;
        }
        unsigned char c = *zip->z.next_in++;
        zip->z.avail_in--;
        if (seen_c && c == 'K') return 0;
        seen_c = c == 'C';
    }
}

/* Decodes one block into zip->frame; its length in *len. */
static int inflate_block(struct mszipd_stream* zip, unsigned* len) {
    if (zip->started && inflateResetKeep(&zip->z) != Z_OK) return MSPACK_ERR_DECRUNCH;
    zip->started = 1;
    zip->z.next_out = zip->frame;
    zip->z.avail_out = sizeof zip->frame;
    for (;;) {
        int ret = inflate(&zip->z, Z_NO_FLUSH);
        unsigned made = (unsigned)(sizeof zip->frame - zip->z.avail_out);
        if (made > FRAME_SIZE) return MSPACK_ERR_DECRUNCH;
        if (ret == Z_STREAM_END) {
            *len = made;
            return 0;
        }
        if (ret != Z_OK && ret != Z_BUF_ERROR) return MSPACK_ERR_DECRUNCH;
        if (zip->z.avail_in == 0) {
            int err = refill(zip);
            if (err) return err;
        }
    }
}

int mszipd_decompress(struct mszipd_stream* zip, off_t out_bytes) {
    if (!zip || out_bytes < 0) return MSPACK_ERR_ARGS;
    if (zip->error) return zip->error;
    while (out_bytes > 0) {
        if (zip->o_ptr == zip->o_end) {
            unsigned len = 0;
            int err = find_mark(zip);
            if (!err) err = inflate_block(zip, &len);
            if (err) return zip->error = err;
            zip->o_ptr = zip->frame;
            zip->o_end = zip->frame + len;
        }
        int n = (int)(zip->o_end - zip->o_ptr);
        if ((off_t)n > out_bytes) n = (int)out_bytes;
        if (zip->sys->write(zip->output, zip->o_ptr, n) != n) return zip->error = MSPACK_ERR_WRITE;
        zip->o_ptr += n;
        out_bytes -= n;
    }
    return MSPACK_ERR_OK;
}

void mszipd_free(struct mszipd_stream* zip) {
    if (!zip) return;
    struct mspack_system* sys = zip->sys;
    inflateEnd(&zip->z);
    sys->free(zip->inbuf);
    sys->free(zip);
}
