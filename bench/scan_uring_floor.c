/* The walking floor (bench/scan_walk_floor.c) through io_uring on one
 * thread: list the whole tree in the walk's order, then for each batch of
 * BATCH files (default 64), which may span folders, submit linked requests
 * per file, an open relative to its folder into a direct descriptor, a read
 * of 18 bytes and a close, in one io_uring_enter, and print one short line
 * per file. It checks neither the kind nor the size of a file, as QEVR_scan
 * must, so it is the least a scan through io_uring costs here. Built by
 * bench/scan with -luring.
 *   scan_uring_floor FOLDER [BATCH] */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <liburing.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "floor_listing.h"

int main(int argc, char **argv) {
    if (argc < 2) {
        return 2;
    }
    const unsigned batch = argc > 2 ? (unsigned)atoi(argv[2]) : 64;
    if (batch == 0 || batch > 1024) {
        return 2;
    }
    struct floor_tree tree;
    if (list_tree(&tree, argv[1], folder_descriptors()) != 0) {
        return 1;
    }
    const size_t count = tree.count;
    struct io_uring ring;
    if (io_uring_queue_init(3 * batch, &ring, 0) < 0 ||
        io_uring_register_files_sparse(&ring, batch) < 0) {
        return 1;
    }
    char(*buffers)[18] = malloc(batch * sizeof *buffers);
    /* The whole paths of files whose folder was let go, alive until their
     * open has been submitted. */
    char(*paths)[PATH_MAX] = malloc(batch * sizeof *paths);
    int *got = malloc(batch * sizeof *got);
    for (size_t first = 0; first < count; first += batch) {
        const unsigned n = count - first < batch ? (unsigned)(count - first) : batch;
        for (unsigned i = 0; i < n; ++i) {
            const char *name;
            const int base = file_base(&tree, first + i, paths[i], sizeof paths[i], &name);
            struct io_uring_sqe *sqe = io_uring_get_sqe(&ring);
            io_uring_prep_openat_direct(sqe, base, name, O_RDONLY, 0, i);
            sqe->flags |= IOSQE_IO_LINK;
            sqe->user_data = 3 * i;
            sqe = io_uring_get_sqe(&ring);
            io_uring_prep_read(sqe, (int)i, buffers[i], sizeof buffers[i], 0);
            /* A hard link: the close comes even after a short read. */
            sqe->flags |= IOSQE_FIXED_FILE | IOSQE_IO_HARDLINK;
            sqe->user_data = 3 * i + 1;
            sqe = io_uring_get_sqe(&ring);
            io_uring_prep_close_direct(sqe, i);
            sqe->user_data = 3 * i + 2;
        }
        if (io_uring_submit_and_wait(&ring, 3 * n) < 0) {
            return 1;
        }
        unsigned seen = 0, head;
        struct io_uring_cqe *cqe;
        io_uring_for_each_cqe(&ring, head, cqe) {
            if (cqe->user_data % 3 == 1) {
                got[cqe->user_data / 3] = cqe->res;
            }
            ++seen;
        }
        io_uring_cq_advance(&ring, seen);
        for (unsigned i = 0; i < n; ++i) {
            const struct floor_file *file = &tree.files[first + i];
            printf("%s/%s %d\n", tree.paths[file->folder], file->name, got[i]);
        }
    }
    return 0;
}
