/*
 * Stores a window's name and tag as window properties, the name through a global atom whose
 * reference Label takes and Unlabel gives back. Find walks the child windows and compares the
 * names read from those properties.
 */
#include "ComponentNames.h"

namespace ComponentNames {

namespace {

struct Search {
    const std::string* name;
    HWND found;
};

BOOL CALLBACK MatchName(HWND window, LPARAM searchAddress) {
    auto* search = reinterpret_cast<Search*>(searchAddress);
    if (NameOf(window) != *search->name)
        return TRUE;
    // Stopping here with FALSE makes the first match win when a name occurs twice.
    search->found = window;
    return FALSE;
}

} // namespace

void Label(HWND window, const char* name, int tag) {
    const ATOM atom = GlobalAddAtomA(name);
    SetPropA(window, NameProperty, reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(atom)));
    SetPropA(window, TagProperty, reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(tag)));
}

void Unlabel(HWND window) {
    // A window without the property gives a null handle, so a second call deletes no atom.
    if (const auto atom =
            static_cast<ATOM>(reinterpret_cast<ULONG_PTR>(RemovePropA(window, NameProperty))))
        GlobalDeleteAtom(atom);
    RemovePropA(window, TagProperty);
}

std::string NameOf(HWND window) {
    const auto atom =
        static_cast<ATOM>(reinterpret_cast<ULONG_PTR>(GetPropA(window, NameProperty)));
    if (atom == 0)
        return {};
    char name[64] = {};
    const UINT length = GlobalGetAtomNameA(atom, name, sizeof name);
    return std::string(name, length);
}

int TagOf(HWND window) {
    // An unlabelled window reads as 0, the same as a tag of 0.
    return static_cast<int>(reinterpret_cast<LONG_PTR>(GetPropA(window, TagProperty)));
}

HWND Find(HWND topLevel, const std::string& name) {
    Search search{&name, nullptr};
    EnumChildWindows(topLevel, MatchName, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

} // namespace ComponentNames
