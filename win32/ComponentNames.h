#pragma once

#include <windows.h>

#include <string>

// Every component window carries its design name and its Tag as window properties, so that the
// window's own code and any tool (the tests' driver) can find a control by name.
namespace ComponentNames {

inline constexpr char NameProperty[] = "QuenloComponentName";
inline constexpr char TagProperty[] = "QuenloComponentTag";

// The name is kept as a global atom, the Tag as the property's value.
void Label(HWND window, const char* name, int tag);
// Gives the name's atom back; before the window goes.
void Unlabel(HWND window);
std::string NameOf(HWND window);
int TagOf(HWND window);
// The child (at any depth) of the top-level window with that name; nullptr when none.
HWND Find(HWND topLevel, const std::string& name);

} // namespace ComponentNames
