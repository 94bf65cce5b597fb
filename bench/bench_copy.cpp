// bench_copy SOURCE TARGET: one CopyFolder of SOURCE over TARGET. Timed from outside as a
// whole process, the same way as the system tools it is compared with.
#include "folders/copy_folder.h"

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fputs("usage: bench_copy SOURCE TARGET\n", stderr);
        return 2;
    }
    return CopyFolder(argv[1], argv[2]) == 1 ? 0 : 1;
}
