// A stand-in DLL that tests lay in a program folder under the name of a system DLL: whoever
// loads it instead of the system's own can tell by its one export.
#include <windows.h>

extern "C" __declspec(dllexport) int PlantedMarker()
{
    return 1;
}
