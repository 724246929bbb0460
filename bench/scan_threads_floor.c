/* The walking floor (bench/scan_walk_floor.c) on THREADS threads: list the
 * whole tree in the walk's order on one thread, then each thread opens,
 * reads 18 bytes of and closes an equal share of its files in a row, across
 * folders, its lines kept in a buffer of its own; the lines are printed in
 * the walk's order once every thread is done. Built by bench/scan with
 * -pthread.
 *   scan_threads_floor THREADS FOLDER */
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "floor_listing.h"

struct share {
    const struct floor_tree *tree;
    size_t first, last;
    char *lines;
    size_t used, room;
};

static void *read_share(void *arg) {
    struct share *s = arg;
    char buffer[18];
    char path[PATH_MAX];
    for (size_t i = s->first; i < s->last; ++i) {
        const char *name;
        const int base = file_base(s->tree, i, path, sizeof path, &name);
        int fd = openat(base, name, O_RDONLY);
        if (fd < 0) {
            continue;
        }
        ssize_t got = read(fd, buffer, sizeof buffer);
        close(fd);
        if (s->room - s->used < PATH_MAX + 32) {
            s->room *= 2;
            s->lines = realloc(s->lines, s->room);
        }
        const struct floor_file *file = &s->tree->files[i];
        s->used += (size_t)snprintf(s->lines + s->used, s->room - s->used, "%s/%s %d\n",
                                    s->tree->paths[file->folder], file->name, (int)got);
    }
    return NULL;
}

int main(int argc, char **argv) {
    if (argc != 3) {
        return 2;
    }
    const int threads = atoi(argv[1]);
    if (threads < 1 || threads > 256) {
        return 2;
    }
    struct floor_tree tree;
    if (list_tree(&tree, argv[2], folder_descriptors()) != 0) {
        return 1;
    }
    struct share *shares = calloc((size_t)threads, sizeof *shares);
    pthread_t *ids = calloc((size_t)threads, sizeof *ids);
    const size_t count = tree.count;
    for (int t = 0; t < threads; ++t) {
        shares[t] = (struct share){&tree,
                                   count * (size_t)t / (size_t)threads,
                                   count * (size_t)(t + 1) / (size_t)threads,
                                   malloc(65536),
                                   0,
                                   65536};
        pthread_create(&ids[t], NULL, read_share, &shares[t]);
    }
    for (int t = 0; t < threads; ++t) {
        pthread_join(ids[t], NULL);
        fwrite(shares[t].lines, 1, shares[t].used, stdout);
    }
    return 0;
}
