/*
 * Rethrows the exception being handled to learn its type; outside a handler this terminates.
 */
#include "ExceptionMessage.h"

#include <exception>

std::string CurrentExceptionMessage() {
    try {
        throw;
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return UnknownErrorMessage;
    }
}
