#pragma once

#include <string>

// Shown for an error that carries no message: one thrown as something other than a
// std::exception.
inline constexpr char UnknownErrorMessage[] = "Erreur inconnue";

// The message of the exception being handled; call only inside a catch block.
std::string CurrentExceptionMessage();
