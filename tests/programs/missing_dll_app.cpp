// An application that imports a DLL its release does not carry: the system's loader refuses to
// start it (STATUS_DLL_NOT_FOUND), as it refuses a game whose release forgot a DLL.
extern "C" __declspec(dllimport) int PlantedMarker();

int main()
{
    return PlantedMarker() == 1 ? 0 : 1;
}
