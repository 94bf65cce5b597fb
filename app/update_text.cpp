#include "app/update_text.h"

std::string ExtractCommandLine(std::string_view programFolder, std::string_view packagePath)
{
    std::string extractFolder(programFolder);
    extractFolder += "Temp";
    return "7za.exe x -o" + QuoteArgument(extractFolder) + " -y " + QuoteArgument(packagePath);
}
