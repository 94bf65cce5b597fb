/*
 * Tests an exit code by its top bits and spells it in hexadecimal; the table only adds words, so a
 * status it lacks still counts as a system error.
 */
#include "process/exit_status.h"

namespace {

struct KnownStatus {
    uint32_t code;
    const char* meaning;
};

constexpr KnownStatus kKnownStatuses[] = {
    {0xC0000005, "an access violation"},
    {0xC000001D, "an illegal instruction"},
    {0xC0000094, "an integer division by zero"},
    {0xC00000FD, "a stack overflow"},
    {0xC0000135, "a DLL the loader cannot find"},
    {0xC0000139, "an entry point the loader cannot find"},
    {0xC0000142, "a DLL that failed to initialise"},
    {0xC0000374, "a corrupted heap"},
    {0xC0000409, "a stack buffer overrun"},
    {0xC000007B, "a program or DLL of the wrong kind"},
};

}  // namespace

bool IsSystemErrorStatus(uint32_t code)
{
    // Both top bits must be set: 0xC0000135 passes, 0x80000003 does not.
    return (code & 0xC0000000u) == 0xC0000000u;
}

std::string ExitStatusForLog(uint32_t code)
{
    constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text = "0x";
    // Highest four bits first, always eight digits: 1 becomes 0x00000001.
    for (int shift = 28; shift >= 0; shift -= 4)
        text += kDigits[(code >> shift) & 0xF];
    for (const KnownStatus& known : kKnownStatuses) {
        if (known.code == code)
            return text + " (" + known.meaning + ")";
    }
    return text;
}
