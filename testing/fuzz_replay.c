/* The main() of a fuzz target in the ordinary build: it feeds the target
 * every file of the folders (or the files) named on its command line, once
 * each, in name order, as libFuzzer would feed its corpus; with no fuzzer
 * around, a target that no longer builds or whose own check has gone stale
 * fails its test. Each input lies in a buffer of exactly its size, so a
 * sanitizer build still sees a read past its end. Nothing found to run is a
 * failure too: a target with no seeds tests nothing. Every input is read
 * before the target's initialisation, which may hide the folders it came
 * from (a tmpfs over /tmp in a mount namespace of its own).
 *
 *   <target> <folder or file>...
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
/* Optional in a target, as under libFuzzer. */
__attribute__((weak)) int LLVMFuzzerInitialize(int *argc, char ***argv);

/* The inputs read so far, in the order they run. */
struct Input {
    char *path;
    uint8_t *data;
    size_t size;
    struct Input *next;
};
static struct Input *inputs;

static int readFile(const char *path)
{
    FILE *file = fopen(path, "rbe");
    if (!file) {
        fprintf(stderr, "fuzz replay: cannot open %s: %s\n", path, strerror(errno));
        return -1;
    }
    struct stat info;
    if (fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode)) {
        fprintf(stderr, "fuzz replay: %s is not a regular file\n", path);
        fclose(file);
        return -1;
    }
    const size_t size = (size_t)info.st_size;
    /* malloc(0) may give null: one byte then, of which the target sees none. */
    uint8_t *data = malloc(size ? size : 1);
    if (!data || fread(data, 1, size, file) != size) {
        fprintf(stderr, "fuzz replay: cannot read %s\n", path);
        free(data);
        fclose(file);
        return -1;
    }
    fclose(file);
    struct Input **slot = &inputs;
    while (*slot)
        slot = &(*slot)->next;
    struct Input *input = calloc(1, sizeof *input);
    if (!input || !(input->path = strdup(path))) {
        free(input);
        free(data);
        return -1;
    }
    input->data = data;
    input->size = size;
    *slot = input;
    return 1;
}

static int byName(const struct dirent **a, const struct dirent **b) { return strcmp((*a)->d_name, (*b)->d_name); }

static int regularEntry(const struct dirent *entry) { return entry->d_name[0] != '.'; }

/* The number of inputs read, or -1 after a file that could not be read. */
static int readPath(const char *path)
{
    struct stat info;
    if (stat(path, &info) != 0) {
        fprintf(stderr, "fuzz replay: %s: %s\n", path, strerror(errno));
        return -1;
    }
    if (!S_ISDIR(info.st_mode))
        return readFile(path);
    struct dirent **entries = NULL;
    const int count = scandir(path, &entries, regularEntry, byName);
    if (count < 0) {
        fprintf(stderr, "fuzz replay: cannot list %s: %s\n", path, strerror(errno));
        return -1;
    }
    int run = 0;
    for (int i = 0; i < count; ++i) {
        if (run >= 0) {
            char *file = NULL;
            if (asprintf(&file, "%s/%s", path, entries[i]->d_name) < 0) {
                run = -1;
            } else {
                const int one = readFile(file);
                run = one < 0 ? -1 : run + one;
                free(file);
            }
        }
        free(entries[i]);
    }
    free(entries);
    return run;
}

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: %s <corpus folder or file>...\n", argv[0]);
        return 2;
    }
    int total = 0;
    for (int i = 1; i < argc; ++i) {
        const int read = readPath(argv[i]);
        if (read < 0)
            return 1;
        total += read;
    }
    if (total == 0) {
        fprintf(stderr, "fuzz replay: no input found\n");
        return 1;
    }
    if (LLVMFuzzerInitialize)
        LLVMFuzzerInitialize(&argc, &argv);
    while (inputs) {
        struct Input *input = inputs;
        inputs = input->next;
        fprintf(stderr, "fuzz replay: %s (%zu bytes)\n", input->path, input->size);
        LLVMFuzzerTestOneInput(input->data, input->size);
        free(input->data);
        free(input->path);
        free(input);
    }
    fprintf(stderr, "fuzz replay: %d inputs run\n", total);
    return 0;
}
