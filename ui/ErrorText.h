#pragma once

#include <string>

// Texts of the two reports for errors no handler caught. Messages are Windows-1252 bytes.

// The default error box's text: the message, with "." added when it is not empty and its last
// byte comes after "." in the code page (a letter, a digit, "?", ":" ...).
std::string DefaultErrorBoxText(const std::string& message);

// The report of a failure while the window is being created:
// "Exception <class> dans le module <file> dans <address>.\r\n<message>[.]\r\n", the "." added
// when the message is not empty and does not end with one.
std::string StartupErrorText(const std::string& className, const std::string& programFile,
                             const void* codeAddress, const std::string& message);
