#pragma once

// Taskbar title of the application and caption of every message box.
inline constexpr char ApplicationTitle[] = "QuenloClientTcpLm335";
