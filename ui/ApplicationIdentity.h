#pragma once

#include <QIcon>

// Taskbar title of the application and caption of every message box.
inline constexpr char ApplicationTitle[] = "QuenloClientTcpLm335";

// The thermometer-and-plug icon, 16 x 16 and 32 x 32, for the application and its window.
QIcon ApplicationIcon();
