/* The reads and writes of a toolkit run and nothing else: the floor that a whole-process run
 * of scorewright, blockthaw or blockpress is measured against (bench/whole-program-time).
 * Plain C on POSIX calls, so that it starts as fast as a process can.
 *
 *   io_only score  SCORE IMAGE STDOUT_BYTES OFFSET:LENGTH...
 *       reads the score in one read, writes STDOUT_BYTES of progress text to standard output,
 *       and writes each region into the image in place (as the compiler wrote before its
 *       outputs were replaced whole).
 *   io_only atomic SCORE IMAGE STDOUT_BYTES OFFSET:LENGTH...
 *       the same, but as the compiler replaces the image whole: lock the image, look
 *       through its directory for temporary files of killed runs, copy it into a temporary
 *       file beside it, write the regions into the copy, flush it, rename it over the image
 *       and flush the directory.
 *   io_only file INPUT OUTPUT OUTPUT_BYTES
 *       reads the input to its end in 64 KiB reads, fills OUTPUT_BYTES in memory (the sample
 *       decoded or encoded) and replaces the output with them as the programs replace a file:
 *       lock the output's directory, look through it for temporary files of killed runs,
 *       create a temporary file beside the output, write it in one write, rename it over the
 *       output.
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

enum { kChunk = 64 * 1024, kMaxRegions = 16, kTextLine = 64 };

static void die(const char* what, const char* path) {
    fprintf(stderr, "io_only: %s %s: %s\n", what, path, strerror(errno));
    exit(255);
}

static void write_all(int fd, const unsigned char* bytes, size_t size, const char* path) {
    while (size > 0) {
        ssize_t n = write(fd, bytes, size);
        if (n <= 0) die("write", path);
        bytes += n;
        size -= (size_t)n;
    }
}

/* The whole file in one read (the size from fstat, as the compiler takes it). */
static unsigned char* read_whole(const char* path, size_t* size) {
    int fd = open(path, O_RDONLY);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) die("open", path);
    unsigned char* bytes = malloc((size_t)st.st_size + 1);
    if (bytes == NULL || read(fd, bytes, (size_t)st.st_size) != st.st_size) die("read", path);
    close(fd);
    *size = (size_t)st.st_size;
    return bytes;
}

/* Progress text as a compile prints it: short lines, in one buffered stream. */
static void write_progress(size_t count) {
    static const char line[kTextLine + 1] =
        "Begin loop at 123456 End loop at 123456 Channel length: 1234567\n";
    size_t done = 0;
    while (done < count) {
        size_t n = count - done < kTextLine ? count - done : kTextLine;
        fwrite(line, 1, n, stdout);
        done += n;
    }
    if (fflush(stdout) != 0) die("write", "standard output");
}

struct Region {
    long long offset;
    size_t length;
};

static int parse_regions(char** args, int count, struct Region* regions) {
    if (count > kMaxRegions) count = kMaxRegions;
    for (int i = 0; i < count; ++i) {
        char* colon = strchr(args[i], ':');
        if (colon == NULL) die("bad region", args[i]);
        regions[i].offset = strtoll(args[i], NULL, 0);
        regions[i].length = (size_t)strtoull(colon + 1, NULL, 0);
    }
    return count;
}

static void write_regions(int fd, const struct Region* regions, int count,
                          const unsigned char* source, size_t source_size, const char* path) {
    for (int i = 0; i < count; ++i) {
        unsigned char* bytes = calloc(regions[i].length, 1);
        if (bytes == NULL) die("allocate", path);
        memcpy(bytes, source, regions[i].length < source_size ? regions[i].length : source_size);
        if (pwrite(fd, bytes, regions[i].length, regions[i].offset) != (ssize_t)regions[i].length)
            die("write", path);
        free(bytes);
    }
}

/* The directory part of a path, "." when it has none; its length is returned. */
static int dir_of(const char* path, char* dir, size_t size) {
    const char* slash = strrchr(path, '/');
    int length = slash == NULL ? 0 : (int)(slash - path + 1);
    snprintf(dir, size, "%.*s", length == 0 ? 1 : length, length ? path : ".");
    return length;
}

/* The look for temporary files that killed runs left, as the programs make it: one pass over
 * the directory's entries, comparing names. */
