/* What every walking floor does before its work per file: list the regular
 * files of one open folder and sort their names byte-wise, as QEVR_scan's
 * walk does. Included by each floor, which bench/scan builds alone. */
#ifndef QEVR_BENCH_FLOOR_LISTING_H
#define QEVR_BENCH_FLOOR_LISTING_H

#include <dirent.h>
#include <stdlib.h>
#include <string.h>

static int by_name(const void *a, const void *b) {
    return strcmp(*(char *const *)a, *(char *const *)b);
}

/* The sorted names of the regular files of `dir`; their number in *count. */
static char **sorted_regular_names(DIR *dir, size_t *count) {
    size_t room = 1024;
    char **names = malloc(room * sizeof *names);
    *count = 0;
    for (struct dirent *entry; (entry = readdir(dir)) != NULL;) {
        if (entry->d_type != DT_REG) {
            continue;
        }
        if (*count == room) {
            room *= 2;
            names = realloc(names, room * sizeof *names);
        }
        names[(*count)++] = strdup(entry->d_name);
    }
    qsort(names, *count, sizeof *names, by_name);
    return names;
}

#endif
