#include "settings/own_names.h"

#include "settings/run_settings.h"

std::string NarrowNameOf(OwnName id)
{
    const std::wstring_view name = NameOf(id);
    return std::string(name.begin(), name.end());
}

bool IsReservedName(std::wstring_view name)
{
    for (const OwnNameEntry& own : kOwnNames) {
        if (own.use == NameUse::Reserved && SameNameNoCase(name, own.name))
            return true;
        if (own.use == NameUse::ReservedPrefix && name.size() >= own.name.size() &&
            SameNameNoCase(name.substr(0, own.name.size()), own.name))
            return true;
    }
    return false;
}

bool IsOwnName(std::wstring_view name)
{
    for (const OwnNameEntry& own : kOwnNames) {
        if (SameNameNoCase(name, own.name))
            return true;
    }
    return IsReservedName(name);
}