static void scan_directory(const char* dir, const char* name) {
    DIR* listing = opendir(dir);
    if (listing == NULL) die("open", dir);
    size_t length = strlen(name);
    const struct dirent* entry;
    while ((entry = readdir(listing)) != NULL)
        if (strncmp(entry->d_name, name, length) == 0 && entry->d_name[length] == '.') continue;
    closedir(listing);
}

static void copy_file(int from, int to, off_t size, const char* path) {
    off_t in = 0, out = 0;
    while (in < size) {
        ssize_t n = copy_file_range(from, &in, to, &out, (size_t)(size - in), 0);
        if (n <= 0) die("copy", path);
    }
}

/* Writes the regions into a copy of the image and renames the copy over it. */
static void replace_image(const char* image, const struct Region* regions, int count,
                          const unsigned char* score, size_t score_size) {
    int fd = open(image, O_RDWR);
    struct stat st;
    if (fd < 0 || flock(fd, LOCK_EX) != 0 || fstat(fd, &st) != 0) die("open", image);
    char dir[4096], temp[4096];
    int dir_length = dir_of(image, dir, sizeof dir);
    scan_directory(dir, image + dir_length);
    snprintf(temp, sizeof temp, "%s.part-XXXXXX", image);
    int copy = mkstemp(temp);
    if (copy < 0) die("create", temp);
    copy_file(fd, copy, st.st_size, temp);
    write_regions(copy, regions, count, score, score_size, temp);
    if (fsync(copy) != 0 || close(copy) != 0) die("flush", temp);
    if (rename(temp, image) != 0) die("rename", temp);
    int dir_fd = open(dir, O_RDONLY | O_DIRECTORY);
    if (dir_fd < 0 || fsync(dir_fd) != 0) die("flush", dir);
    close(dir_fd);
    close(fd);
}

static int score_run(int atomic, char** args, int count) {
    size_t score_size;
    unsigned char* score = read_whole(args[0], &score_size);
    struct Region regions[kMaxRegions];
    int region_count = parse_regions(args + 3, count - 3, regions);
    write_progress((size_t)strtoull(args[2], NULL, 0));
    if (atomic) {
        replace_image(args[1], regions, region_count, score, score_size);
    } else {
        int fd = open(args[1], O_RDWR);
        if (fd < 0) die("open", args[1]);
        write_regions(fd, regions, region_count, score, score_size, args[1]);
        if (close(fd) != 0) die("close", args[1]);
    }
    free(score);
    return 0;
}

/* Writes the bytes as the whole new content of path, through a temporary file beside it. */
static void replace_file(const char* path, const unsigned char* bytes, size_t size) {
    char dir[4096], temp[4096];
    struct stat st;
    int dir_length = dir_of(path, dir, sizeof dir);
    if (lstat(path, &st) != 0 && errno != ENOENT) die("stat", path);
    int dir_fd = open(dir, O_RDONLY | O_DIRECTORY);
    if (dir_fd < 0 || flock(dir_fd, LOCK_EX) != 0) die("lock", dir);
    scan_directory(dir, path + dir_length);
    snprintf(temp, sizeof temp, "%s.part-%08x", path, (unsigned)getpid());
    int out = open(temp, O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (out < 0) die("create", temp);
    write_all(out, bytes, size, temp);
    if (close(out) != 0) die("close", temp);
    if (rename(temp, path) != 0) die("rename", temp);
    close(dir_fd);
}

static int file_run(char** args) {
    int in = open(args[0], O_RDONLY);
    if (in < 0) die("open", args[0]);
    static unsigned char chunk[kChunk];
    while (read(in, chunk, sizeof chunk) > 0) continue;
    close(in);
    size_t size = (size_t)strtoull(args[2], NULL, 0);
    unsigned char* bytes = malloc(size);
    if (bytes == NULL) die("allocate", args[1]);
    memset(bytes, 0x5A, size); /* every byte of an output is made before it is written */
    replace_file(args[1], bytes, size);
    free(bytes);
    return 0;
}

int main(int argc, char** argv) {
    if (argc >= 5 && (strcmp(argv[1], "score") == 0 || strcmp(argv[1], "atomic") == 0))
        return score_run(strcmp(argv[1], "atomic") == 0, argv + 2, argc - 2);
    if (argc == 5 && strcmp(argv[1], "file") == 0) return file_run(argv + 2);
    fprintf(stderr, "usage: io_only score|atomic SCORE IMAGE STDOUT_BYTES OFFSET:LENGTH...\n"
                    "       io_only file INPUT OUTPUT OUTPUT_BYTES\n");
    return 2;
}
