// bench_delete FOLDER: one DeleteFolder of FOLDER. Timed from outside as a whole process, the
// same way as the system tools it is compared with.
#include "folders/delete_folder.h"

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fputs("usage: bench_delete FOLDER\n", stderr);
        return 2;
    }
    return DeleteFolder(argv[1]) == 1 ? 0 : 1;
}
